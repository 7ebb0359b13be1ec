/*
 * Tests how a game's exit is diagnosed from one folder. diagnose_game_exit reads the crumb file
 * sk_boot.txt that the game writes while it boots, and takes the exit code, the seconds run and
 * whether the hand-off happened. It asks injected probes for the clock, the adapter and the
 * runtime check, returns an ExitDiagnosis and adds a record to the game_exits.json history. The
 * Probes fake counts its calls, so a test can see when the runtime check ran. The remaining tests
 * pin the history's text form, the crumb file's type checks and how strictly read_exit_records
 * refuses a malformed history.
 */
#include "core/play/bootcrumb.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::string_literals;

using test::TempDir;

// Builds a probe report. Fields not given stay empty and vram stays 0, as in
// report("unsupported"), which names no adapter at all.
GpuReport report(std::string verdict, std::string adapter = "", std::string fl = "", uint64_t vram_mb = 0) {
    GpuReport r;
    r.verdict = std::move(verdict);
    r.adapter = std::move(adapter);
    r.feature_level = std::move(fl);
    r.vram_mb = vram_mb;
    return r;
}

// Fixed clock value in seconds. It is the time_unix of the first record in the byte-for-byte test,
// and the second record shows it plus 60.
constexpr int64_t kNow = 1714557600;

// get() hands out lambdas that capture this, so the Probes object must outlive them. Each call
// reads the current gpu, vc and now fields, not copies taken when get() ran.
struct Probes {
    GpuReport gpu = report("ok", "GeForce GTX 1060", "12_1", 6144);
    VcStatus vc = VcOk{"14.50.35719.0", "system"};
    int64_t now = kNow;
    int gpu_calls = 0, vc_calls = 0;
    std::optional<fs::path> vc_folder;
    DiagnosisProbes get() {
        return {[this] { return system_clock::time_point(seconds(now)); },
                [this] {
                    ++gpu_calls;
                    return gpu;
                },
                [this](const std::optional<fs::path>& dir) {
                    ++vc_calls;
                    vc_folder = dir;
                    return vc;
                }};
    }
};

// History text for the given kinds, oldest first. It is written by exit_records_text, so it has
// exactly the form the code under test reads; every other field keeps its default.
std::string history_of(const std::vector<std::string>& kinds) {
    std::vector<ExitRecord> rs;
    for (const auto& k : kinds) rs.push_back(ExitRecord{.version = "0.9.1", .kind = k});
    return exit_records_text(rs);
}

// Kinds read back from the history in file order; a missing or malformed history reads as no
// records.
std::vector<std::string> kinds_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& r : read_exit_records(dir)) out.push_back(r.kind);
    return out;
}

// Crumb lines are "<time> <seconds> <stage> <detail>", split by single blanks. The spoiled-lines
// row shows what is skipped: a non-number for seconds, a stage with a capital or a digit, two
// blanks, tabs, a missing stage and an empty line. A signed exponent such as -2.5e1, an underscore
// in the stage and a trailing CR are accepted. A line holding a NUL anywhere is skipped whole, so
// in the NUL row no rhi crumb survives and last_stage stays module.
const std::string kModule = "2024-05-01T10:00:00Z 0.51 module Engine started\n";
// The adapter comes from the rhi crumb's detail. A quoted name runs to the next quote, or to the
// line's end when unclosed; an unquoted one stops at the first blank. Blanks right after adapter=
// make the name gather words up to the next key=value piece, and =x or A=b still count as words.
// adapter= inside a longer word, such as myadapter=, is not taken. The gpu text is that whole
// detail, even when a later crumb sets last_stage.
const std::string kRhi = "2024-05-01T10:00:01Z 1.20 rhi adapter=\"NVIDIA GeForce RTX\" fl=12_1\n";
const VcStatus kMissing = VcMissing{{"msvcp140_2.dll"}};
const VcStatus kOutdated = VcOutdated{"14.40.33810.0", "14.50.35719"};

// Builds exactly `bytes` bytes ending in a newline: 19-byte junk lines while at least 20 bytes
// remain, then x's and a newline for the rest. For 45, two lines make 38, and six x's plus the
// newline bring it to 45.
std::string big_prefix(size_t bytes) {
    std::string s;
    while (s.size() + 20 <= bytes) s += "junk line to fill.\n";
    // In the 64 KiB row, the module crumb and this filler end exactly at byte 65536, so the rhi
    // crumb after them is never read. In the split row the filler is one byte shorter, so the cut
    // falls between the two bytes of é. The whole read is then spoiled, leaving no crumbs and no
    // last stage.
    s.append(bytes - s.size() - 1, 'x');
    s += '\n';
    return s;
}

// One table for the whole chain: crumbs in, exit facts in, history before, and what comes out.
TEST(DiagnoseGameExit, Cases) {
    // Each row gives its inputs and then the expected diagnosis. Probe results default to a good
    // adapter and a current runtime; expected fields default to empty, zero or false.
    struct Case {
        const char* label;
        std::optional<std::string> crumbs;
        std::vector<std::string> before;  // kinds already in the history, oldest first
        std::optional<int32_t> code;
        double seconds;
        bool handoff;
        GpuReport gpu = report("ok", "GeForce GTX 1060", "12_1", 6144);
        VcStatus vc = VcOk{"14.50.35719.0", "system"};
        // expected
        const char* kind;
        const char* last_stage = "";
        const char* gpu_text = "";
        const char* adapter = "";
        uint32_t failures = 0;
        bool repair = false;
        const char* vc_text = "";             // empty: no runtime check ran
        std::vector<std::string> after = {};  // kinds in the history afterwards; empty: just this exit
    };
    const std::string quoted_detail = "adapter=\"NVIDIA GeForce RTX\" fl=12_1";
    // For a code-0 exit before the hand-off, the kind is gpu_unsupported when the probe says
    // unsupported. It is gpu_driver when the probe says unknown, or when crumbs exist but no rhi
    // crumb was read. It is pipe_failed on a pipe_failed crumb, and init_closed otherwise. A
    // nonzero or unknown code is damaged when it is 86, comes before the hand-off or comes within
    // a minute after it. It is vc_runtime instead when the runtime check finds the runtime missing
    // or outdated. A later error after the hand-off is none.
    const Case cases[] = {
        // boot crumbs and the adapter they name
        {.label = "quoted adapter name",
         .crumbs = kModule + kRhi,
         .code = 0,
         .seconds = 4,
         .handoff = false,
         .kind = "init_closed",
         .last_stage = "rhi",
         .gpu_text = "adapter=\"NVIDIA GeForce RTX\" fl=12_1",
         .adapter = "NVIDIA GeForce RTX",
         .failures = 1},
        {.label = "unquoted name ends at the first blank",
         .crumbs = kModule + "2024-05-01T10:00:01Z 1.2 rhi adapter=NVIDIA GeForce RTX fl=12_1\n",
         .code = 0,
         .seconds = 4,
         .handoff = false,
         .kind = "init_closed",
         .last_stage = "rhi",
         .gpu_text = "adapter=NVIDIA GeForce RTX fl=12_1",
         .adapter = "NVIDIA",
         .failures = 1},
        {.label = "blank after adapter= collects up to key=value",
         .crumbs = kModule + "2024-05-01T10:00:01Z 1.2 rhi  adapter=  NVIDIA GeForce RTX fl=12_1 x=1\n",
         .code = 0,
         .seconds = 4,
         .handoff = false,
         .kind = "init_closed",
         .last_stage = "rhi",
         .gpu_text = "adapter=  NVIDIA GeForce RTX fl=12_1 x=1",
         .adapter = "NVIDIA GeForce RTX",
         .failures = 1},
        {.label = "adapter= only counts at a word start; pieces like =x or A=b are names",
         .crumbs = kModule + "T 1 rhi vendor=1 myadapter=no adapter= Radeon =x A=b gpu_id=3\n" + kModule,
         .code = 0,
         .seconds = 4,
         .handoff = false,
         .kind = "init_closed",
         .last_stage = "module",
         .gpu_text = "vendor=1 myadapter=no adapter= Radeon =x A=b gpu_id=3",
         .adapter = "Radeon =x A=b",
         .failures = 1},
        {.label = "an unclosed quote runs to the end",
         .crumbs = "T 1 rhi adapter=\"Arc A770\n",
         .code = 0,
         .seconds = 4,
         .handoff = true,
         .kind = "none",
         .last_stage = "rhi",
         .gpu_text = "adapter=\"Arc A770",
         .adapter = "Arc A770"},
        {.label = "spoiled lines are skipped",
         .crumbs = "2024-05-01 0.1 module no time\nT1 abc module bad seconds\nT1 1 Module capital\nT1 1 rhi2 "
                   "digit\n"
                   "T1  1 module two blanks\nT1\t1\tmodule tabs\nT1 1\n\nT1 -2.5e1 shader_cache  warm  \r\n",
         .code = 0,
         .seconds = 4,
         .handoff = false,
         .kind = "gpu_driver",
         .last_stage = "shader_cache",
         .gpu_text = "launcher: adapter=\"GeForce GTX 1060\" fl=12_1 vram=6144MB",
         .adapter = "GeForce GTX 1060",
         .failures = 1},
        {.label = "a line holding a NUL is skipped, wherever the NUL stands",
         .crumbs = kModule + "2024-05-01T10:00:01Z\0 1.2 rhi adapter=Time\n"s +
                   "2024-05-01T10:00:01Z 1.2 rhi adapter=\"NVIDIA\0GeForce\" fl=12_1\n"s +
                   "2024-05-01T10:00:01Z 1.2 rhi adapter=Last\0\n"s,
         .code = 0,
         .seconds = 4,
         .handoff = false,
         .kind = "gpu_driver",
         .last_stage = "module",
         .gpu_text = "launcher: adapter=\"GeForce GTX 1060\" fl=12_1 vram=6144MB",
         .adapter = "GeForce GTX 1060",
         .failures = 1},
        {.label = "crumbs past 64 KiB are cut",
         .crumbs = kModule + big_prefix(65536 - kModule.size()) + kRhi,
         .code = 0,
         .seconds = 4,
         .handoff = false,
         .kind = "gpu_driver",
         .last_stage = "module",
         .gpu_text = "launcher: adapter=\"GeForce GTX 1060\" fl=12_1 vram=6144MB",
         .adapter = "GeForce GTX 1060",
         .failures = 1},
        {.label = "a character split by the 64 KiB cut spoils every crumb",
         .crumbs =
             kModule + kRhi + big_prefix(65535 - kModule.size() - kRhi.size()).substr(1) + "x\xC3\xA9\n",
         .code = 0,
         .seconds = 4,
         .handoff = false,
         .kind = "init_closed",
         .gpu_text = "launcher: adapter=\"GeForce GTX 1060\" fl=12_1 vram=6144MB",
         .adapter = "GeForce GTX 1060",
         .failures = 1},
        {.label = "lines after the 300th are never seen",
         .crumbs =
             [] {
                 std::string s;
                 for (int i = 0; i < 300; ++i) s += "no crumb\n";
                 return s + kModule;
             }(),
         .code = 0,
         .seconds = 4,
         .handoff = false,
         .kind = "init_closed",
         .gpu_text = "launcher: adapter=\"GeForce GTX 1060\" fl=12_1 vram=6144MB",
         .adapter = "GeForce GTX 1060",
         .failures = 1},
        // the game took its code
        {.label = "clean exit",
         .crumbs = kModule,
         .code = 0,
         .seconds = 3000,
         .handoff = true,
         .kind = "none",
         .last_stage = "module"},
        {.label = "error soon after the start",
         .code = 3,
         .seconds = 25,
         .handoff = true,
         .kind = "damaged",
         .failures = 1,
         .repair = true,
         .vc_text = "ok 14.50.35719.0 (system)"},
        {.label = "error after a minute", .code = 3, .seconds = 61, .handoff = true, .kind = "none"},
        {.label = "code 86 after an hour",
         .code = 86,
         .seconds = 3600,
         .handoff = true,
         .kind = "damaged",
         .failures = 1,
         .repair = true},
        {.label = "unknown code soon after the start",
         .code = std::nullopt,
         .seconds = 10,
         .handoff = true,
         .kind = "damaged",
         .failures = 1,
         .repair = true},
        {.label = "access violation with an outdated runtime",
         .code = -1073741819,
         .seconds = 10,
         .handoff = true,
         .vc = kOutdated,
         .kind = "vc_runtime",
         .failures = 1,
         .vc_text = "outdated 14.40.33810.0 < 14.50.35719"},
        {.label = "same after two minutes: no runtime check",
         .code = -1073741819,
         .seconds = 120,
         .handoff = true,
         .vc = kOutdated,
         .kind = "none"},
        // the game never took its code
        {.label = "error before the hand-off",
         .code = 3,
         .seconds = 2,
         .handoff = false,
         .kind = "damaged",
         .failures = 1,
         .repair = true,
         .vc_text = "ok 14.50.35719.0 (system)"},
        {.label = "error before the hand-off, runtime missing",
         .code = 3,
         .seconds = 2,
         .handoff = false,
         .vc = kMissing,
         .kind = "vc_runtime",
         .failures = 1,
         .vc_text = "missing msvcp140_2.dll"},
        {.label = "late error before the hand-off still checks the runtime",
         .code = 1,
         .seconds = 200,
         .handoff = false,
         .vc = VcUnknown{"GetSystemDirectoryW falhou"},
         .kind = "damaged",
         .failures = 1,
         .repair = true,
         .vc_text = "unknown GetSystemDirectoryW falhou"},
        {.label = "code 86 before the hand-off",
         .code = 86,
         .seconds = 2,
         .handoff = false,
         .vc = kMissing,
         .kind = "damaged",
         .failures = 1,
         .repair = true},
        {.label = "pipe failed",
         .crumbs = kModule + kRhi + "T 2 pipe_failed connect refused\n",
         .code = 0,
         .seconds = 3,
         .handoff = false,
         .kind = "pipe_failed",
         .last_stage = "pipe_failed",
         .gpu_text = "adapter=\"NVIDIA GeForce RTX\" fl=12_1",
         .adapter = "NVIDIA GeForce RTX",
         .failures = 1},
        {.label = "closed without crumbs on a good adapter",
         .code = 0,
         .seconds = 1,
         .handoff = false,
         .kind = "init_closed",
         .gpu_text = "launcher: adapter=\"GeForce GTX 1060\" fl=12_1 vram=6144MB",
         .adapter = "GeForce GTX 1060",
         .failures = 1},
        {.label = "closed on an unsupported adapter",
         .crumbs = kModule,
         .code = 0,
         .seconds = 1,
         .handoff = false,
         .gpu = report("unsupported", "Old GPU", "", 256),
         .kind = "gpu_unsupported",
         .last_stage = "module",
         .gpu_text = "launcher: adapter=\"Old GPU\" fl=? vram=256MB",
         .adapter = "Old GPU",
         .failures = 1},
        {.label = "only a software adapter: no line from the probe",
         .code = 0,
         .seconds = 1,
         .handoff = false,
         .gpu = report("unsupported"),
         .kind = "gpu_unsupported",
         .failures = 1},
        {.label = "probe could not look",
         .crumbs = "T 1 rhi adapter=X\n",
         .code = 0,
         .seconds = 1,
         .handoff = false,
         .gpu = report("unknown"),
         .kind = "gpu_driver",
         .last_stage = "rhi",
         .gpu_text = "adapter=X",
         .adapter = "X",
         .failures = 1},
        // the history
        {.label = "one failure after a clean run",
         .before = {"damaged", "none"},
         .code = 0,
         .seconds = 1,
         .handoff = false,
         .kind = "init_closed",
         .gpu_text = "launcher: adapter=\"GeForce GTX 1060\" fl=12_1 vram=6144MB",
         .adapter = "GeForce GTX 1060",
         .failures = 1,
         .after = {"damaged", "none", "init_closed"}},
        {.label = "second failure in a row suggests a repair",
         .crumbs = kModule,
         .before = {"damaged", "none", "gpu_driver"},
         .code = 0,
         .seconds = 1,
         .handoff = false,
         .kind = "gpu_driver",
         .last_stage = "module",
         .gpu_text = "launcher: adapter=\"GeForce GTX 1060\" fl=12_1 vram=6144MB",
         .adapter = "GeForce GTX 1060",
         .failures = 2,
         .repair = true,
         .after = {"none", "gpu_driver", "gpu_driver"}},
        {.label = "three failures",
         .before = {"none", "damaged", "pipe_failed"},
         .code = 3,
         .seconds = 2,
         .handoff = false,
         .kind = "damaged",
         .failures = 3,
         .repair = true,
         .vc_text = "ok 14.50.35719.0 (system)",
         .after = {"damaged", "pipe_failed", "damaged"}},
        {.label = "unsupported adapter twice: no repair",
         .before = {"gpu_unsupported"},
         .code = 0,
         .seconds = 1,
         .handoff = false,
         .gpu = report("unsupported"),
         .kind = "gpu_unsupported",
         .failures = 2,
         .after = {"gpu_unsupported", "gpu_unsupported"}},
        {.label = "runtime twice: no repair",
         .before = {"vc_runtime"},
         .code = 3,
         .seconds = 1,
         .handoff = false,
         .vc = kMissing,
         .kind = "vc_runtime",
         .failures = 2,
         .vc_text = "missing msvcp140_2.dll",
         .after = {"vc_runtime", "vc_runtime"}},
        {.label = "a clean exit ends the streak",
         .before = {"damaged", "damaged"},
         .code = 0,
         .seconds = 100,
         .handoff = true,
         .kind = "none",
         .after = {"damaged", "damaged", "none"}},
    };
    // The runtime check runs only for a known code other than 0 and 86 that counts as an error, so
    // the unknown code and code 86 are damaged without a check. failures counts this exit and the
    // failures before it back to the last none. In these rows the history keeps the newest three
    // records. Repair is suggested for damaged and for a second failure in a row, but never for
    // gpu_unsupported or vc_runtime.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        if (c.crumbs) {
            ASSERT_TRUE(write_file(dir.path() / "sk_boot.txt", *c.crumbs));
        }
        if (!c.before.empty()) {
            ASSERT_TRUE(write_file(dir.path() / "game_exits.json", history_of(c.before)));
        }
        Probes probes{.gpu = c.gpu, .vc = c.vc};
        // Every row passes the same version, no dx11 arguments and a bin folder for the runtime
        // check; only the row's own inputs vary.
        ExitDiagnosis d = diagnose_game_exit(dir.path(), "1.2.3", c.code, c.seconds, c.handoff, std::nullopt,
                                             false, dir.path() / "bin", probes.get());
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.exit_code, c.code);
        EXPECT_EQ(d.seconds, c.seconds);
        EXPECT_EQ(d.handoff, c.handoff);
        EXPECT_EQ(d.last_stage, c.last_stage);
        EXPECT_EQ(d.gpu, c.gpu_text);
        EXPECT_EQ(d.adapter, c.adapter);
        EXPECT_EQ(d.failures, c.failures);
        EXPECT_EQ(d.suggest_repair, c.repair);
        EXPECT_EQ(d.vc ? vc_status_text(*d.vc) : "", c.vc_text);
        // The runtime check is called exactly once when the diagnosis carries its result, and not
        // at all otherwise.
        EXPECT_EQ(probes.vc_calls, d.vc ? 1 : 0);
        if (d.vc) {
            EXPECT_EQ(probes.vc_folder, dir.path() / "bin");
        }
        // Every exit, a clean one included, adds a record, and that record's vc text and last
        // stage match the diagnosis.
        auto records = read_exit_records(dir.path());
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().vc, c.vc_text);
        EXPECT_EQ(records.back().last_stage, c.last_stage);
        // An empty after stands for a history holding just this exit.
        EXPECT_EQ(kinds_in(dir.path()), c.after.empty() ? std::vector<std::string>{c.kind} : c.after);
        // No game_exits.json.tmp may be left behind once the call returns.
        EXPECT_FALSE(fs::exists(dir.path() / "game_exits.json.tmp"));
    }
}

TEST(DiagnoseGameExit, RecordAndDiagnosisTextByteForByte) {
    TempDir dir;
    // The quoted name stops at the first quote after the backslash, because a backslash does not
    // escape it. The crumb's name therefore yields Ré, a blank and a backslash, while the gpu text
    // keeps the whole detail.
    ASSERT_TRUE(write_file(dir.path() / "sk_boot.txt",
                           kModule + "T 1 rhi adapter=\"R\xC3\xA9 \\\"x\\\"\" fl=11_1\n"));
    Probes probes{.vc = kOutdated};
    // Code -5 at 25.25 s after the hand-off triggers the runtime check. The outdated result makes
    // it vc_runtime with one failure and no repair. The sticky reason and the true flag show up
    // only in the record's dx11 fields.
    ExitDiagnosis d = diagnose_game_exit(dir.path(), "1.2.3", -5, 25.25, true, std::string("sticky"), true,
                                         std::nullopt, probes.get());
    // The diagnosis keeps 25.25 s as given, while the record below writes 25.3.
    EXPECT_EQ(
        dump_compact(exit_diagnosis_to_json(d)),
        R"({"adapter":"Ré \\","exit_code":-5,"failures":1,"gpu":"adapter=\"Ré \\\"x\\\"\" fl=11_1",)"
        R"("handoff":true,"kind":"vc_runtime","last_stage":"rhi","seconds":25.25,"suggest_repair":false,)"
        R"("vc":{"found":"14.40.33810.0","need":"14.50.35719","status":"outdated"}})");
    // Moving the clock 60 s on gives the second record a time_unix 60 above the first.
    probes.now = kNow + 60;
    // The crumb file is still there from the first call, so the second diagnosis again reports rhi
    // and its adapter. A clean code after the hand-off runs no runtime check, so vc is null and
    // failures is 0.
    ExitDiagnosis second = diagnose_game_exit(dir.path(), "1.2.3", 0, 7200, true, std::nullopt, false,
                                              std::nullopt, probes.get());
    EXPECT_EQ(
        dump_compact(exit_diagnosis_to_json(second)),
        R"({"adapter":"Ré \\","exit_code":0,"failures":0,"gpu":"adapter=\"Ré \\\"x\\\"\" fl=11_1",)"
        R"("handoff":true,"kind":"none","last_stage":"rhi","seconds":7200.0,"suggest_repair":false,"vc":null})");
    // The history is an indented array, oldest first, with a fixed field order. Seconds have one
    // decimal (7200 as 7200.0), vc appears only when a check ran, and there is no newline at the
    // end.
    auto text = read_file(dir.path() / "game_exits.json");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "[\n"
              "  {\n"
              "    \"time_unix\": 1714557600,\n"
              "    \"version\": \"1.2.3\",\n"
              "    \"exit_code\": -5,\n"
              "    \"seconds\": 25.3,\n"
              "    \"last_stage\": \"rhi\",\n"
              "    \"handoff\": true,\n"
              "    \"kind\": \"vc_runtime\",\n"
              "    \"dx11\": true,\n"
              "    \"dx11_reason\": \"sticky\",\n"
              "    \"retried_dx11\": true,\n"
              "    \"vc\": \"outdated 14.40.33810.0 < 14.50.35719\"\n"
              "  },\n"
              "  {\n"
              "    \"time_unix\": 1714557660,\n"
              "    \"version\": \"1.2.3\",\n"
              "    \"exit_code\": 0,\n"
              "    \"seconds\": 7200.0,\n"
              "    \"last_stage\": \"rhi\",\n"
              "    \"handoff\": true,\n"
              "    \"kind\": \"none\",\n"
              "    \"dx11\": false,\n"
              "    \"dx11_reason\": \"\",\n"
              "    \"retried_dx11\": false\n"
              "  }\n"
              "]");
}

// A missing exit code and a NaN for seconds are both written as null, 0.1 stays 0.1, and a tab
// inside a text is escaped as \t.
TEST(ExitRecords, TextFormEdgeValues) {
    std::vector<ExitRecord> rs = {
        ExitRecord{
            .time_unix = 0, .version = "", .exit_code = std::nullopt, .seconds = 0.1, .kind = "damaged"},
        ExitRecord{.seconds = std::numeric_limits<double>::quiet_NaN(), .last_stage = "a\tb", .kind = "none"},
    };
    std::string text = exit_records_text(rs);
    EXPECT_NE(text.find("\"exit_code\": null,\n    \"seconds\": 0.1,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"seconds\": null,\n    \"last_stage\": \"a\\tb\","), std::string::npos) << text;
}

// A clock before 1970 (now = -5) is recorded as time_unix 0, not as a negative or wrapped number.
TEST(DiagnoseGameExit, ClockBefore1970RecordsZero) {
    TempDir dir;
    Probes probes{.now = -5};
    diagnose_game_exit(dir.path(), "1.0.0", 0, 1, true, std::nullopt, false, std::nullopt, probes.get());
    auto rs = read_exit_records(dir.path());
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].time_unix, 0u);
}

// The crumb file is the game's to write: a link is not followed, a FIFO is not waited on.
TEST(DiagnoseGameExit, CrumbFileMustBeAPlainFile) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path() / "elsewhere.txt", kModule + kRhi));
    // A link to a valid crumb file gives no crumbs, because the link is not followed.
    fs::create_symlink(dir.path() / "elsewhere.txt", dir.path() / "sk_boot.txt");
    EXPECT_TRUE(read_boot_crumbs(dir.path()).empty());
    fs::remove(dir.path() / "sk_boot.txt");
    // A FIFO with no writer gives no crumbs, and the read returns instead of waiting.
    ASSERT_EQ(::mkfifo((dir.path() / "sk_boot.txt").c_str(), 0600), 0);
    EXPECT_TRUE(read_boot_crumbs(dir.path()).empty());
    fs::remove(dir.path() / "sk_boot.txt");
    fs::create_directory(dir.path() / "sk_boot.txt");
    EXPECT_TRUE(read_boot_crumbs(dir.path()).empty());
    fs::remove(dir.path() / "sk_boot.txt");
    // The same two lines in a plain file give both crumbs, so the empty results above come only
    // from the file's type.
    ASSERT_TRUE(write_file(dir.path() / "sk_boot.txt", kModule + kRhi));
    EXPECT_EQ(read_boot_crumbs(dir.path()).size(), 2u);
}

// A history path that is a folder cannot be written. The diagnosis is still returned, and since
// the folder reads as no history, the count is just this failure.
TEST(DiagnoseGameExit, UnwritableHistoryIsIgnored) {
    TempDir dir;
    fs::create_directory(dir.path() / "game_exits.json");  // cannot be replaced by a file
    Probes probes;
    ExitDiagnosis d =
        diagnose_game_exit(dir.path(), "1.0.0", 3, 1, true, std::nullopt, false, std::nullopt, probes.get());
    // Code 3 one second after the hand-off is damaged.
    EXPECT_EQ(d.kind, "damaged");
    EXPECT_EQ(d.failures, 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "game_exits.json.tmp"));
}

// read_exit_records is all or nothing: one malformed part anywhere makes the whole history read as
// empty.
TEST(ReadExitRecords, AnythingMalformedReadsAsEmpty) {
    const std::string ok_record =
        R"({"time_unix":1,"version":"1","seconds":2,"last_stage":"","handoff":false,"kind":"none"})";
    // with() puts extra fields after kind inside the one record, e.g. with("\"a\":1") gives
    // [{...,"kind":"none","a":1}].
    auto with = [&](std::string_view extra) {
        return "[" + ok_record.substr(0, ok_record.size() - 1) + "," + std::string(extra) + "}]";
    };
    // Among the rows that are refused: 2147483648 is one past the largest 32-bit signed value, a
    // key is duplicated, a UTF-8 byte-order mark comes before the array, and a lone 0xFF byte is
    // not UTF-8. Unknown keys on their own are still accepted.
    const struct {
        const char* label;
        std::optional<std::string> text;
        size_t count;
    } cases[] = {
        {"missing file", std::nullopt, 0},
        {"minimal record", "[" + ok_record + "]", 1},
        {"unknown keys ignored", with(R"("extra":[1,2])"), 1},
        {"optional fields given",
         with(R"("exit_code":null,"dx11":true,"retried_dx11":false,"dx11_reason":"args","vc":"x")"), 1},
        {"empty array", "[]", 0},
        {"invalid JSON", "[{", 0},
        {"not an array", ok_record, 0},
        {"an element not an object", "[" + ok_record + ",1]", 0},
        {"record without kind",
         R"([{"time_unix":1,"version":"1","seconds":2,"last_stage":"","handoff":false}])", 0},
        {"time_unix negative",
         R"([{"time_unix":-1,"version":"1","seconds":2,"last_stage":"","handoff":false,"kind":"none"}])", 0},
        {"time_unix a float",
         R"([{"time_unix":1.0,"version":"1","seconds":2,"last_stage":"","handoff":false,"kind":"none"}])", 0},
        {"seconds a text",
         R"([{"time_unix":1,"version":"1","seconds":"2","last_stage":"","handoff":false,"kind":"none"}])", 0},
        {"exit_code beyond 32 bits", with(R"("exit_code":2147483648)"), 0},
        {"exit_code a float", with(R"("exit_code":1.5)"), 0},
        {"dx11 null", with(R"("dx11":null)"), 0},
        {"vc a number", with(R"("vc":3)"), 0},
        {"duplicate key", with(R"("kind":"none")"), 0},
        {"byte-order mark", "\xEF\xBB\xBF[" + ok_record + "]", 0},
        {"not UTF-8", with("\"x\":\"\xFF\""), 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.text) {
            ASSERT_TRUE(write_file(dir.path() / "game_exits.json", *c.text));
        }
        EXPECT_EQ(read_exit_records(dir.path()).size(), c.count) << c.label;
    }

    // An in-range negative exit code reads back, and fields absent from the text compare equal to
    // the ExitRecord defaults.
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path() / "game_exits.json", with(R"("exit_code":-7)")));
    auto rs = read_exit_records(dir.path());
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0],
              (ExitRecord{.time_unix = 1, .version = "1", .exit_code = -7, .seconds = 2, .kind = "none"}));
}

}  // namespace
}  // namespace sk
