// The boot crumbs "sk_boot.txt", which the game (or anything that can write the data folder)
// writes, read the way the exit diagnosis reads them, then the diagnosis itself with fixed answers
// for the machine's graphics adapter and runtime. The file reader must agree with the text reader,
// and every crumb must have the shape the reader promises.
#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "core/base/text.hpp"
#include "core/play/bootcrumb.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace sk::fuzz::boot_crumbs {
namespace {

DiagnosisProbes fixed_probes() {
    return DiagnosisProbes{
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); },
        [] {
            GpuReport r;
            r.verdict = "ok";
            r.adapter = "Fuzz Adapter";
            r.feature_level = "12_1";
            r.vram_mb = 4096;
            return r;
        },
        [](const std::optional<std::filesystem::path>&) {
            return VcStatus(VcOk{"14.50.35719.0", "system"});
        },
    };
}

bool same(const std::vector<BootCrumb>& a, const std::vector<BootCrumb>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].time != b[i].time || a[i].seconds != b[i].seconds || a[i].stage != b[i].stage ||
            a[i].detail != b[i].detail)
            return false;
    return true;
}

}  // namespace

void init() {
    std::filesystem::create_directories(scratch() / "data");
}

int run(const uint8_t* data, size_t size) {
    const std::string_view text = as_text(data, size);
    const Path dir = scratch() / "data";
    write_bytes(dir / kBootFileName, text);
    std::error_code ec;
    std::filesystem::remove(dir / kExitHistoryFileName, ec);

    auto crumbs = read_boot_crumbs(dir);
    if (text.size() <= kMaxBootBytes && is_valid_utf8(text))
        check(same(crumbs, parse_boot_crumbs(text)), "the boot file reads otherwise than its text");
    check(crumbs.size() <= kMaxBootLines, "more crumbs than the lines looked at");
    for (const BootCrumb& c : crumbs) {
        check(c.time.find('T') != std::string::npos, "a crumb's time has no T");
        check(c.time.find('\0') == std::string::npos && c.detail.find('\0') == std::string::npos,
              "a crumb holds a NUL");
        check(
            !c.stage.empty() && c.stage.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos,
            "a crumb's stage is not a stage name");
        (void)adapter_from_detail(c.detail);
    }

    static const std::set<std::string> kinds = {"none",       "damaged",         "pipe_failed", "init_closed",
                                                "gpu_driver", "gpu_unsupported", "vc_runtime"};
    const std::optional<int32_t> codes[] = {0, 1, 86, std::nullopt};
    const std::optional<int32_t> code = codes[size % 4];
    const bool handoff = (size / 4) % 2 == 1;
    ExitDiagnosis d = diagnose_game_exit(dir, "1.2.3", code, 12.5, handoff, std::nullopt, false, std::nullopt,
                                         fixed_probes());
    check(kinds.contains(d.kind), "the diagnosis names an unknown kind");
    (void)dump_compact(exit_diagnosis_to_json(d));
    return 0;
}

}  // namespace sk::fuzz::boot_crumbs
