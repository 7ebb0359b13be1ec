// The exit history "game_exits.json" in the data folder, read when a game ends: the diagnosis
// adds the new exit and keeps the last three. What it read, plus that exit, must be what the next
// reading finds.
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/play/bootcrumb.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace sk::fuzz::exit_history {

void init() {
    std::filesystem::create_directories(scratch() / "data");
    write_bytes(scratch() / "data" / kBootFileName,
                "2024-05-01T10:00:00Z 0.51 module Engine started\n"
                "2024-05-01T10:00:01Z 1.20 rhi adapter=\"Fuzz Adapter\" fl=12_1\n");
}

int run(const uint8_t* data, size_t size) {
    const Path dir = scratch() / "data";
    write_bytes(dir / kExitHistoryFileName, as_text(data, size));
    std::vector<ExitRecord> before = read_exit_records(dir);

    DiagnosisProbes probes{
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); },
        [] { return GpuReport{.verdict = "ok", .adapter = "Fuzz Adapter"}; },
        [](const std::optional<std::filesystem::path>&) { return VcStatus(VcUnknown{"no prefix"}); },
    };
    ExitDiagnosis d =
        diagnose_game_exit(dir, "1.2.3", 0, 30.0, true, std::nullopt, false, std::nullopt, probes);
    std::vector<ExitRecord> after = read_exit_records(dir);

    check(!after.empty() && after.size() <= kMaxExitRecords, "the history does not hold the last exits");
    check(after.back().kind == d.kind && after.back().time_unix == 1'700'000'000, "the new exit is not last");
    std::vector<ExitRecord> expected = before;
    expected.push_back(after.back());
    if (expected.size() > kMaxExitRecords) expected.erase(expected.begin(), expected.end() - kMaxExitRecords);
    check(after == expected, "the exits read before are not kept as they were");
    return 0;
}

}  // namespace sk::fuzz::exit_history
