#include "core/runtime/vcinstall.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/vcinstall_steps.hpp"
#include "platform/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vc_fake_downloads.hpp"
#include "tests/support/vc_fixtures.hpp"
#include "tests/support/version_pe.hpp"

namespace sk {
namespace {

namespace fs = std::filesystem;
using test::FakeDownloads;
using test::kWineStandIn;
using test::unused_port;
using test::VcFixtures;

// Constructed anew inside each case loop so that every case starts with fresh folders and its own
// environment settings.
struct Bench {
    test::TempDir tmp;
    test::ScopedEnv env;
    // `tmp` is declared above these paths, so it is constructed before they are derived from it.
    fs::path data = tmp / "data", prefix = tmp / "prefix", log = tmp / "log", bin = tmp / "bin";
    std::vector<std::string> stages;
    VcInstallOptions options;

    Bench() {
        fs::create_directories(data);
        fs::create_directories(prefix / "drive_c" / "windows" / "system32");
        fs::create_directories(log);
        fs::create_directories(bin);
        EXPECT_TRUE(write_file(bin / "wine", kWineStandIn));
        fs::permissions(bin / "wine", fs::perms::owner_all);
        env.set("PATH", bin.string() + ":/usr/bin:/bin");
        env.set("WINEPREFIX", prefix.string());
        env.set("SK_WINE_LOG", log.string());
        env.unset("SK_WINE_EXIT");
        env.unset("SK_WINE_SWAP");
        env.unset("SK_WINE_SLEEP");
        // Both test roots are trusted by default, so signed_other.exe and signed_ms_other_root.exe
        // pass the chain check and are refused over the publisher instead.
        options.extra_roots_pem = {VcFixtures::get().bytes("root_ms.pem"),
                                   VcFixtures::get().bytes("root_other.pem")};
        options.connect_timeout = std::chrono::milliseconds(2000);
        options.read_timeout = std::chrono::milliseconds(5000);
    }

    // The runtime as an installer would leave it in the prefix.
    void install_runtime() { test::install_runtime_files(prefix); }

    // Each stage name reported is appended in order, which shows tests where a run stopped.
    VcInstallResult run(const std::string& url) {
        options.url = url;
        return install_vc_runtime(data, std::nullopt, options,
                                  [&](std::string_view s) { stages.emplace_back(s); });
    }
    bool wine_ran() const { return fs::exists(log / "args"); }
    // The temp folder holds nothing after a run: no installer, no ".part", no link folder.
    std::vector<std::string> temp_leftovers() const {
        std::vector<std::string> out;
        // A missing temp folder counts as empty.
        if (fs::exists(data / "temp"))
            for (auto& e : fs::directory_iterator(data / "temp")) out.push_back(e.path().filename().string());
        return out;
    }
};

// This is the full stage order for a run that reaches the installer.
const std::vector<std::string> kAllStages = {"downloading", "verifying", "installing", "checking"};

TEST(VcInstall, GoodInstallerRunsThroughWineInThePrefix) {
    FakeDownloads srv;
    srv.put("vc_redist.x64.exe", VcFixtures::get().bytes("signed_ms.exe"));
    Bench b;
    b.install_runtime();
    // The runtime files are present before the run, so the check afterwards reports ok.
    auto r = b.run(srv.url("/f/vc_redist.x64.exe"));
    EXPECT_EQ(r.code, "ok") << r.error;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(vc_status_text(r.check), "ok 14.50.35719.0 (system)");
    EXPECT_EQ(b.stages, kAllStages);

    auto args = test::read_bytes(b.log / "args");
    const fs::path temp = b.data / "temp";
    // wine <installer> /install /passive /norestart, the installer named as downloaded, in a
    // folder of the private temp folder.
    auto first_line = args.substr(0, args.find('\n'));
    // The installer's grandparent folder is temp, so it sits in a per-run folder inside it.
    EXPECT_EQ(fs::path(first_line).filename(), "vc_redist.x64.exe");
    EXPECT_EQ(fs::path(first_line).parent_path().parent_path(), temp);
    EXPECT_EQ(args.substr(args.find('\n') + 1), "/install\n/passive\n/norestart\n");
    EXPECT_EQ(test::read_bytes(b.log / "prefix"), b.prefix.string());
    EXPECT_EQ(test::read_bytes(b.log / "cwd"), temp.string() + "\n");
    EXPECT_EQ(test::read_bytes(b.log / "ran.exe"), VcFixtures::get().bytes("signed_ms.exe"));
    EXPECT_TRUE(b.temp_leftovers().empty());
    struct stat st {};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    // The temp folder itself remains after the run, with owner-only permissions 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// What wine runs is the file that was checked, even when the downloaded file's name is made to
// point at other bytes in between.
TEST(VcInstall, RunsTheVerifiedFileEvenWhenItsNameIsSwapped) {
    FakeDownloads srv;
    srv.put("vc_redist.x64.exe", VcFixtures::get().bytes("signed_ms.exe"));
    Bench b;
    b.env.set("SK_WINE_SWAP", "1");
    auto r = b.run(srv.url("/f/vc_redist.x64.exe"));
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(test::read_bytes(b.log / "ran.exe"), VcFixtures::get().bytes("signed_ms.exe"));
    EXPECT_TRUE(b.temp_leftovers().empty());
}

TEST(VcInstall, ExitCodesMapToResults) {
    FakeDownloads srv;
    srv.put("vc_redist.x64.exe", VcFixtures::get().bytes("signed_ms.exe"));
    // These are the four names, in this order, that the check lists when install_runtime was not
    // called.
    const std::string kMissing = "missing msvcp140.dll,vcruntime140.dll,vcruntime140_1.dll,msvcp140_2.dll";
    struct Case {
        int exit;
        bool runtime_present;
        const char* code;
        bool ok;
        std::string error;
    };
    // Codes 0 and 1638 depend on the runtime afterwards: present gives ok, absent gives still with
    // the check's text. 3010 and 1641 give restart with ok true even without the runtime. 1602,
    // 1618 and 5 fail regardless.
    const Case cases[] = {
        {0, true, "ok", true, ""},
        {0, false, "still", false, "o instalador terminou (codigo 0), mas o runtime continua: " + kMissing},
        {1638, true, "ok", true, ""},
        {1638, false, "still", false,
         "o instalador terminou (codigo 1638), mas o runtime continua: " + kMissing},
        {3010, false, "restart", true, ""},
        {1641, true, "restart", true, ""},
        {1602, true, "declined", false, "o instalador terminou com o codigo 1602"},
        {1618, true, "busy", false, "o instalador terminou com o codigo 1618"},
        {5, true, "failed", false, "o instalador terminou com o codigo 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        Bench b;
        if (c.runtime_present) b.install_runtime();
        // A shell, like wine, exits with the low 8 bits of the code.
        b.env.set("SK_WINE_EXIT", std::to_string(c.exit));
        auto r = b.run(srv.url("/f/vc_redist.x64.exe"));
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.exit_code, static_cast<uint32_t>(c.exit));
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(b.stages, kAllStages);
        EXPECT_TRUE(b.temp_leftovers().empty());
    }
}

TEST(VcInstall, SignatureFailuresNeverRun) {
    FakeDownloads srv;
    const auto& f = VcFixtures::get();
    std::string tampered = f.bytes("signed_ms.exe");
    // Flips one bit 4096 bytes past 0x400, inside the signed bytes, so the image digest no longer
    // matches.
    tampered[0x400 + 4096] ^= 0x10;
    srv.put("unsigned", f.bytes("unsigned.exe"));
    srv.put("tampered", tampered);
    srv.put("signed", f.bytes("signed_ms.exe"));
    srv.put("other", f.bytes("signed_other.exe"));
    srv.put("other-root", f.bytes("signed_ms_other_root.exe"));
    // Exactly kVcInstallerMinBytes, so the size check passes and the junk reaches signature
    // verification.
    srv.put("junk", std::string(kVcInstallerMinBytes, 'j'));
    struct Case {
        const char* label;
        const char* file;
        std::vector<std::string> roots;
        std::string error;
    };
    const std::string root_ms = f.bytes("root_ms.pem"), root_other = f.bytes("root_other.pem");
    const Case cases[] = {
        {"unsigned",
         "unsigned",
         {root_ms},
         "assinatura digital invalida ou ausente (WinVerifyTrust 0x800b0100)"},
        {"changed after signing",
         "tampered",
         {root_ms},
         "assinatura digital invalida ou ausente (WinVerifyTrust 0x80096010)"},
        {"root not trusted",
         "signed",
         {root_other},
         "assinatura digital invalida ou ausente (WinVerifyTrust 0x800b010a)"},
        {"only the roots built in",
         "signed",
         {},
         "assinatura digital invalida ou ausente (WinVerifyTrust 0x800b010a)"},
        {"exactly 1 MiB of junk is checked, not run",
         "junk",
         {root_ms},
         "assinatura digital invalida ou ausente (WinVerifyTrust 0x800b0004)"},
        {"another publisher",
         "other",
         {root_ms},
         "assinado por \"Contoso Software\" (O=\"Contoso Ltd\", raiz \"Microsoft Test Root Authority\"), "
         "nao pela Microsoft"},
        {"publisher's name under another root",
         "other-root",
         {root_ms, root_other},
         "assinado por \"Microsoft Corporation\" (O=\"Microsoft Corporation\", raiz \"Contoso Root CA\"), "
         "nao pela Microsoft"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bench b;
        // Each case replaces the Bench's roots; an empty list leaves only the compiled-in roots.
        b.options.extra_roots_pem = c.roots;
        auto r = b.run(srv.url(std::string("/f/") + c.file));
        EXPECT_EQ(r.code, "signature");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.exit_code, std::nullopt);
        EXPECT_EQ(r.error, c.error);
        // A signature failure stops after verifying, with no installing or checking stage and no
        // wine run.
        EXPECT_EQ(b.stages, (std::vector<std::string>{"downloading", "verifying"}));
        EXPECT_FALSE(b.wine_ran());
        EXPECT_TRUE(b.temp_leftovers().empty());
    }
}

TEST(VcInstall, DownloadRules) {
    FakeDownloads srv;
    srv.put("vc_redist.x64.exe", VcFixtures::get().bytes("signed_ms.exe"));
    // A port that nothing listens on, used for the connection-refused case.
    const int dead_port = unused_port();
    struct Case {
        const char* label;
        std::string url;
        std::string error;  // a prefix of the message
    };
    // 1048575 is one byte below 1 MiB (1048576) and is refused; 100663297 is 96 MiB (100663296)
    // plus one. Six redirects fail with the same prefix as a dead port, while five succeed in the
    // next test. A plain-HTTP URL on another host gets the same text as a redirect to one, whereas
    // the dead port's loopback URL fails as no response.
    const Case cases[] = {
        {"one byte short of 1 MiB", srv.url("/size/1048575"),
         "o arquivo baixado e pequeno demais (1048575 bytes)"},
        {"empty body", srv.url("/size/0"), "o arquivo baixado e pequeno demais (0 bytes)"},
        {"one byte over 96 MiB", srv.url("/size/100663297"),
         "o arquivo baixado e grande demais para ser o vc_redist"},
        {"not found", srv.url("/f/nothing"), "o servidor da Microsoft respondeu HTTP 404"},
        {"redirected to plain HTTP", srv.url("/to-plain-http"),
         "o download foi redirecionado para um endereco sem HTTPS "
         "(http://downloads.example.invalid/vc_redist.x64.exe)"},
        {"six redirects", srv.url("/hop/6?to=vc_redist.x64.exe"), "sem resposta do servidor da Microsoft ("},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(dead_port) + "/vc_redist.x64.exe",
         "sem resposta do servidor da Microsoft ("},
        {"connection dropped", srv.url("/dropped"), "download interrompido ("},
        {"plain HTTP elsewhere from the start", "http://downloads.example.invalid/vc_redist.x64.exe",
         "o download foi redirecionado para um endereco sem HTTPS (http://downloads.example.invalid/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bench b;
        auto r = b.run(c.url);
        EXPECT_EQ(r.code, "download");
        EXPECT_EQ(r.exit_code, std::nullopt);
        EXPECT_TRUE(r.error.starts_with(c.error)) << r.error;
        EXPECT_EQ(b.stages, std::vector<std::string>{"downloading"});
        EXPECT_TRUE(b.temp_leftovers().empty());
        // Bench never installs the runtime here, so the check lists all four files.
        EXPECT_EQ(vc_status_text(r.check),
                  "missing msvcp140.dll,vcruntime140.dll,vcruntime140_1.dll,msvcp140_2.dll");
    }
}

TEST(VcInstall, FiveRedirectsAreFollowed) {
    FakeDownloads srv;
    srv.put("vc_redist.x64.exe", VcFixtures::get().bytes("signed_ms.exe"));
    Bench b;
    // Five hops reach the file, and with the runtime absent the run ends as still with exit 0,
    // which shows the installer did run.
    auto r = b.run(srv.url("/hop/5?to=vc_redist.x64.exe"));
    EXPECT_EQ(r.code, "still") << r.error;
    EXPECT_EQ(r.exit_code, 0u);
}

TEST(VcInstall, RunFailures) {
    FakeDownloads srv;
    srv.put("vc_redist.x64.exe", VcFixtures::get().bytes("signed_ms.exe"));
    {
        SCOPED_TRACE("no wine on PATH");
        Bench b;
        // With no wine reachable, starting fails with error 2, yet the checking stage is still
        // reported.
        b.env.set("PATH", "/nonexistent-bin");
        auto r = b.run(srv.url("/f/vc_redist.x64.exe"));
        EXPECT_EQ(r.code, "run");
        EXPECT_EQ(r.error, "nao foi possivel abrir o instalador (erro 2)");
        EXPECT_EQ(r.exit_code, std::nullopt);
        EXPECT_EQ(b.stages, kAllStages);
        EXPECT_TRUE(b.temp_leftovers().empty());
    }
    {
        SCOPED_TRACE("installer still running at the time limit");
        Bench b;
        b.env.set("SK_WINE_SLEEP", "3");
        b.options.run_timeout = std::chrono::milliseconds(300);
        auto r = b.run(srv.url("/f/vc_redist.x64.exe"));
        EXPECT_EQ(r.code, "run");
        EXPECT_EQ(r.error, "o instalador nao terminou a tempo");
        EXPECT_EQ(r.exit_code, std::nullopt);
        EXPECT_EQ(b.stages, kAllStages);
    }
}

TEST(VcInstall, TempFolderMustBeOurs) {
    FakeDownloads srv;
    srv.put("vc_redist.x64.exe", VcFixtures::get().bytes("signed_ms.exe"));
    {
        SCOPED_TRACE("a link in place of the folder");
        Bench b;
        fs::create_directories(b.tmp / "elsewhere");
        // data/temp is a link to another folder; the run must refuse it with error 20 and write
        // nothing through it.
        fs::create_directory_symlink(b.tmp / "elsewhere", b.data / "temp");
        auto r = b.run(srv.url("/f/vc_redist.x64.exe"));
        EXPECT_EQ(r.code, "download");
        EXPECT_EQ(r.error, (b.data / "temp").string() + ": Not a directory (os error 20)");
        EXPECT_TRUE(fs::is_empty(b.tmp / "elsewhere"));
    }
    {
        SCOPED_TRACE("an open folder is closed first; leftovers go");
        Bench b;
        fs::create_directories(b.data / "temp");
        // A world-open folder holding stale installer and .part files: the run narrows it to
        // owner-only, removes them, and then succeeds.
        fs::permissions(b.data / "temp", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
        ASSERT_TRUE(write_file(b.data / "temp" / "vc_redist.x64.exe", "old"));
        ASSERT_TRUE(write_file(b.data / "temp" / "vc_redist.x64.exe.part", "old"));
        auto r = b.run(srv.url("/f/vc_redist.x64.exe"));
        EXPECT_EQ(r.exit_code, 0u) << r.error;
        EXPECT_EQ(fs::status(b.data / "temp").permissions(), fs::perms::owner_all);
        EXPECT_TRUE(b.temp_leftovers().empty());
    }
}

TEST(VcInstall, ResultJsonShape) {
    // Keys come out in alphabetical order, and exit_code is a number when set and null when
    // absent.
    VcInstallResult r = installer_exit_result(3010, VcMissing{{"msvcp140.dll"}});
    EXPECT_EQ(dump_compact(vc_install_result_to_json(r)),
              "{\"check\":{\"files\":[\"msvcp140.dll\"],\"status\":\"missing\"},\"code\":\"restart\","
              "\"error\":\"\","
              "\"exit_code\":3010,\"ok\":true,\"page\":\"" +
                  std::string(kVcHelpPage) + "\"}");
    VcInstallResult d;
    d.code = "download";
    d.error = installer_too_small_text(12);
    d.check = VcUnknown{"x"};
    EXPECT_EQ(
        dump_compact(vc_install_result_to_json(d)),
        "{\"check\":{\"error\":\"x\",\"status\":\"unknown\"},\"code\":\"download\",\"error\":\"o arquivo "
        "baixado e pequeno demais (12 bytes)\",\"exit_code\":null,\"ok\":false,\"page\":\"" +
            std::string(kVcHelpPage) + "\"}");
}

// For 0 and 1638 the check after the run decides; a check that cannot judge never blocks "ok".
TEST(VcInstall, SuccessCodesDependOnTheNewCheck) {
    struct Case {
        uint32_t exit;
        VcStatus check;
        const char* code;
        std::string error;
    };
    // An unknown check does not block ok; outdated or missing turns 0 and 1638 into still, while
    // 3010 stays restart.
    const Case cases[] = {
        {0, VcUnknown{"registro do VC++: erro 13"}, "ok", ""},
        {0, VcOk{"14.50.35719.0", "system"}, "ok", ""},
        {0, VcOutdated{"14.44.35211.1", "14.50.35719"}, "still",
         "o instalador terminou (codigo 0), mas o runtime continua: outdated 14.44.35211.1 < 14.50.35719"},
        {1638, VcMissing{{"msvcp140_2.dll"}}, "still",
         "o instalador terminou (codigo 1638), mas o runtime continua: missing msvcp140_2.dll"},
        {3010, VcMissing{{"msvcp140_2.dll"}}, "restart", ""},
    };
    for (const auto& c : cases) {
        auto r = installer_exit_result(c.exit, c.check);
        EXPECT_EQ(r.code, c.code) << c.exit;
        // ok is true exactly when the code is ok or restart.
        EXPECT_EQ(r.ok, r.code == "ok" || r.code == "restart");
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.exit_code, c.exit);
    }
}

TEST(VcInstall, WineExitStatusReadsAsInstallerCode) {
    // Statuses are what a shell reports, the low byte of the code: 3010 & 0xFF = 194 reads back as
    // 3010, while 1603 & 0xFF = 67 stays 67, and -9 reads as 128 + 9 = 137.
    const std::pair<int32_t, uint32_t> cases[] = {{0, 0},
                                                  {3010 & 0xFF, 3010},
                                                  {1602 & 0xFF, 1602},
                                                  {1618 & 0xFF, 1618},
                                                  {1638 & 0xFF, 1638},
                                                  {1641 & 0xFF, 1641},
                                                  {5, 5},
                                                  {1603 & 0xFF, 67},
                                                  {-9, 137}};
    for (auto [status, code] : cases) EXPECT_EQ(installer_exit_code(status), code) << status;
}

}  // namespace
}  // namespace sk
