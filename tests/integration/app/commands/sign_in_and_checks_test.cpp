// The password sign-in and the two system checks through sk-app-host: their answers, a refused
// sign-in that changes nothing, and a sign-in that waits for a job holding the core.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/app_host.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

using namespace std::chrono_literals;

class AppAsync : public ::testing::Test {
  protected:
    void SetUp() override {
        env["VK_DRIVER_FILES"] = (tmp / "no-driver.json").string();
        env["VK_ICD_FILENAMES"] = (tmp / "no-driver.json").string();
        write_config(env, {{"backend_url", sb.url()}, {"site_url", sb.url()}});
    }
    TempDir tmp;
    Sandbox sb;
    Env env = launcher_env(tmp.path());
};

TEST_F(AppAsync, PasswordSignIn) {
    AppHost host(env);
    const Json before = read_config(env);
    EXPECT_EQ(host.error("login", {{"email", "demo@skelmont.test"}, {"password", "errada"}, {"keep", true}}),
              "E-mail ou senha incorretos.");
    EXPECT_EQ(host.value("boot")["session"], nullptr);
    EXPECT_EQ(read_config(env), before) << "a refused sign-in leaves the settings alone";

    // A job holds the core: the sign-in waits for it, then goes through.
    host.ctl("hold_core", {{"ms", 700}});
    auto started = std::chrono::steady_clock::now();
    Json session = host.value(
        "login", {{"email", "demo@skelmont.test"}, {"password", "demo-password"}, {"keep", false}});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_EQ(session, (Json{{"account_id", 1001},
                             {"display_name", "Jogador Demo"},
                             {"email", "demo@skelmont.test"},
                             {"level", 7}}));
    EXPECT_EQ(host.value("boot")["session"], session);
}

TEST_F(AppAsync, SystemChecksAnswerTheirReports) {
    {
        AppHost host(env);
        Json gpu = host.value("gpu_check");
        EXPECT_EQ(gpu["verdict"], "unknown") << gpu;
        EXPECT_TRUE(gpu["adapters"].is_array()) << gpu;
        // No Wine prefix to look into: the check cannot decide.
        EXPECT_EQ(host.value("vc_check")["status"], "unknown");
    }
    std::filesystem::create_directories(tmp / "prefix" / "drive_c" / "windows" / "system32");
    env["WINEPREFIX"] = (tmp / "prefix").string();
    AppHost host(env);
    Json vc = host.value("vc_check");
    EXPECT_EQ(vc["status"], "missing") << vc;
    EXPECT_EQ(vc["files"].size(), 4u) << vc;
}

}  // namespace
}  // namespace sk::test
