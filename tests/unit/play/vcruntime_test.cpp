/*
 * Tests the VC++ runtime check against a throwaway Wine prefix built on disk. The prefix holds the
 * four runtime DLLs as built PE images of chosen versions and a system.reg with or without the VC
 * runtime key. check_vc_runtime first accepts a complete, current set beside the game, reported as
 * app_local. Otherwise it needs every system32 DLL present, readable and current, plus a current
 * registry key. It folds the result into VcOk, VcMissing, VcOutdated or VcUnknown, which
 * vc_status_text and vc_status_to_json render.
 */
#include "core/play/vcruntime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/play/pe_version.hpp"
#include "platform/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/version_pe.hpp"

namespace sk {
namespace {

namespace fs = std::filesystem;
using test::build_pe;

// A throw-away Wine prefix: system32, system.reg, and a game folder beside it.
struct Prefix {
    // tmp is declared before root, and members initialize in declaration order, so the temp folder
    // exists when root reads its path.
    test::TempDir tmp;
    fs::path root = tmp.path();
    fs::path system32, game;
    Prefix() {
        system32 = root / "drive_c" / "windows" / "system32";
        game = root / "game";
        fs::create_directories(system32);
        fs::create_directories(game);
    }
    // The system32 folder and registry file of this prefix, the two places the check reads besides
    // the game folder.
    RuntimeHost host() const { return {system32, root / "system.reg"}; }
    // The default 14.50.35719.0 matches the version the check requires, so a default DLL always
    // counts as current.
    void dll(const fs::path& dir, std::string_view name, FileVersion v = {14, 50, 35719, 0}) const {
        ASSERT_TRUE(write_file(dir / name, build_pe({.version = v})));
    }
    void all(const fs::path& dir, FileVersion v = {14, 50, 35719, 0}) const {
        for (auto n : kRuntimeDlls) dll(dir, n, v);
    }
    // Writes system.reg in Wine's text format, with unrelated keys before and after so the parser
    // must find the right section; an empty values string leaves the runtime key out.
    void registry(std::string_view values) const {
        std::string text =
            "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
            "[Software\\\\Microsoft\\\\Cryptography] 1712345678\n\"MachineGuid\"=\"x\"\n\n";
        if (!values.empty()) {
            text +=
                "[Software\\\\Microsoft\\\\VisualStudio\\\\14.0\\\\VC\\\\Runtimes\\\\x64] 1712345678\n"
                "#time=1da8c1f3e5b2a10\n";
            text += values;
        }
        text += "\n[Software\\\\Wine] 1712345678\n\"Major\"=dword:00000063\n";
        ASSERT_TRUE(write_file(root / "system.reg", text));
    }
};

// Major 0xe is 14, Minor 0x32 is 50, Bld 0x8b87 is 35719 and Rbld is 0, matching the default DLL
// version.
constexpr std::string_view kGoodRegistry =
    "\"Bld\"=dword:00008b87\n\"Installed\"=dword:00000001\n\"Major\"=dword:0000000e\n"
    "\"Minor\"=dword:00000032\n\"Rbld\"=dword:00000000\n\"Version\"=\"v14.50.35719.00\"\n";

TEST(CheckVcRuntime, Cases) {
    struct Case {
        const char* label;
        std::function<void(const Prefix&)> setup;
        std::function<std::string(const Prefix&)> expected;  // the display text
        bool pass_game = true;
    };
    const Case cases[] = {
        {"all four next to the game win over a bare system",
         [&](const Prefix& p) {
             // A bare system with no registry still passes, because a complete current set beside
             // the game is enough on its own.
             p.all(p.game, {14, 51, 1, 3});
         },
         [](auto&) { return "ok 14.51.1.3 (app_local)"; }},
        {"game copy incomplete, system and registry fine",
         [&](const Prefix& p) {
             // Revision 2 on the DLLs shows the reported version is the DLLs', while the registry
             // only has to reach 14.50.35719.
             p.all(p.system32, {14, 50, 35719, 2});
             // Three of four files beside the game do not form a set, so the check falls through
             // to system32.
             for (auto n : {"msvcp140.dll", "vcruntime140.dll", "msvcp140_2.dll"}) p.dll(p.game, n);
             p.registry(kGoodRegistry);
         },
         [](auto&) { return "ok 14.50.35719.2 (system)"; }},
        {"outdated game copy falls back to the system",
         [&](const Prefix& p) {
             // 14.40 beside the game is below the needed 14.50.35719, so the app-local set is
             // skipped and the system set reports.
             p.all(p.game, {14, 40, 1, 0});
             p.all(p.system32);
             p.registry(kGoodRegistry);
         },
         [](auto&) { return "ok 14.50.35719.0 (system)"; }},
        {"one system DLL missing",
         [&](const Prefix& p) {
             for (auto n : {"msvcp140.dll", "vcruntime140.dll", "vcruntime140_1.dll"}) p.dll(p.system32, n);
             p.registry(kGoodRegistry);
         },
         [](auto&) { return "missing msvcp140_2.dll"; }},
        {"nothing anywhere", [](const Prefix&) {},
         [](auto&) { return "missing msvcp140.dll,vcruntime140.dll,vcruntime140_1.dll,msvcp140_2.dll"; }},
        {"one system DLL older",
         [&](const Prefix& p) {
             p.all(p.system32);
             // One older system DLL makes the whole result outdated, reporting that DLL's version
             // against the need.
             p.dll(p.system32, "vcruntime140.dll", {14, 40, 33810, 0});
             p.registry(kGoodRegistry);
         },
         [](auto&) { return "outdated 14.40.33810.0 < 14.50.35719"; }},
        {"registry older than the DLLs",
         [&](const Prefix& p) {
             p.all(p.system32);
             // Minor 0x2c is 44, Bld 0x898b is 35211 and Rbld 1, so the registry reads
             // 14.44.35211.1, below the DLLs and so outdated.
             p.registry(
                 "\"Major\"=dword:0000000e\n\"Minor\"=dword:0000002c\n\"Bld\"=dword:0000898b\n\"Rbld\"=dword:"
                 "00000001\n");
         },
         [](auto&) { return "outdated 14.44.35211.1 < 14.50.35719"; }},
        {"registry key absent",
         [&](const Prefix& p) {
             p.all(p.system32);
             // An empty values string writes system.reg without the runtime key, which reads the
             // same as no file at all, as the next case shows.
             p.registry("");
         },
         [](auto&) { return "missing HKLM\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64"; }},
        {"no system.reg at all", [&](const Prefix& p) { p.all(p.system32); },
         [](auto&) { return "missing HKLM\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64"; }},
        {"registry revision is not compared",
         [&](const Prefix& p) {
             // Value names match in any case, and with no Rbld the revision is simply not
             // compared; the report still carries the DLLs' revision 9.
             p.all(p.system32, {14, 50, 35719, 9});
             p.registry("\"major\"=dword:0000000e\n\"MINOR\"=dword:00000032\n\"Bld\"=dword:00008b87\n");
         },
         [](auto&) { return "ok 14.50.35719.9 (system)"; }},
        {"registry Major unreadable",
         [&](const Prefix& p) {
             p.all(p.system32);
             // A string Major is not read as a number and counts as 0, so the registry gives
             // 0.50.35719.0 and falls below the need.
             p.registry("\"Major\"=\"14\"\n\"Minor\"=dword:00000032\n\"Bld\"=dword:00008b87\n");
         },
         [](auto&) { return "outdated 0.50.35719.0 < 14.50.35719"; }},
        {"registry values: short binary, capped dword, continued hex",
         [&](const Prefix& p) {
             p.all(p.system32);
             // hex:0e is a one-byte binary read as 14 and dword:00ffffff still passes as a Minor.
             // The hex(4) value continues after the backslash onto the next line and reads
             // little-endian as 0x8b87, which is 35719.
             p.registry("\"Major\"=hex:0e\n\"Minor\"=dword:00ffffff\n\"Bld\"=hex(4):87,8b,\\\n  00,00\n");
         },
         [](auto&) { return "ok 14.50.35719.0 (system)"; }},
        {"registry unreadable",
         [&](const Prefix& p) {
             p.all(p.system32);
             // A folder named system.reg cannot be read as a file; the read's error number 21,
             // EISDIR on Linux, ends up in the unknown status.
             fs::create_directories(p.root / "system.reg");
         },
         [](auto&) { return "unknown registro do VC++: erro 21"; }},
        {"system DLL without version information",
         [&](const Prefix& p) {
             p.all(p.system32);
             // The file starts with MZ but holds no version resource, giving the
             // no-version-information text with the DLL's full path.
             ASSERT_TRUE(write_file(p.system32 / "vcruntime140_1.dll", "MZ not really"));
             p.registry(kGoodRegistry);
         },
         [](const Prefix& p) {
             return "unknown " + (p.system32 / "vcruntime140_1.dll").string() + ": sem informacao de versao";
         }},
        {"system DLL with a damaged fixed block",
         [&](const Prefix& p) {
             p.all(p.system32);
             // Signature 1 fails the fixed-block check, which shows as the invalid
             // VS_FIXEDFILEINFO text rather than as outdated.
             ASSERT_TRUE(write_file(p.system32 / "msvcp140.dll", build_pe({.signature = 1})));
         },
         [](const Prefix& p) {
             return "unknown " + (p.system32 / "msvcp140.dll").string() + ": VS_FIXEDFILEINFO invalido";
         }},
        {"damaged DLL next to the game is passed over",
         [&](const Prefix& p) {
             p.all(p.game);
             // A damaged copy beside the game only disqualifies the app-local set; the system set
             // then decides instead of the result turning unknown.
             ASSERT_TRUE(write_file(p.game / "msvcp140.dll", "garbage"));
             p.all(p.system32);
             p.registry(kGoodRegistry);
         },
         [](auto&) { return "ok 14.50.35719.0 (system)"; }},
        {"names match without regard to case",
         [&](const Prefix& p) {
             // Mixed-case file names on disk still count as the four required DLLs.
             for (auto n : {"MSVCP140.DLL", "VCRuntime140.dll", "vcruntime140_1.DLL", "Msvcp140_2.Dll"})
                 p.dll(p.system32, n);
             p.registry(kGoodRegistry);
         },
         [](auto&) { return "ok 14.50.35719.0 (system)"; }},
        {"a folder with a DLL's name is no DLL",
         [&](const Prefix& p) {
             p.all(p.system32);
             fs::remove(p.system32 / "msvcp140.dll");
             // A directory named like a DLL counts as missing, not as an unreadable DLL.
             fs::create_directories(p.system32 / "msvcp140.dll");
             p.registry(kGoodRegistry);
         },
         [](auto&) { return "missing msvcp140.dll"; }},
        {"prefix without a system folder", [&](const Prefix& p) { fs::remove_all(p.root / "drive_c"); },
         [](const Prefix& p) {
             return "unknown " + p.system32.string() + ": No such file or directory (os error 2)";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Prefix p;
        c.setup(p);
        // Each row gets a fresh Prefix, so no setup sees another row's files.
        VcStatus s = check_vc_runtime(c.pass_game ? std::optional(p.game) : std::nullopt, p.host());
        EXPECT_EQ(vc_status_text(s), c.expected(p));
    }
}

TEST(CheckVcRuntime, GameFolderThatDoesNotExistAndNoPrefix) {
    Prefix p;
    p.all(p.system32);
    p.registry(kGoodRegistry);
    // A game folder that does not exist is treated like no game folder, and the system set
    // decides.
    EXPECT_EQ(vc_status_text(check_vc_runtime(p.root / "nowhere", p.host())), "ok 14.50.35719.0 (system)");
    EXPECT_EQ(vc_status_text(check_vc_runtime(std::nullopt, p.host())), "ok 14.50.35719.0 (system)");

    // No prefix to look in: unknown, and so never a reason to refuse play.
    VcStatus none = check_vc_runtime(std::nullopt, RuntimeHost{});
    // With no system_dir, the failure is reported under the name of the Windows call that would
    // locate that folder.
    EXPECT_EQ(vc_status_text(none), "unknown GetSystemDirectoryW falhou");
    EXPECT_FALSE(vc_runtime_missing_or_outdated(none));
    // The game's own copy is still enough.
    p.all(p.game, {15, 0, 0, 0});
    EXPECT_EQ(vc_status_text(check_vc_runtime(p.game, RuntimeHost{})), "ok 15.0.0.0 (app_local)");
}

// wine_runtime_host builds both paths under WINEPREFIX; an empty WINEPREFIX falls back to
// HOME/.wine, and with neither set system_dir stays empty.
TEST(CheckVcRuntime, PrefixComesFromTheEnvironment) {
    test::ScopedEnv env;
    env.set("WINEPREFIX", "/srv/wine/skelmont");
    RuntimeHost h = wine_runtime_host();
    EXPECT_EQ(h.system_dir, fs::path("/srv/wine/skelmont/drive_c/windows/system32"));
    EXPECT_EQ(h.machine_registry, fs::path("/srv/wine/skelmont/system.reg"));
    env.set("WINEPREFIX", "");
    env.set("HOME", "/home/player");
    EXPECT_EQ(wine_runtime_host().machine_registry, fs::path("/home/player/.wine/system.reg"));
    env.unset("HOME");
    EXPECT_FALSE(wine_runtime_host().system_dir);
}

// In every row the JSON keys appear in alphabetical order, so the expected strings rely on that
// order in dump_compact's output.
TEST(VcStatus, TextAndJsonForms) {
    const struct {
        VcStatus status;
        const char* text;
        const char* json;
    } cases[] = {
        {VcOk{"14.50.35719.0", "system"}, "ok 14.50.35719.0 (system)",
         R"({"source":"system","status":"ok","version":"14.50.35719.0"})"},
        {VcMissing{{"msvcp140.dll", "msvcp140_2.dll"}}, "missing msvcp140.dll,msvcp140_2.dll",
         R"({"files":["msvcp140.dll","msvcp140_2.dll"],"status":"missing"})"},
        {VcMissing{{"msvcp140_2.dll"}}, "missing msvcp140_2.dll",
         R"({"files":["msvcp140_2.dll"],"status":"missing"})"},
        {VcOutdated{"14.44.35211.1", "14.50.35719"}, "outdated 14.44.35211.1 < 14.50.35719",
         R"({"found":"14.44.35211.1","need":"14.50.35719","status":"outdated"})"},
        {VcUnknown{"registro do VC++: erro 5"}, "unknown registro do VC++: erro 5",
         R"({"error":"registro do VC++: erro 5","status":"unknown"})"},
    };
    // Text joins missing files with commas and no spaces, and writes outdated as found < need,
    // with the need in three parts.
    for (const auto& c : cases) {
        EXPECT_EQ(vc_status_text(c.status), c.text);
        EXPECT_EQ(dump_compact(vc_status_to_json(c.status)), c.json);
    }
}

}  // namespace
}  // namespace sk
