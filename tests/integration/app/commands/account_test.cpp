// The page's first call through sk-app-host: no session, the remembered session, and the
// self-update's hand-over entry (used once, refreshed, or dropped), against sk-sandbox and the test
// keyring.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/credstore.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

// The session the sandbox gives the demo account. Boot replies are compared against it whole, so
// an extra or missing key fails the test.
const Json kDemoSession = {
    {"account_id", 1001}, {"display_name", "Jogador Demo"}, {"email", "demo@skelmont.test"}, {"level", 7}};

// Each test gets its own sandbox backend and temp folder. The launcher's keyring entry name comes
// from the environment, and the hand-over entry is that name with "#selfupdate" added.
struct AppBoot : ::testing::Test {
    Sandbox sandbox;
    TempDir tmp;
    Env env = launcher_env(tmp.path());
    std::string target = env["SK_LAUNCHER_CRED_TARGET"];
    std::string handover = target + "#selfupdate";

    void SetUp() override {
        // Every test here reads or writes the real keyring, so without a session bus there is
        // nothing to run against.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the test keyring: run tests/run-ctest";
    }
    void TearDown() override {
        // The keyring outlives the temp folder. Without this removal, one test's entries would be
        // seen by the next test's boot.
        store().remove(target);
        store().remove(handover);
    }
    CredStore& store() { return secret_service_store(); }

    // Signs the demo account in through the command line, remembering it; answers its refresh token.
    std::string remembered_login() {
        // The password goes into a copy, so later hosts built from env never carry it.
        Env e = env;
        e["SK_LAUNCHER_PASSWORD"] = "demo-password";
        auto r = run_launcher(
            {"--headless", "--backend", sandbox.url(), "--email", "demo@skelmont.test", "--keep", "login"},
            e);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        auto entry = store().read(target);
        EXPECT_TRUE(entry);
        return entry ? entry->secret : std::string();
    }
    // Rewrites the settings file before each AppHost is built, so that host's boot reads this
    // keep_session value.
    void settings(bool keep) { write_config(env, {{"backend_url", sandbox.url()}, {"keep_session", keep}}); }
    // Counts refresh calls in the sandbox log. After sandbox.reset() the count covers only what
    // the host did since then.
    int refreshes() {
        int n = 0;
        for (const Json& req : sandbox.log())
            if (req["path"] == "/api/v1/auth/refresh") ++n;
        return n;
    }
};

TEST_F(AppBoot, NoSession) {
    // With no keyring entry, either keep_session value gives a null session, while the settings
    // still come back as written.
    for (bool keep : {false, true}) {
        settings(keep);
        AppHost host(env);
        Json reply = host.value("boot");
        EXPECT_EQ(reply["session"], nullptr);
        EXPECT_EQ(reply["config"]["keep_session"], keep);
        EXPECT_EQ(reply["config"]["backend_url"], sandbox.url());
    }
}

TEST_F(AppBoot, RememberedSessionIsRestoredOnlyWithKeepSession) {
    remembered_login();
    settings(false);
    {
        AppHost host(env);
        EXPECT_EQ(host.value("boot")["session"], nullptr);
    }
    settings(true);
    AppHost host(env);
    EXPECT_EQ(host.value("boot")["session"], kDemoSession);
    // Restoring the remembered session leaves its entry in place.
    EXPECT_TRUE(store().read(target));
}

TEST_F(AppBoot, HandOverEntryIsUsedOnceAndNothingIsWritten) {
    std::string token = remembered_login();
    // With the remembered entry gone, the session can come only from the hand-over entry.
    store().remove(target);
    ASSERT_TRUE(store().write(handover, "demo@skelmont.test", token));
    settings(false);
    sandbox.reset();
    AppHost host(env);
    EXPECT_EQ(host.value("boot")["session"], kDemoSession);
    EXPECT_EQ(refreshes(), 1);
    EXPECT_FALSE(store().read(handover));
    // Using the hand-over entry neither stores the session under the remembered name nor turns
    // keep_session on.
    EXPECT_FALSE(store().read(target));
    EXPECT_EQ(read_config(env)["keep_session"], false);
    // A later boot finds nothing to hand over and keeps the session it has.
    EXPECT_EQ(host.value("boot")["session"], kDemoSession);
    EXPECT_EQ(refreshes(), 1);
}

TEST_F(AppBoot, FailedHandOverFallsBackToTheRememberedSession) {
    for (bool keep : {true, false}) {
        if (keep) remembered_login();
        // A refresh token the sandbox never issued, so the hand-over refresh fails. With keep
        // true, a remembered entry exists to fall back to.
        ASSERT_TRUE(store().write(handover, "demo@skelmont.test", "rt-spent"));
        settings(keep);
        AppHost host(env);
        EXPECT_EQ(host.value("boot")["session"], keep ? kDemoSession : Json(nullptr)) << keep;
        EXPECT_FALSE(store().read(handover)) << keep;
        // The next round, with keep false, must start with no remembered entry.
        store().remove(target);
    }
}

TEST_F(AppBoot, UnreachableBackendDropsTheHandOverEntry) {
    std::string token = remembered_login();
    ASSERT_TRUE(store().write(handover, "demo@skelmont.test", token));
    settings(true);
    // Every refresh request is dropped, so neither entry can be refreshed.
    sandbox.script({{"method", "*"}, {"path", "/api/v1/auth/refresh"}, {"drop", true}, {"times", 0}});
    AppHost host(env);
    EXPECT_EQ(host.value("boot")["session"], nullptr);
    EXPECT_FALSE(store().read(handover));
    // The remembered entry stays for a later attempt.
    EXPECT_TRUE(store().read(target));
}

}  // namespace
}  // namespace sk::test
