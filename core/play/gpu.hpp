#pragma once
// Graphics adapter probe: lists the adapters, picks the best one and says whether the game can run
// on it. Nothing is cached; every call asks the system again.
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "platform/adapter_source.hpp"

namespace sk {

// Raw feature-level values, as the game's renderer names them.
inline constexpr uint32_t kFeatureLevel10_0 = 0xa000;
inline constexpr uint32_t kFeatureLevel11_0 = 0xb000;
inline constexpr uint32_t kFeatureLevel11_1 = 0xb100;
inline constexpr uint32_t kFeatureLevel12_1 = 0xc100;

// At most this many adapters are looked at.
inline constexpr size_t kMaxAdapters = 16;

struct GpuAdapter {
    std::string name;
    uint32_t feature_level = 0;
    uint64_t vram = 0;
    bool software = false;
    uint32_t vendor_id = 0;
    bool operator==(const GpuAdapter&) const = default;
};

struct GpuReport {
    std::string verdict;  // "ok", "low_vram", "unsupported" or "unknown"
    std::string adapter;
    std::string feature_level;  // "12_1"; empty when there is no best adapter or its level is 0
    uint64_t vram_mb = 0;
    bool integrated = false;
    uint32_t best_feature_level = 0;
    std::vector<GpuAdapter> adapters;
    std::string error;  // why the probe could not look; empty when it did
};

// The machine's adapters (through the Vulkan loader).
GpuReport probe_gpu();
// The same rules over any adapter source.
GpuReport probe_gpu(AdapterSource& source);

// "11_1" for 0xb100; empty for 0.
std::string feature_level_text(uint32_t level);

// Writes the key "adapters" with one object per adapter into `out`.
void adapters_to_json(const std::vector<GpuAdapter>& adapters, Json& out);
Json gpu_report_to_json(const GpuReport& report);

}  // namespace sk
