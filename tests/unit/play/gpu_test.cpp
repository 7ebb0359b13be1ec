/*
 * Checks how probe_gpu turns a list of adapter slots into a GpuReport and how that report is
 * written as JSON. FakeSource feeds a fixed list or a failure, hw and cpu build hardware and
 * software adapters, and probe wraps both so each table row needs one call. The tables pin the
 * selection order, the verdict thresholds, the sixteen-adapter cap, the failure texts and the
 * exact compact JSON. Two more tests run the Vulkan-backed source: one against this machine and
 * one against a loader library that does not exist.
 */
#include "core/play/gpu.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "platform/vulkan_adapters.hpp"

namespace sk {
namespace {

// Byte counts, so 1536 * kMebibyte is 1610612736 bytes and the report's vram_mb for it is 1536.
constexpr uint64_t kMebibyte = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;

// Hands the probe a fixed answer; it ignores the requested maximum so that the probe's own limit
// is what gets tested.
struct FakeSource : AdapterSource {
    std::expected<AdapterSlots, AdapterSourceFailure> answer;
    explicit FakeSource(std::expected<AdapterSlots, AdapterSourceFailure> a) : answer(std::move(a)) {}
    std::expected<AdapterSlots, AdapterSourceFailure> list_adapters(size_t) override { return answer; }
};

// A hardware adapter with a chosen major/minor pair and memory in bytes. The vendor defaults to
// 0x10de, and the table expects 0x8086 to mark an adapter integrated whatever its memory. The
// tables expect these level texts: 1.3 gives 12_1, 1.1 gives 11_1, 1.0 gives 11_0, and 0.9 gives
// none.
SystemAdapter hw(std::string name, uint32_t major, uint32_t minor, uint64_t mem, uint32_t vendor = 0x10de) {
    return SystemAdapter{std::move(name), vendor, 0x2204, mem, false, major, minor};
}
// The software flag is true, so this adapter is never chosen as best, and its JSON feature_level
// is 0 even though it carries 1.3 and 4 GiB.
SystemAdapter cpu(std::string name) {
    return SystemAdapter{std::move(name), 0x10005, 0, 4 * GiB, true, 1, 3};
}

// probe_gpu takes the source by reference, so the fake is built here and lives for the whole call.
GpuReport probe(AdapterSlots slots) {
    FakeSource src(std::move(slots));
    return probe_gpu(src);
}

// The expected report for one slot list: vram_mb is in MiB, and empty adapter and level texts mean
// none was chosen or determined.
struct RuleCase {
    const char* label;
    AdapterSlots slots;
    const char* verdict;
    const char* adapter;
    const char* feature_level;
    uint64_t vram_mb;
    bool integrated;
};

TEST(ProbeGpu, SelectionAndVerdictRules) {
    // Software adapters and the 0x1414/0x8c pair are skipped. A higher level beats more memory,
    // and on a full tie the later adapter wins. 1536 MiB is low_vram while exactly 2048 is ok.
    // vram_mb is bytes >> 20 floored, so 512 MiB plus one byte still reads 512 but is no longer
    // integrated, while exactly 512 MiB is. A nullopt slot is passed over. Names are trimmed, and
    // an invalid 0xFF byte becomes the UTF-8 replacement character.
    const RuleCase cases[] = {
        {"nothing enumerated", {}, "unknown", "", "", 0, false},
        {"software only", {cpu("llvmpipe (LLVM 15.0.6, 256 bits)")}, "unsupported", "", "", 0, false},
        {"basic render driver counts as software",
         {SystemAdapter{"Basic Render Driver", 0x1414, 0x8c, 0, false, 1, 3}},
         "unsupported",
         "",
         "",
         0,
         false},
        {"integrated only",
         {hw("Intel(R) UHD Graphics 630", 1, 3, 0, 0x8086)},
         "low_vram",
         "Intel(R) UHD Graphics 630",
         "12_1",
         0,
         true},
        {"higher level wins, first",
         {hw("A", 1, 3, 4 * GiB), hw("B", 1, 2, 8 * GiB)},
         "ok",
         "A",
         "12_1",
         4096,
         false},
        {"higher level wins, second",
         {hw("B", 1, 2, 8 * GiB), hw("A", 1, 3, 4 * GiB)},
         "ok",
         "A",
         "12_1",
         4096,
         false},
        {"equal adapters: the later one",
         {hw("first", 1, 3, 4 * GiB), hw("second", 1, 3, 4 * GiB)},
         "ok",
         "second",
         "12_1",
         4096,
         false},
        {"same level, more memory",
         {hw("big", 1, 1, 8 * GiB), hw("small", 1, 1, 6 * GiB)},
         "ok",
         "big",
         "11_1",
         8192,
         false},
        {"software ignored for best",
         {hw("gpu", 1, 0, 3 * GiB), cpu("llvmpipe")},
         "ok",
         "gpu",
         "11_0",
         3072,
         false},
        {"11_0 with 1.5 GiB", {hw("mid", 1, 0, 1536 * kMebibyte)}, "low_vram", "mid", "11_0", 1536, false},
        {"11_0 with 1.5 GiB from Intel",
         {hw("arc", 1, 0, 1536 * kMebibyte, 0x8086)},
         "low_vram",
         "arc",
         "11_0",
         1536,
         true},
        {"exactly 512 MiB", {hw("tiny", 1, 3, 512 * kMebibyte)}, "low_vram", "tiny", "12_1", 512, true},
        {"512 MiB plus one byte",
         {hw("tiny+", 1, 3, 512 * kMebibyte + 1)},
         "low_vram",
         "tiny+",
         "12_1",
         512,
         false},
        {"exactly 2 GiB", {hw("two", 1, 0, 2 * GiB)}, "ok", "two", "11_0", 2048, false},
        {"no level determined", {hw("old", 0, 9, 4 * GiB)}, "unsupported", "old", "", 4096, false},
        {"undescribed adapter skipped",
         {std::nullopt, hw("next", 1, 3, 4 * GiB)},
         "ok",
         "next",
         "12_1",
         4096,
         false},
        {"name trimmed and repaired",
         {hw(std::string("  GPU \xFF\t"), 1, 3, 4 * GiB)},
         "ok",
         "GPU \xEF\xBF\xBD",
         "12_1",
         4096,
         false},
    };
    for (const auto& c : cases) {
        GpuReport r = probe(c.slots);
        // The trace names the failing row. error stays empty for every row because only a source
        // failure fills it.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.adapter, c.adapter);
        EXPECT_EQ(r.feature_level, c.feature_level);
        EXPECT_EQ(r.vram_mb, c.vram_mb);
        EXPECT_EQ(r.integrated, c.integrated);
        EXPECT_EQ(r.error, "");
    }
}

// Eighteen adapters, where the two past the sixteenth are strictly better. The report lists
// sixteen, and gpu15 wins as the last of sixteen equal ones. This shows the later-wins tie rule
// and that slots past the cap are never judged.
TEST(ProbeGpu, LooksAtSixteenAdaptersAtMost) {
    AdapterSlots slots;
    for (int i = 0; i < 16; ++i) slots.push_back(hw(fmt::format("gpu{}", i), 1, 0, 4 * GiB));
    slots.push_back(hw("best but seventeenth", 1, 3, 16 * GiB));
    slots.push_back(hw("eighteenth", 1, 3, 16 * GiB));
    GpuReport r = probe(slots);
    ASSERT_EQ(r.adapters.size(), 16u);
    EXPECT_EQ(r.adapter, "gpu15");
    EXPECT_EQ(r.feature_level, "11_0");
}

TEST(ProbeGpu, SourceFailuresBecomeUnknownWithTheirText) {
    using Kind = AdapterSourceFailure::Kind;
    // Each failure kind has its own text. CreateFailed prints its code as eight hex digits, so -9
    // shows as 0xfffffff7 and 3 as 0x00000003. The JSON check shows that a failed probe leaves
    // every other field empty or zero.
    const std::pair<AdapterSourceFailure, const char*> cases[] = {
        {{Kind::LibraryMissing, 0}, "dxgi.dll nao carregou"},
        {{Kind::EntryMissing, 0}, "CreateDXGIFactory1 ausente"},
        {{Kind::CreateFailed, -9}, "CreateDXGIFactory1 falhou (0xfffffff7)"},
        {{Kind::CreateFailed, 0x3}, "CreateDXGIFactory1 falhou (0x00000003)"},
        {{Kind::DescribeUnavailable, 0}, "d3d11.dll nao carregou"},
    };
    for (const auto& [failure, text] : cases) {
        FakeSource src{std::unexpected(failure)};
        GpuReport r = probe_gpu(src);
        EXPECT_EQ(r.verdict, "unknown");
        EXPECT_EQ(r.error, text);
        EXPECT_TRUE(r.adapters.empty());
        EXPECT_EQ(
            dump_compact(gpu_report_to_json(r)),
            fmt::format(
                R"({{"adapter":"","adapters":[],"best_feature_level":0,"error":"{}","feature_level":"",)"
                R"("integrated":false,"verdict":"unknown","vram_mb":0}})",
                text));
    }
}

TEST(ProbeGpu, JsonFormByteForByte) {
    // Both adapters appear in input order, and keys come out sorted. Quotes in the name are
    // escaped. Vendor ids print in decimal (0x10005 as 65541, 0x1002 as 4098). vram stays in bytes
    // while vram_mb is in MiB.
    GpuReport r = probe({cpu("llvmpipe"), hw("Radeon \"RX\" 6600", 1, 3, 8 * GiB, 0x1002)});
    EXPECT_EQ(
        dump_compact(gpu_report_to_json(r)),
        R"({"adapter":"Radeon \"RX\" 6600","adapters":[)"
        R"({"feature_level":0,"name":"llvmpipe","software":true,"vendor_id":65541,"vram":4294967296},)"
        R"({"feature_level":49408,"name":"Radeon \"RX\" 6600","software":false,"vendor_id":4098,"vram":8589934592}],)"
        R"("best_feature_level":49408,"error":"","feature_level":"12_1","integrated":false,"verdict":"ok",)"
        R"("vram_mb":8192})");

    Json partial = Json::object();
    // adapters_to_json writes only the adapters key into the object it is given, and an empty list
    // still yields an empty array.
    adapters_to_json({}, partial);
    EXPECT_EQ(dump_compact(partial), R"({"adapters":[]})");
}

// The machine's own adapters through the Vulkan loader: Mesa's CPU device must come out as software.
TEST(ProbeGpu, RealProbeOnThisMachine) {
    GpuReport r = probe_gpu();
    // With no devices the verdict must be unknown and the test skips; otherwise error must be
    // empty.
    if (r.adapters.empty()) {
        EXPECT_EQ(r.verdict, "unknown");
        GTEST_SKIP() << "no Vulkan device here: " << r.error;
    }
    EXPECT_EQ(r.error, "");
    bool cpu_device_seen = false;
    for (const auto& a : r.adapters) {
        if (a.name.find("llvmpipe") != std::string::npos) {
            cpu_device_seen = true;
            EXPECT_TRUE(a.software) << a.name;
            EXPECT_EQ(a.feature_level, 0u);
        }
    }
    // The llvmpipe device is required only when the CPU driver's ICD manifest exists at its usual
    // x86_64 path.
    if (std::filesystem::exists("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")) {
        EXPECT_TRUE(cpu_device_seen);
    }
    // When no adapter qualified as best, the verdict must be unsupported.
    if (r.adapter.empty()) {
        EXPECT_EQ(r.verdict, "unsupported");
    }
}

TEST(ProbeGpu, MissingLoaderIsAFailedCreation) {
    // This loader name cannot be loaded. The Vulkan source reports that as CreateFailed with -3,
    // printed as 0xfffffffd in the same text as the other CreateFailed cases.
    VulkanAdapterSource missing("libvulkan-not-installed.so.1");
    GpuReport r = probe_gpu(missing);
    EXPECT_EQ(r.verdict, "unknown");
    EXPECT_EQ(r.error, "CreateDXGIFactory1 falhou (0xfffffffd)");
}

}  // namespace
}  // namespace sk
