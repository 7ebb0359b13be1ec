#include "core/play/gpu.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "platform/vulkan_adapters.hpp"

namespace sk {
namespace {

constexpr uint32_t kBasicRenderVendor = 0x1414;
constexpr uint32_t kBasicRenderDevice = 0x8c;
constexpr uint32_t kIntelVendor = 0x8086;
constexpr uint64_t kLowVram = 2ull << 30;           // below this the game runs poorly
constexpr uint64_t kIntegratedVram = 512ull << 20;  // at most this much looks like shared memory

// The renderer's feature level that a device of this API version reaches.
uint32_t feature_level_for_api(uint32_t major, uint32_t minor) {
    if (major > 1 || (major == 1 && minor >= 3)) return kFeatureLevel12_1;
    if (major == 1 && minor >= 1) return kFeatureLevel11_1;
    if (major == 1) return kFeatureLevel11_0;
    return 0;
}

GpuAdapter describe(const SystemAdapter& sys) {
    GpuAdapter a;
    a.name = std::string(trim(lossy_utf8(sys.name)));
    a.vram = sys.dedicated_memory;
    a.vendor_id = sys.vendor_id;
    // The system's basic render driver is a software renderer even when not flagged as one.
    a.software = sys.software || (sys.vendor_id == kBasicRenderVendor && sys.device_id == kBasicRenderDevice);
    a.feature_level = a.software ? 0 : feature_level_for_api(sys.api_major, sys.api_minor);
    return a;
}

std::string failure_text(const AdapterSourceFailure& f) {
    using Kind = AdapterSourceFailure::Kind;
    switch (f.kind) {
        case Kind::LibraryMissing:
            return "dxgi.dll nao carregou";
        case Kind::EntryMissing:
            return "CreateDXGIFactory1 ausente";
        case Kind::CreateFailed:
            return fmt::format("CreateDXGIFactory1 falhou (0x{:08x})", static_cast<uint32_t>(f.code));
        case Kind::DescribeUnavailable:
            return "d3d11.dll nao carregou";
    }
    return "CreateDXGIFactory1 ausente";
}

// The best hardware adapter: highest level first, then most memory; a tie goes to the later one.
const GpuAdapter* best_adapter(const std::vector<GpuAdapter>& adapters) {
    const GpuAdapter* best = nullptr;
    for (const auto& a : adapters) {
        if (a.software) continue;
        if (!best || a.feature_level > best->feature_level ||
            (a.feature_level == best->feature_level && a.vram >= best->vram))
            best = &a;
    }
    return best;
}

// The described adapters of the first kMaxAdapters slots, in the system's order; empty slots
// (adapters whose description could not be read) are left out.
std::vector<GpuAdapter> describe_slots(const AdapterSlots& slots) {
    std::vector<GpuAdapter> out;
    size_t looked = 0;
    for (const auto& slot : slots) {
        if (looked++ == kMaxAdapters) break;
        if (slot) out.push_back(describe(*slot));
    }
    return out;
}

// "unknown" with no adapter at all, "unsupported" without a hardware one at level 11_0, then
// "low_vram" below 2 GiB, else "ok".
std::string verdict_for(const std::vector<GpuAdapter>& adapters, const GpuAdapter* best) {
    if (adapters.empty()) return "unknown";
    if (!best || best->feature_level < kFeatureLevel11_0) return "unsupported";
    if (best->vram < kLowVram) return "low_vram";
    return "ok";
}

// The best adapter's fields of the report. Little memory of its own, or an Intel device below
// 2 GiB, reads as integrated.
void note_best(GpuReport& report, const GpuAdapter& best) {
    report.adapter = best.name;
    report.best_feature_level = best.feature_level;
    report.feature_level = feature_level_text(best.feature_level);
    report.vram_mb = best.vram >> 20;
    report.integrated =
        best.vram <= kIntegratedVram || (best.vendor_id == kIntelVendor && best.vram < kLowVram);
}

}  // namespace

std::string feature_level_text(uint32_t level) {
    if (level == 0) return "";
    return fmt::format("{}_{}", level >> 12, (level >> 8) & 0xf);
}

GpuReport probe_gpu() {
    VulkanAdapterSource source;
    return probe_gpu(source);
}

GpuReport probe_gpu(AdapterSource& source) {
    GpuReport report;
    auto slots = source.list_adapters(kMaxAdapters);
    if (!slots) {
        report.verdict = "unknown";
        report.error = failure_text(slots.error());
        return report;
    }
    report.adapters = describe_slots(*slots);
    const GpuAdapter* best = best_adapter(report.adapters);
    report.verdict = verdict_for(report.adapters, best);
    if (best) note_best(report, *best);
    return report;
}

void adapters_to_json(const std::vector<GpuAdapter>& adapters, Json& out) {
    Json list = Json::array();
    for (const auto& a : adapters) {
        list.push_back(Json{{"feature_level", a.feature_level},
                            {"name", a.name},
                            {"software", a.software},
                            {"vendor_id", a.vendor_id},
                            {"vram", a.vram}});
    }
    out["adapters"] = std::move(list);
}

Json gpu_report_to_json(const GpuReport& report) {
    Json out = Json::object();
    out["adapter"] = report.adapter;
    adapters_to_json(report.adapters, out);
    out["best_feature_level"] = report.best_feature_level;
    out["error"] = report.error;
    out["feature_level"] = report.feature_level;
    out["integrated"] = report.integrated;
    out["verdict"] = report.verdict;
    out["vram_mb"] = report.vram_mb;
    return out;
}

}  // namespace sk
