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
        if (handle && destroy) destroy(handle, nullptr);
    }
};

AdapterSourceFailure failure(AdapterSourceFailure::Kind kind, int32_t code = 0) {
    return {kind, code};
}

uint64_t largest_device_local_heap(const VkPhysicalDeviceMemoryProperties& mem) {
    uint64_t best = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(mem.memoryHeapCount, VK_MAX_MEMORY_HEAPS); ++i)
        if (mem.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
            best = std::max(best, mem.memoryHeaps[i].size);
    return best;
}

}  // namespace

std::expected<AdapterSlots, AdapterSourceFailure> VulkanAdapterSource::list_adapters(size_t max_count) {
    using Kind = AdapterSourceFailure::Kind;
    Library lib(library_);
    // A machine without the loader is reported like a failed instance creation, with the code
    // Vulkan itself uses for "could not initialise".
    if (!lib.handle) return std::unexpected(failure(Kind::CreateFailed, VK_ERROR_INITIALIZATION_FAILED));
    auto get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(lib.handle, "vkGetInstanceProcAddr"));
    if (!get_proc) return std::unexpected(failure(Kind::EntryMissing));
    auto create = reinterpret_cast<PFN_vkCreateInstance>(get_proc(VK_NULL_HANDLE, "vkCreateInstance"));
    if (!create) return std::unexpected(failure(Kind::EntryMissing));

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "skelmont-launcher";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    Instance inst;
    VkResult res = create(&info, nullptr, &inst.handle);
    if (res != VK_SUCCESS || !inst.handle) {
        inst.handle = VK_NULL_HANDLE;
        return std::unexpected(
            failure(Kind::CreateFailed, res != VK_SUCCESS ? res : VK_ERROR_INITIALIZATION_FAILED));
    }
    inst.destroy = reinterpret_cast<PFN_vkDestroyInstance>(get_proc(inst.handle, "vkDestroyInstance"));
    auto enumerate =
        reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get_proc(inst.handle, "vkEnumeratePhysicalDevices"));
    if (!enumerate) return std::unexpected(failure(Kind::EntryMissing));
    auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        get_proc(inst.handle, "vkGetPhysicalDeviceProperties"));
    auto memory = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
        get_proc(inst.handle, "vkGetPhysicalDeviceMemoryProperties"));
    if (!properties || !memory) return std::unexpected(failure(Kind::DescribeUnavailable));

    uint32_t count = 0;
    res = enumerate(inst.handle, &count, nullptr);
    if (res != VK_SUCCESS && res != VK_INCOMPLETE) return std::unexpected(failure(Kind::CreateFailed, res));
    count = static_cast<uint32_t>(std::min<size_t>(count, max_count));
    std::vector<VkPhysicalDevice> devices(count);
    res = enumerate(inst.handle, &count, devices.data());
    if (res != VK_SUCCESS && res != VK_INCOMPLETE) return std::unexpected(failure(Kind::CreateFailed, res));
    devices.resize(count);

    AdapterSlots out;
    for (VkPhysicalDevice dev : devices) {
        VkPhysicalDeviceProperties props{};
        properties(dev, &props);
        VkPhysicalDeviceMemoryProperties mem{};
        memory(dev, &mem);
        SystemAdapter a;
        a.name.assign(props.deviceName, ::strnlen(props.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
        a.vendor_id = props.vendorID;
        a.device_id = props.deviceID;
        a.software = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
        // An integrated device's heaps are system memory: it has none of its own.
        a.dedicated_memory =
            props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 0 : largest_device_local_heap(mem);
        a.api_major = VK_API_VERSION_MAJOR(props.apiVersion);
        a.api_minor = VK_API_VERSION_MINOR(props.apiVersion);
        out.emplace_back(std::move(a));
    }
    return out;
}

}  // namespace sk
