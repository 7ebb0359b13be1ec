#pragma once
// The graphics adapters the system reports, behind an interface so that the launcher's probe rules
// can be run on any set of adapters (tests) as well as on the machine's own (Vulkan).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace sk {

// One adapter as the driver describes it; no launcher judgement is made here.
struct SystemAdapter {
    std::string name;               // the driver's device name, raw bytes (not checked as UTF-8)
    uint32_t vendor_id = 0;         // PCI vendor id
    uint32_t device_id = 0;         // PCI device id
    uint64_t dedicated_memory = 0;  // bytes of memory of its own; 0 for an adapter sharing system memory
    bool software = false;          // the driver says it renders on the CPU
    uint32_t api_major = 0;         // highest graphics API version the device supports
    uint32_t api_minor = 0;
};

// Why the adapters could not be listed at all.
struct AdapterSourceFailure {
    enum class Kind {
        LibraryMissing,       // the graphics library could not be loaded
        EntryMissing,         // it loaded, but without the entry point that lists adapters
        CreateFailed,         // listing adapters failed; `code` is the system's result code
        DescribeUnavailable,  // adapters can be listed but not asked for their capabilities
    };
    Kind kind = Kind::CreateFailed;
    int32_t code = 0;
};

// One slot per enumerated adapter, in the system's order; an empty slot is an adapter whose
// description could not be read.
using AdapterSlots = std::vector<std::optional<SystemAdapter>>;

class AdapterSource {
  public:
    virtual ~AdapterSource() = default;
    // Lists at most `max_count` adapters.
    [[nodiscard]] virtual std::expected<AdapterSlots, AdapterSourceFailure> list_adapters(
        size_t max_count) = 0;
};

}  // namespace sk
