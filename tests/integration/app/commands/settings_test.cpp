// The settings command and the settings as the page sees them, through sk-app-host: every clamp,
// the languages, keep-session deletions in the real keyring, a failed save, and the exact bytes of
// the answer.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "platform/credstore.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

// Port 1 refuses at once, so no command waits on a network. language_chosen starts false, which
// lets the steps show it being set and never cleared.
struct AppSettings : ::testing::Test {
    TempDir tmp;
    Env env = launcher_env(tmp.path());
    void SetUp() override {
        write_config(env, {{"backend_url", "http://127.0.0.1:1"}, {"language_chosen", false}});
    }
};

// All steps run in order on one host. Each answer must equal the previous expected answer plus
// this step's changes, so an ignored value must leave the earlier value standing. For example,
// "parallel negative ignored" must still answer 5 from the step before it.
TEST_F(AppSettings, EachKeyCountsOnlyWithItsTypeAndRange) {
    struct Step {
        const char* label;
        Json settings;
        Json changes;  // the keys of the answer that differ from the previous step
    };
    // ui_scale is kept as a 32-bit float. For example, 1.1 becomes the nearest float, which reads
    // back as the double 1.100000023841858, and 5 is clamped to 2.0.
    const std::vector<Step> steps = {
        {"parallel 0 stores 1", {{"download_parallel", 0}}, {{"download_parallel", 1}}},
        {"parallel 20 stores 8", {{"download_parallel", 20}}, {{"download_parallel", 8}}},
        {"parallel 5", {{"download_parallel", 5}}, {{"download_parallel", 5}}},
        {"parallel negative ignored", {{"download_parallel", -1}}, Json::object()},
        {"parallel with a fraction ignored", {{"download_parallel", 2.0}}, Json::object()},
        {"limit capped", {{"download_limit_kbps", 99999999}}, {{"download_limit_kbps", 10000000}}},
        {"limit negative ignored", {{"download_limit_kbps", -5}}, Json::object()},
        {"limit with a fraction ignored", {{"download_limit_kbps", 100.5}}, Json::object()},
        {"limit with an exponent ignored", {{"download_limit_kbps", Json::parse("1e3")}}, Json::object()},
        {"limit as text ignored", {{"download_limit_kbps", "250"}}, Json::object()},
        {"limit 250", {{"download_limit_kbps", 250}}, {{"download_limit_kbps", 250}}},
        {"limit 0", {{"download_limit_kbps", 0}}, {{"download_limit_kbps", 0}}},
        {"scale 5 stores 2", {{"ui_scale", 5}}, {{"ui_scale", 2.0}}},
        {"scale 0.1 stores 0.5", {{"ui_scale", 0.1}}, {{"ui_scale", 0.5}}},
        {"scale 1", {{"ui_scale", 1}}, {{"ui_scale", 1.0}}},
        {"scale negative stores 0.5", {{"ui_scale", -3}}, {{"ui_scale", 0.5}}},
        {"scale 1.1 as a 32-bit float", {{"ui_scale", 1.1}}, {{"ui_scale", 1.100000023841858}}},
        {"scale as text ignored", {{"ui_scale", "1.5"}}, Json::object()},
        {"language EN stores en", {{"language", "EN"}}, {{"language", "en"}}},
        {"language fr ignored", {{"language", "fr"}}, Json::object()},
        {"language PT-br", {{"language", "PT-br"}}, {{"language", "pt-BR"}}},
        {"language not text ignored", {{"language", 5}}, Json::object()},
        {"language_chosen false ignored", {{"language_chosen", false}}, Json::object()},
        {"language_chosen true", {{"language_chosen", true}}, {{"language_chosen", true}}},
        {"language_chosen never cleared", {{"language_chosen", false}}, Json::object()},
        {"dx11 true", {{"dx11_mode", true}}, {{"dx11_mode", true}}},
        {"dx11 as a number ignored", {{"dx11_mode", 0}}, Json::object()},
        {"keep_session as text ignored", {{"keep_session", "true"}}, Json::object()},
        {"keep_session true", {{"keep_session", true}}, {{"keep_session", true}}},
        {"keys the command does not know ignored",
         {{"backend_url", "https://elsewhere.test"}, {"install_dir", "/x"}, {"email", "a@b.c"}},
         Json::object()},
        {"not an object", "x", Json::object()},
        {"null", nullptr, Json::object()},
        {"several at once",
         {{"download_parallel", 2}, {"language", "ru"}, {"ui_scale", 0.75}, {"dx11_mode", false}},
         {{"download_parallel", 2}, {"language", "ru"}, {"ui_scale", 0.75}, {"dx11_mode", false}}},
    };
    AppHost host(env);
    // The expected answer starts from the settings exactly as boot reports them.
    Json expected = host.value("boot")["config"];
    ASSERT_EQ(expected["language_chosen"], false);
    for (const Step& step : steps) {
        // With the file removed, read_config can only find what this step's save wrote.
        std::filesystem::remove(tmp / "data" / "config.json");
        // update merges keys, so every key this step does not change keeps the value from the
        // earlier steps.
        expected.update(step.changes);
        EXPECT_EQ(host.value("save_settings", {{"settings", step.settings}}), expected) << step.label;
        // The whole settings are written, also when nothing changed.
        Json saved = read_config(env);
        ASSERT_TRUE(saved.is_object()) << step.label;
        // Only this step's changed keys are checked in the file. The answer comparison above
        // already covers the rest.
        for (const auto& [key, value] : step.changes.items()) {
            if (key == "ui_scale")  // the file keeps the 32-bit float's shortest text
                EXPECT_EQ(saved[key].get<float>(), value.get<float>()) << step.label;
            else
                EXPECT_EQ(saved[key], value) << step.label;
        }
    }
}

TEST_F(AppSettings, FailedSaveRejectsAndKeepsTheChangeInMemory) {
    AppHost host(env);
    Path file = tmp / "data" / "config.json";
    std::filesystem::remove(file);
    // A directory with an entry inside stands where the settings file goes, so writing the
    // settings fails.
    std::filesystem::create_directories(file / "blocker");
    EXPECT_EQ(host.error("save_settings", {{"settings", {{"download_parallel", 6}}}}),
              file.string() + ": Is a directory (os error 21)");
    // boot still sees 6: the change stays in memory even though it was not saved.
    EXPECT_EQ(host.value("boot")["config"]["download_parallel"], 6);
}

TEST_F(AppSettings, ExactBytesOfTheSettingsAnswer) {
    // auto_value is the SK_LAUNCHER_AUTO value, or unset. auto_text is what the answer's "auto"
    // must hold: an unset variable or one with the invalid byte 0xff gives "".
    struct Case {
        std::optional<std::string> auto_value;
        std::string auto_text;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, ""}, {"play-once", "play-once"}, {"bad\xff", ""}}) {
        // Each case gets a fresh folder and environment, so the variable from one case never
        // reaches another.
        TempDir root;
        Env e = launcher_env(root.path());
        if (c.auto_value) e["SK_LAUNCHER_AUTO"] = *c.auto_value;
        write_config(e, {{"backend_url", "https://api.example.test"},
                         {"site_url", "https://conta.example.test"},
                         {"install_dir", "/home/jogador/Jogos/Skelmont"},
                         {"install_dir_chosen", true},
                         {"language", "es"},
                         {"language_chosen", true},
                         {"remember_email", false},
                         {"email", "j@example.test"},
                         {"keep_session", false},
                         {"download_limit_kbps", 4096},
                         {"download_parallel", 4},
                         {"ui_scale", 1.25},
                         {"dx11_mode", true}});
        AppHost host(e);
        // Only ui_scale changes, which shows the float's rendering in the answer while every other
        // key echoes the file.
        int id = host.send("save_settings", Json{{"settings", {{"ui_scale", 1.1}}}});
        ASSERT_TRUE(host.wait_answer(id));
        // The answer line is compact JSON with keys in alphabetical order. It also carries
        // launcher_version, which the file never held.
        std::string line = "{\"id\":" + std::to_string(id) + R"(,"ok":true,"value":{"auto":")" + c.auto_text +
                           R"(","backend_url":"https://api.example.test","download_limit_kbps":4096,)"
                           R"("download_parallel":4,"dx11_mode":true,"email":"j@example.test",)"
                           R"("install_dir":"/home/jogador/Jogos/Skelmont","install_dir_chosen":true,)"
                           R"("keep_session":false,"language":"es","language_chosen":true,)"
                           R"("launcher_version":"1.0.6","remember_email":false,)"
                           R"("site_url":"https://conta.example.test","ui_scale":1.100000023841858}})";
        std::string raw = host.raw_output();
        // Surrounding newlines make the match a whole output line, not part of a longer one.
        EXPECT_NE(raw.find("\n" + line + "\n"), std::string::npos) << raw;
    }
}

// Keep-session: turning it off forgets the remembered session under both names, never the
// self-update's hand-over entry.
struct AppKeepSession : ::testing::Test {
    TempDir tmp;
    Env env = launcher_env(tmp.path());
    // The temp folder's name makes the backend address, and so the keyring names, unique to this
    // run.
    std::string backend = "https://keep-" + tmp.path().filename().string() + ".example.test";
    // current and legacy are the two names the launcher derives from one backend address.
    std::string current = "SkelmontLauncher:" + backend;
    std::string legacy = "SkelmontPortLauncher:" + backend;
    // Covers all four entries, including both hand-over entries, so remaining() can show what
    // survived.
    std::vector<std::string> all = {current, legacy, current + "#selfupdate", legacy + "#selfupdate"};

    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the test keyring: run tests/run-ctest";
        env.erase("SK_LAUNCHER_CRED_TARGET");  // the names derive from the backend address
    }
    void TearDown() override {
        for (const auto& t : all) secret_service_store().remove(t);
    }
    // Lists survivors in the order of all, because the comparison with an expected vector depends
    // on order.
    std::vector<std::string> remaining() {
        std::vector<std::string> out;
        for (const auto& t : all)
            if (secret_service_store().read(t)) out.push_back(t);
        return out;
    }
};

TEST_F(AppKeepSession, TurningItOffDeletesTheRememberedEntries) {
    // before is keep_session in the file, sent is the value saved, and deletes is whether the two
    // remembered entries go. Only before true with sent false deletes them.
    struct Case {
        bool before;
        bool sent;
        bool deletes;
    };
    for (const Case& c : std::vector<Case>{
             {true, false, true}, {false, false, false}, {true, true, false}, {false, true, false}}) {
        // All four entries are rewritten each round, so deletions from one case never carry into
        // the next.
        for (const auto& t : all) ASSERT_TRUE(secret_service_store().write(t, "j@example.test", "rt-" + t));
        write_config(env, {{"backend_url", backend}, {"keep_session", c.before}});
        AppHost host(env);
        EXPECT_EQ(host.value("save_settings", {{"settings", {{"keep_session", c.sent}}}})["keep_session"],
                  c.sent);
        std::vector<std::string> expected = all;
        // After a deletion only the two hand-over entries remain.
        if (c.deletes) expected = {current + "#selfupdate", legacy + "#selfupdate"};
        EXPECT_EQ(remaining(), expected) << c.before << " -> " << c.sent;
    }
}

}  // namespace
}  // namespace sk::test
