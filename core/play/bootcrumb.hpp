#pragma once
// Why did the game end? Reads the boot crumbs the game left in "sk_boot.txt", keeps the last
// three exits in "game_exits.json", and turns both into an `ExitDiagnosis` for the page.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/play/gpu.hpp"
#include "core/play/vcruntime.hpp"

namespace sk {

inline constexpr std::string_view kBootFileName = "sk_boot.txt";
inline constexpr std::string_view kExitHistoryFileName = "game_exits.json";
// Whatever the game wrote, only this much is looked at.
inline constexpr size_t kMaxBootBytes = 65536;
inline constexpr size_t kMaxBootLines = 300;
inline constexpr size_t kMaxExitRecords = 3;

struct BootCrumb {
    std::string time;
    double seconds = 0;
    std::string stage;
    std::string detail;
};

struct ExitRecord {
    uint64_t time_unix = 0;
    std::string version;
    std::optional<int32_t> exit_code;
    double seconds = 0;
    std::string last_stage;
    bool handoff = false;
    std::string kind;
    bool dx11 = false;
    std::string dx11_reason;
    bool retried_dx11 = false;
    std::string vc;
    bool operator==(const ExitRecord&) const = default;
};

struct ExitDiagnosis {
    std::string kind;
    std::optional<int32_t> exit_code;
    double seconds = 0;
    bool handoff = false;
    std::string last_stage;
    std::string gpu;
    std::string adapter;
    uint32_t failures = 0;
    bool suggest_repair = false;
    std::optional<VcStatus> vc;
};

// What the diagnosis asks besides its two files; tests put fixed answers here.
struct DiagnosisProbes {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<GpuReport()> probe_gpu;
    std::function<VcStatus(const std::optional<std::filesystem::path>&)> check_vc_runtime;
};
DiagnosisProbes system_diagnosis_probes();

// The accepted crumbs of a boot-crumb text, in file order (only its first 300 lines are looked at;
// a line holding a NUL is skipped like any other line that does not fit).
std::vector<BootCrumb> parse_boot_crumbs(std::string_view text);
// The crumbs of "sk_boot.txt" in the data folder; none when it is missing, not a plain file, or
// not UTF-8 within its first 64 KiB.
std::vector<BootCrumb> read_boot_crumbs(const std::filesystem::path& data_dir);

bool has_stage(const std::vector<BootCrumb>& crumbs, std::string_view stage);
// Given the blank-separated pieces after "adapter=", the pieces after the first one up to (not
// including) the first that looks like key=value.
std::vector<std::string_view> key_value_tokens(const std::vector<std::string_view>& pieces);
// The adapter name an "rhi" crumb's detail carries; empty when none.
std::string adapter_from_detail(std::string_view detail);

std::vector<ExitRecord> read_exit_records(const std::filesystem::path& data_dir);
// The history file's text: two-space indented, fields in declared order, no final line end.
std::string exit_records_text(const std::vector<ExitRecord>& records);

ExitDiagnosis diagnose_game_exit(const std::filesystem::path& data_dir, std::string_view client_version,
                                 std::optional<int32_t> exit_code, double seconds, bool handoff,
                                 const std::optional<std::string>& dx11_reason, bool retried,
                                 const std::optional<std::filesystem::path>& binaries_dir);
ExitDiagnosis diagnose_game_exit(const std::filesystem::path& data_dir, std::string_view client_version,
                                 std::optional<int32_t> exit_code, double seconds, bool handoff,
                                 const std::optional<std::string>& dx11_reason, bool retried,
                                 const std::optional<std::filesystem::path>& binaries_dir,
                                 const DiagnosisProbes& probes);

Json exit_diagnosis_to_json(const ExitDiagnosis& diag);

}  // namespace sk
