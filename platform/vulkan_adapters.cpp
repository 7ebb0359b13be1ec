/*
 * Lists the machine's Vulkan devices by loading the loader library at run time, so nothing links
 * against Vulkan. list_adapters goes from the loader entry to an instance, then its functions,
 * then the device handles, then one description per device; each step can return an
 * AdapterSourceFailure that ends the listing. Library and Instance release what they hold when
 * they leave scope. Because the instance is declared after the library, it is destroyed first,
 * while vkDestroyInstance is still loaded.
 */
#include "platform/vulkan_adapters.hpp"

#define VK_NO_PROTOTYPES
#include <dlfcn.h>
#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <cstring>

namespace sk {
namespace {

struct Library {
    void* handle = nullptr;
    // RTLD_NOW resolves every symbol at load, so a broken library fails here rather than on a
    // later call.
    explicit Library(const std::string& name) : handle(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        if (handle) ::dlclose(handle);
    }
};

struct Instance {
    VkInstance handle = VK_NULL_HANDLE;
    PFN_vkDestroyInstance destroy = nullptr;
    Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance() {
        // Nothing is destroyed when creation failed or vkDestroyInstance could not be looked up.
        if (handle && destroy) destroy(handle, nullptr);
    }
};

using Kind = AdapterSourceFailure::Kind;

std::unexpected<AdapterSourceFailure> failure(Kind kind, int32_t code = 0) {
    return std::unexpected(AdapterSourceFailure{kind, code});
}

template <typename Fn>
Fn instance_proc(PFN_vkGetInstanceProcAddr get_proc, VkInstance instance, const char* name) {
    // Queries with VK_NULL_HANDLE give the global functions such as vkCreateInstance; the others
    // need the created instance.
    return reinterpret_cast<Fn>(get_proc(instance, name));
}

// The loader's one exported entry point; every other function is asked from it.
[[nodiscard]] std::expected<PFN_vkGetInstanceProcAddr, AdapterSourceFailure> loader_entry(
    const Library& lib) {
    // A machine without the loader is reported like a failed instance creation, with the code
    // Vulkan itself uses for "could not initialise".
    if (!lib.handle) return failure(Kind::CreateFailed, VK_ERROR_INITIALIZATION_FAILED);
    auto get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(lib.handle, "vkGetInstanceProcAddr"));
    if (!get_proc) return failure(Kind::EntryMissing);
    return get_proc;
}

// A plain Vulkan 1.0 instance with no layers or extensions; `inst` destroys it.
[[nodiscard]] std::expected<void, AdapterSourceFailure> create_instance(PFN_vkGetInstanceProcAddr get_proc,
                                                                        Instance& inst) {
    auto create = instance_proc<PFN_vkCreateInstance>(get_proc, VK_NULL_HANDLE, "vkCreateInstance");
    if (!create) return failure(Kind::EntryMissing);
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "skelmont-launcher";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkResult res = create(&info, nullptr, &inst.handle);
    if (res != VK_SUCCESS || !inst.handle) {
        // The handle is cleared so the Instance destructor never destroys one from a failed
        // creation; a success code with no handle is still reported as
        // VK_ERROR_INITIALIZATION_FAILED.
        inst.handle = VK_NULL_HANDLE;
        return failure(Kind::CreateFailed, res != VK_SUCCESS ? res : VK_ERROR_INITIALIZATION_FAILED);
    }
    inst.destroy = instance_proc<PFN_vkDestroyInstance>(get_proc, inst.handle, "vkDestroyInstance");
    return {};
}

// The instance functions the listing calls.
struct DeviceQueries {
    PFN_vkEnumeratePhysicalDevices enumerate = nullptr;
    PFN_vkGetPhysicalDeviceProperties properties = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties memory = nullptr;
};

[[nodiscard]] std::expected<DeviceQueries, AdapterSourceFailure> device_queries(
    PFN_vkGetInstanceProcAddr get_proc, VkInstance instance) {
    DeviceQueries q;
    q.enumerate =
        instance_proc<PFN_vkEnumeratePhysicalDevices>(get_proc, instance, "vkEnumeratePhysicalDevices");
    // Without enumeration nothing can be listed (EntryMissing); without the two describe calls,
    // devices are found but cannot be described (DescribeUnavailable).
    if (!q.enumerate) return failure(Kind::EntryMissing);
    q.properties =
        instance_proc<PFN_vkGetPhysicalDeviceProperties>(get_proc, instance, "vkGetPhysicalDeviceProperties");
    q.memory = instance_proc<PFN_vkGetPhysicalDeviceMemoryProperties>(get_proc, instance,
                                                                      "vkGetPhysicalDeviceMemoryProperties");
    if (!q.properties || !q.memory) return failure(Kind::DescribeUnavailable);
    return q;
}

// At most `max_count` devices, in the loader's order.
[[nodiscard]] std::expected<std::vector<VkPhysicalDevice>, AdapterSourceFailure> physical_devices(
    const DeviceQueries& q, VkInstance instance, size_t max_count) {
    uint32_t count = 0;
    VkResult res = q.enumerate(instance, &count, nullptr);
    if (res != VK_SUCCESS && res != VK_INCOMPLETE) return failure(Kind::CreateFailed, res);
    // The first call gives the full count and the second fills at most max_count: with 3 devices
    // and max_count 2 it writes 2 and returns VK_INCOMPLETE, which is accepted.
    count = static_cast<uint32_t>(std::min<size_t>(count, max_count));
    std::vector<VkPhysicalDevice> devices(count);
    res = q.enumerate(instance, &count, devices.data());
    if (res != VK_SUCCESS && res != VK_INCOMPLETE) return failure(Kind::CreateFailed, res);
    // The second call may write fewer than asked, so the vector shrinks to what it wrote.
    devices.resize(count);
    return devices;
}

uint64_t largest_device_local_heap(const VkPhysicalDeviceMemoryProperties& mem) {
    // Only device-local heaps count and the largest wins: heaps of 8 GiB device-local and 16 GiB
    // host memory give 8 GiB.
    uint64_t best = 0;
    // memoryHeapCount is capped at the array's size so a driver's count can never index past
    // memoryHeaps.
    for (uint32_t i = 0; i < std::min<uint32_t>(mem.memoryHeapCount, VK_MAX_MEMORY_HEAPS); ++i)
        if (mem.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
            best = std::max(best, mem.memoryHeaps[i].size);
    return best;
}

// One device as its driver describes it.
SystemAdapter describe_device(const DeviceQueries& q, VkPhysicalDevice dev) {
    VkPhysicalDeviceProperties props{};
    q.properties(dev, &props);
    VkPhysicalDeviceMemoryProperties mem{};
    q.memory(dev, &mem);
    SystemAdapter a;
    // strnlen stops at the array's end, so a name that fills it without a NUL is still read in
    // bounds.
    a.name.assign(props.deviceName, ::strnlen(props.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
    a.vendor_id = props.vendorID;
    a.device_id = props.deviceID;
    // Only the CPU device type counts as software; virtual and other types do not.
    a.software = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    // An integrated device's heaps are system memory: it has none of its own.
    a.dedicated_memory =
        props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 0 : largest_device_local_heap(mem);
    // apiVersion packs the version numbers; these macros unpack major and minor, and the patch
    // number is dropped.
    a.api_major = VK_API_VERSION_MAJOR(props.apiVersion);
    a.api_minor = VK_API_VERSION_MINOR(props.apiVersion);
    return a;
}

}  // namespace

[[nodiscard]] std::expected<AdapterSlots, AdapterSourceFailure> VulkanAdapterSource::list_adapters(
    size_t max_count) {
    Library lib(library_);
    auto get_proc = loader_entry(lib);
    if (!get_proc) return std::unexpected(get_proc.error());
    Instance inst;
    if (auto created = create_instance(*get_proc, inst); !created) return std::unexpected(created.error());
    auto queries = device_queries(*get_proc, inst.handle);
    if (!queries) return std::unexpected(queries.error());
    auto devices = physical_devices(*queries, inst.handle, max_count);
    if (!devices) return std::unexpected(devices.error());
    AdapterSlots out;
    for (VkPhysicalDevice dev : *devices) out.emplace_back(describe_device(*queries, dev));
    return out;
}

}  // namespace sk
