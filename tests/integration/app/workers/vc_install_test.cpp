// The runtime installer through sk-app-host: `vc_install` downloads from a local file server,
// checks the signature against test roots, runs a stand-in wine in the prefix, and answers the
// result with its stage events in order; the busy flag refuses a second operation and is clear
// again once the answer arrives.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vc_fake_downloads.hpp"
#include "tests/support/vc_fixtures.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

// The stages of a full run, in order; runs that fail earlier report a prefix of this list.
const std::vector<std::string> kAllStages = {"downloading", "verifying", "installing", "checking"};
// The four runtime files the check lists as missing, in the order the "still" error text gives
// them.
const std::string kMissingText = "missing msvcp140.dll,vcruntime140.dll,vcruntime140_1.dll,msvcp140_2.dll";

// Holds a local download server with good, unsigned, tampered and other-publisher installers, two
// root certificate files, an empty wine prefix, and a wine on PATH that records its run into the
// log directory.
struct VcInstallHost : ::testing::Test {
    TempDir tmp;
    Env env = launcher_env(tmp.path());
    FakeDownloads srv;
    fs::path prefix = tmp / "prefix", log = tmp / "wine-log", bin = tmp / "bin";

    void SetUp() override {
        const auto& f = VcFixtures::get();
        srv.put("vc_redist.x64.exe", f.bytes("signed_ms.exe"));
        srv.put("unsigned.exe", f.bytes("unsigned.exe"));
        std::string tampered = f.bytes("signed_ms.exe");
        // Flips the lowest bit of one byte of the signed installer, so its content no longer
        // matches its signature.
        tampered[0x400 + 333] ^= 0x01;
        srv.put("tampered.exe", tampered);
        srv.put("other.exe", f.bytes("signed_other.exe"));
        ASSERT_TRUE(write_file(tmp / "root_ms.pem", f.bytes("root_ms.pem")));
        ASSERT_TRUE(write_file(tmp / "root_other.pem", f.bytes("root_other.pem")));

        fs::create_directories(prefix / "drive_c" / "windows" / "system32");
        fs::create_directories(log);
        fs::create_directories(bin);
        // Writes kWineStandIn as bin/wine; owner_all below makes it executable.
        ASSERT_TRUE(write_file(bin / "wine", kWineStandIn));
        fs::permissions(bin / "wine", fs::perms::owner_all);
        // Only bin, /usr/bin and /bin are searched, so the wine found is the one just written
        // unless a test changes PATH.
        env["PATH"] = bin.string() + ":/usr/bin:/bin";
        env["WINEPREFIX"] = prefix.string();
        env["SK_WINE_LOG"] = log.string();
        // Port 1 on loopback refuses connections, so backend and site calls fail at once and reach
        // no real server.
        write_config(env, {{"backend_url", "http://127.0.0.1:1"}, {"site_url", "http://127.0.0.1:1"}});
    }

    // Builds the host arguments: the installer's URL on the local server and, unless root is
    // empty, the certificate file to trust; an empty root passes no --vc-root at all.
    std::vector<std::string> host_args(const std::string& file, const std::string& root = "root_ms.pem") {
        std::vector<std::string> args{"--vc-url", srv.url("/f/" + file)};
        if (!root.empty()) args.insert(args.end(), {"--vc-root", (tmp / root).string()});
        return args;
    }

    // One vc_install: its answer's value and the stages of the sk-vc-stage events around it.
    std::pair<Json, std::vector<std::string>> install(AppHost& host) {
        // Drops earlier output, so the events read below belong to this call only.
        host.take();
        Json value = host.value("vc_install");
        std::vector<std::string> stages;
        // Every event in the batch must be an sk-vc-stage whose payload is the stage name.
        for (const Json& e : host.take_events()) {
            EXPECT_EQ(e["event"], "sk-vc-stage");
            stages.push_back(e["payload"].get<std::string>());
        }
        // The busy flag must already be clear when the answer arrives.
        EXPECT_EQ(host.state()["busy"], false);
        return {value, stages};
    }

    // Counts a missing temp folder as empty; either way, no downloaded installer may be left in
    // it.
    bool temp_is_empty() const {
        fs::path temp = tmp / "data" / "temp";
        return !fs::exists(temp) || fs::is_empty(temp);
    }
};

TEST_F(VcInstallHost, GoodInstallerRunsInThePrefixAndExitCodesMap) {
    // One host serves every case; each case rebuilds the prefix and clears the wine log first.
    AppHost host(env, host_args("vc_redist.x64.exe"));
    ASSERT_TRUE(host.ready());
    struct Case {
        int exit;
        bool runtime_present;
        Json expected;  // the answer without "check" and "page"
    };
    // From these cases, 0 gives ok or still depending on the runtime check, 3010 gives restart
    // with ok true even with files missing, 1602 gives declined, 1618 gives busy, and any other
    // code, such as 5, gives failed.
    const Case cases[] = {
        {0, true, {{"code", "ok"}, {"error", ""}, {"exit_code", 0}, {"ok", true}}},
        {0,
         false,
         {{"code", "still"},
          {"error", "o instalador terminou (codigo 0), mas o runtime continua: " + kMissingText},
          {"exit_code", 0},
          {"ok", false}}},
        {3010, false, {{"code", "restart"}, {"error", ""}, {"exit_code", 3010}, {"ok", true}}},
        {1602,
         true,
         {{"code", "declined"},
          {"error", "o instalador terminou com o codigo 1602"},
          {"exit_code", 1602},
          {"ok", false}}},
        {1618,
         true,
         {{"code", "busy"},
          {"error", "o instalador terminou com o codigo 1618"},
          {"exit_code", 1618},
          {"ok", false}}},
        {5,
         true,
         {{"code", "failed"},
          {"error", "o instalador terminou com o codigo 5"},
          {"exit_code", 5},
          {"ok", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        // Rebuilds an empty prefix, so only runtime_present decides what the post-install check
        // finds.
        fs::remove_all(prefix);
        fs::create_directories(prefix / "drive_c" / "windows" / "system32");
        if (c.runtime_present) {
            ASSERT_TRUE(install_runtime_files(prefix));
        }
        // Removes the last case's record, so a stale args file cannot pass the checks below.
        fs::remove(log / "args");
        // The stand-in exits as wine does: with the low 8 bits of the program's code.
        ASSERT_TRUE(write_file(log / "exit", std::to_string(c.exit)));
        auto [value, stages] = install(host);
        EXPECT_EQ(stages, kAllStages);
        // check and page are compared separately, since they do not depend on the exit code alone.
        Json rest = value;
        rest.erase("check");
        rest.erase("page");
        EXPECT_EQ(rest, c.expected);
        EXPECT_EQ(value["check"]["status"], c.runtime_present ? "ok" : "missing");
        EXPECT_TRUE(value["page"].get<std::string>().starts_with("https://"));
        EXPECT_TRUE(temp_is_empty());

        // The log's first line is the installer's path, and each later line is one of its
        // arguments.
        std::string args = read_bytes(log / "args");
        fs::path installer = args.substr(0, args.find('\n'));
        EXPECT_EQ(installer.filename(), "vc_redist.x64.exe");
        EXPECT_EQ(args.substr(args.find('\n') + 1), "/install\n/passive\n/norestart\n");
        // wine ran with WINEPREFIX set to the test prefix.
        EXPECT_EQ(read_bytes(log / "prefix"), prefix.string());
        // What ran must be byte for byte the verified installer.
        EXPECT_EQ(read_bytes(log / "ran.exe"), VcFixtures::get().bytes("signed_ms.exe"));
    }
}

TEST_F(VcInstallHost, SignatureFailuresAreNeverRun) {
    // Every signature failure shares this prefix; each case appends its own status code and a
    // closing parenthesis.
    const std::string bad = "assinatura digital invalida ou ausente (WinVerifyTrust 0x";
    struct Case {
        const char* label;
        std::string file, root, error;
    };
    const Case cases[] = {
        {"unsigned", "unsigned.exe", "root_ms.pem", bad + "800b0100)"},
        {"changed after signing", "tampered.exe", "root_ms.pem", bad + "80096010)"},
        {"root not trusted", "vc_redist.x64.exe", "root_other.pem", bad + "800b010a)"},
        // The build's own roots are empty unless configured: every installer is refused.
        {"no test root", "vc_redist.x64.exe", "", bad + "800b010a)"},
        {"another publisher", "other.exe", "root_ms.pem",
         "assinado por \"Contoso Software\" (O=\"Contoso Ltd\", raiz \"Microsoft Test Root Authority\"), "
         "nao pela Microsoft"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh host per case, because the URL and the root are host arguments.
        AppHost host(env, host_args(c.file, c.root));
        ASSERT_TRUE(host.ready());
        auto [value, stages] = install(host);
        EXPECT_EQ(value["code"], "signature");
        EXPECT_EQ(value["ok"], false);
        // No exit code, because the installer never ran.
        EXPECT_EQ(value["exit_code"], nullptr);
        EXPECT_EQ(value["error"], c.error);
        // The runtime check still runs after a refusal and lists all four files as missing, in
        // this order.
        EXPECT_EQ(
            value["check"],
            (Json{{"files", {"msvcp140.dll", "vcruntime140.dll", "vcruntime140_1.dll", "msvcp140_2.dll"}},
                  {"status", "missing"}}));
        // The run stops right after verifying: no installing or checking stage.
        EXPECT_EQ(stages, (std::vector<std::string>{"downloading", "verifying"}));
        // No args record means wine was never started.
        EXPECT_FALSE(fs::exists(log / "args"));
        EXPECT_TRUE(temp_is_empty());
    }
}

TEST_F(VcInstallHost, DownloadFailuresGiveTheirTexts) {
    struct Case {
        const char* label;
        std::string path, error;
    };
    // Size bounds by example: 1048575 is 1024·1024 − 1, and 100663297 is 96·1048576 + 1.
    const Case cases[] = {
        {"one byte under 1 MiB", "/size/1048575", "o arquivo baixado e pequeno demais (1048575 bytes)"},
        {"over 96 MiB", "/size/100663297", "o arquivo baixado e grande demais para ser o vc_redist"},
        {"not found", "/f/missing.exe", "o servidor da Microsoft respondeu HTTP 404"},
        {"redirected to plain HTTP", "/to-plain-http",
         "o download foi redirecionado para um endereco sem HTTPS "
         "(http://downloads.example.invalid/vc_redist.x64.exe)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Built by hand, because these paths are not under /f/ as host_args would make them.
        AppHost host(env, {"--vc-url", srv.url(c.path), "--vc-root", (tmp / "root_ms.pem").string()});
        ASSERT_TRUE(host.ready());
        auto [value, stages] = install(host);
        EXPECT_EQ(value["code"], "download");
        EXPECT_EQ(value["exit_code"], nullptr);
        EXPECT_EQ(value["error"], c.error);
        // A download failure reports only the first stage.
        EXPECT_EQ(stages, std::vector<std::string>{"downloading"});
        EXPECT_TRUE(temp_is_empty());
    }
}

TEST_F(VcInstallHost, RefusedWhileAnotherOperationRuns) {
    AppHost host(env, host_args("vc_redist.x64.exe"));
    ASSERT_TRUE(host.ready());
    // set_busy raises the flag directly, as if another operation held it.
    host.ctl("set_busy", {{"value", true}});
    host.take();
    // The refusal sends no stage event, starts no wine, and leaves the flag as it was.
    EXPECT_EQ(host.error("vc_install"), "Ja ha uma operacao em andamento.");
    EXPECT_TRUE(host.take_events().empty());
    EXPECT_FALSE(fs::exists(log / "args"));
    EXPECT_EQ(host.state()["busy"], true);

    // Once the flag is lowered, the same host installs; the prefix has no runtime files, so the
    // result is "still" with every stage.
    host.ctl("set_busy", {{"value", false}});
    auto [value, stages] = install(host);
    EXPECT_EQ(value["code"], "still");
    EXPECT_EQ(stages, kAllStages);
}

TEST_F(VcInstallHost, NoWineOnPath) {
    // Drops the test's bin directory, so no wine of the test is found.
    env["PATH"] = "/usr/bin:/bin";
    // A wine in /usr/bin or /bin would be found and run, so the test is skipped.
    if (fs::exists("/usr/bin/wine") || fs::exists("/bin/wine")) GTEST_SKIP() << "a real wine is installed";
    AppHost host(env, host_args("vc_redist.x64.exe"));
    ASSERT_TRUE(host.ready());
    auto [value, stages] = install(host);
    EXPECT_EQ(value["code"], "run");
    EXPECT_EQ(value["error"], "nao foi possivel abrir o instalador (erro 2)");
    EXPECT_EQ(value["exit_code"], nullptr);
    // All four stages are still reported, even though the installer could not be started.
    EXPECT_EQ(stages, kAllStages);
    EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace sk::test
