// The play worker through sk-app-host, with sk-demo-game as the game: the events of every way a
// launch can end, the window hidden while the game runs, the launch state the close rule sees, and
// the DX11 retry on a clock that stands still until the test moves it (so a game ran exactly as
// long as the test says, however slow the machine).
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/files.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sk::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEmail = "demo@skelmont.test";
constexpr const char* kPassword = "demo-password";
const std::string kTimeOut =
    "O jogo abriu, mas nao pegou o codigo de abertura a tempo. Feche o jogo e tente de novo.";

// The last event of a play: the game's exit, or a failure (a retry goes on after its sk-play).
bool ends_play(const Json& l) {
    return is_event(l, "sk-game-exit") || (is_event(l, "sk-play") && l["payload"]["ok"] == false);
}

std::vector<Json> events_of(const std::vector<Json>& lines) {
    std::vector<Json> out;
    for (const auto& l : lines)
        if (l.contains("event")) out.push_back(l);
    return out;
}

// Events and the window's show and hide steps, in order.
std::vector<std::string> names_of(const std::vector<Json>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l.contains("event")) out.push_back(l["event"]);
        if (l.contains("shell") && (l["shell"] == "show" || l["shell"] == "hide")) out.push_back(l["shell"]);
    }
    return out;
}

struct RetryCase {
    const char* label;
    Env game;
    Json config;
    // How long the game runs after taking its code, on the workers' clock; none: it ends on its
    // own before taking the code.
    std::optional<std::chrono::milliseconds> runs;
    std::vector<std::string> events;  // of the whole play, in order
    std::vector<bool> retried;        // retried_dx11 of the exit records, oldest first
};

class AppPlay : public ::testing::Test {
  protected:
    void SetUp() override {
        // No graphics adapter: the probe answers "unknown", which never chooses DX11 by itself.
        env["VK_DRIVER_FILES"] = (tmp / "no-driver.json").string();
        env["VK_ICD_FILENAMES"] = (tmp / "no-driver.json").string();
        env["SK_DEMO_CODE_FILE"] = (tmp / "code.txt").string();
    }

    void configure(const Json& extra = Json::object()) {
        Json config{{"backend_url", sb.url()},
                    {"site_url", sb.url()},
                    {"game",
                     {{"use_installed_build", false},
                      {"exe", SK_DEMO_GAME_BIN},
                      {"args", Json::array()},
                      {"client_version", "1.0.0"}}}};
        config.update(extra);
        write_config(env, config);
    }

    // A signed-in host; `game` selects the stand-in game's behaviour.
    std::unique_ptr<AppHost> start(const Env& game = {}) {
        Env e = env;
        for (const auto& [k, v] : game) e[k] = v;
        auto host = std::make_unique<AppHost>(e);
        EXPECT_EQ(
            host->value("login", {{"email", kEmail}, {"password", kPassword}, {"keep", false}})["email"],
            kEmail);
        host->take();
        return host;
    }

    // Sends play and answers every line until the play ended (events and window steps, in order).
    std::vector<Json> play(AppHost& host, std::chrono::milliseconds timeout = 30s) {
        EXPECT_EQ(host.value("play"), nullptr);
        EXPECT_TRUE(host.wait_line(ends_play, timeout)) << host.raw_output();
        return host.take();
    }

    std::vector<Json> exit_records() {
        auto text = read_file(tmp / "data" / "game_exits.json");
        if (!text) return {};
        auto j = parse_json(*text);
        return j ? j->get<std::vector<Json>>() : std::vector<Json>{};
    }

    // One play on the stepped clock: the game ends (with the case's code) once the test has moved
    // the clock by the case's run time.
    void check_retry(const RetryCase& c) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(tmp / "data" / "game_exits.json");
        const Path game_may_end = tmp / "game-may-end";
        std::filesystem::remove(game_may_end);
        configure(c.config);
        Env game = c.game;
        game["SK_APP_HOST_STEPPED_CLOCK"] = "1";
        if (c.runs) game["SK_DEMO_EXIT_WHEN_FILE"] = game_may_end.string();
        auto host = start(game);
        EXPECT_EQ(host->value("play"), nullptr);
        if (c.runs) {
            ASSERT_TRUE(host->wait_line([](const Json& l) { return is_event(l, "sk-play"); }, kPatience))
                << host->raw_output();
            host->advance_clock(*c.runs);
            ASSERT_TRUE(write_file(game_may_end, "", false));
        }
        ASSERT_TRUE(host->wait_line(ends_play, kPatience)) << host->raw_output();
        auto events = events_of(host->take());
        std::vector<std::string> names;
        for (const auto& e : events) names.push_back(e["event"]);
        EXPECT_EQ(names, c.events) << host->raw_output();
        std::vector<bool> retried;
        for (const auto& r : exit_records()) retried.push_back(r["retried_dx11"]);
        EXPECT_EQ(retried, c.retried);

        bool second = false;  // after the retry started
        for (size_t i = 0; i < events.size(); ++i) {
            const Json& p = events[i]["payload"];
            if (names[i] == "sk-dx11-retry") {
                EXPECT_EQ(p, (Json{{"exit_code", 3}, {"handoff", names[i - 1] == "sk-play"}}));
                second = true;
            }
            Json dx11 = second                           ? Json("retry")
                        : c.config.contains("dx11_mode") ? Json("setting")
                                                         : Json(nullptr);
            if (names[i] == "sk-play" || names[i] == "sk-game-exit") {
                EXPECT_EQ(p["dx11"], dx11) << i;
            }
            if (names[i] == "sk-play" && p["ok"] == true) {
                EXPECT_EQ(p["retry"], second);
            }
        }
        EXPECT_EQ(host->state(), (Json{{"busy", false}, {"cancel", false}, {"launch_state", "Idle"}}));
    }

    TempDir tmp;
    Sandbox sb;
    Env env = launcher_env(tmp.path());
};

TEST_F(AppPlay, ASuccessfulPlayHidesTheWindowWhileTheGameRuns) {
    configure();
    // The backend holds the code until the test lets it go, so the attempt is seen while it
    // waits; the game runs until the test lets it end.
    const Path code_may_go = tmp / "code-may-go", game_may_end = tmp / "game-may-end";
    sb.script(Json{{"method", "POST"},
                   {"path", "/api/v1/launcher/launch-code"},
                   {"pass", true},
                   {"wait_for_file", code_may_go.string()},
                   {"times", 1}});
    auto host = start({{"SK_DEMO_EXIT_AFTER_MS", "1500"},
                       {"SK_DEMO_EXIT_WHEN_FILE", game_may_end.string()},
                       {"SK_DEMO_EXIT_CODE", "0"}});
    EXPECT_EQ(host->value("play"), nullptr);

    // Launching: the close rule shows the window and warns the page.
    Json state;
    EXPECT_TRUE(wait_until([&] { return (state = host->state())["launch_state"] == "Launching"; })) << state;
    EXPECT_EQ(host->state(), (Json{{"busy", true}, {"cancel", false}, {"launch_state", "Launching"}}));
    host->ctl("window_close");
    ASSERT_TRUE(host->wait_line([](const Json& l) { return is_event(l, "sk-close-warn"); }));
    ASSERT_TRUE(write_file(code_may_go, "", false));

    // Running: busy_flag is free again while the game runs, and the close rule hides the window.
    ASSERT_TRUE(host->wait_line([](const Json& l) { return is_event(l, "sk-play"); }));
    EXPECT_EQ(host->state(), (Json{{"busy", false}, {"cancel", false}, {"launch_state", "Running"}}));
    host->ctl("window_close");
    auto hides = [&] {
        auto seen = host->lines();
        return std::count(seen.begin(), seen.end(), Json{{"shell", "hide"}});
    };
    EXPECT_TRUE(wait_until([&] { return hides() == 2; })) << host->raw_output();
    ASSERT_TRUE(write_file(game_may_end, "", false));
    ASSERT_TRUE(host->wait_line(ends_play, kPatience));
    auto lines = host->take();
    EXPECT_EQ(names_of(lines), (std::vector<std::string>{"sk-play-stage", "show", "sk-close-warn", "sk-play",
                                                         "hide", "hide", "show", "sk-game-exit"}))
        << host->raw_output();

    auto events = events_of(lines);
    EXPECT_EQ(events[0]["payload"], "starting");
    std::string code = read_file(tmp / "code.txt").value_or("");
    Json play = events[2]["payload"];
    EXPECT_EQ(play, (Json{{"dx11", nullptr}, {"ok", true}, {"pid", play["pid"]}, {"retry", false}}));
    EXPECT_TRUE(play["pid"].is_number_unsigned());
    EXPECT_FALSE(code.empty()) << "the game took its code";
    Json exit = events[3]["payload"];
    EXPECT_EQ(exit["exit_code"], 0);
    EXPECT_EQ(exit["dx11"], nullptr);
    EXPECT_GE(exit["seconds"].get<double>(), 1.4);
    EXPECT_EQ(exit["diag"]["handoff"], true);
    EXPECT_EQ(exit["diag"]["exit_code"], 0);

    // Idle: the close rule ends the application.
    EXPECT_EQ(host->state()["launch_state"], "Idle");
    host->ctl("window_close");
    EXPECT_EQ(host->wait_exit(), 0);
}

TEST_F(AppPlay, FailuresReportTheirTextWithTheDiagnosisOnlyForAnEarlyExit) {
    configure();
    struct Case {
        const char* label;
        Env game;
        std::string error;
        bool diag;
    } cases[] = {
        {"early exit",
         {{"SK_DEMO_MODE", "no-connect"}, {"SK_DEMO_EXIT_CODE", "5"}},
         "O jogo fechou antes de pegar o codigo de abertura (exit code: 5).",
         true},
        {"refused code", {}, "Conta suspensa.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.diag)
            sb.script(Json{{"method", "POST"},
                           {"path", "/api/v1/launcher/launch-code"},
                           {"status", 403},
                           {"body", R"({"error":{"code":"banned","message":"Conta suspensa."}})"},
                           {"times", 1}});
        auto host = start(c.game);
        auto lines = play(*host);
        EXPECT_EQ(names_of(lines), (std::vector<std::string>{"sk-play-stage", "show", "sk-play"}));
        Json failed = events_of(lines).back()["payload"];
        EXPECT_EQ(failed["ok"], false);
        EXPECT_EQ(failed["error"], c.error);
        EXPECT_EQ(failed["dx11"], nullptr);
        if (c.diag) {
            EXPECT_EQ(failed["diag"]["handoff"], false);
            EXPECT_EQ(failed["diag"]["exit_code"], 5);
            ASSERT_EQ(exit_records().size(), 1u);
        } else {
            EXPECT_EQ(failed["diag"], nullptr);
        }
        EXPECT_EQ(host->state(), (Json{{"busy", false}, {"cancel", false}, {"launch_state", "Idle"}}));
    }
}

TEST_F(AppPlay, ASecondPlayWhileOneRunsIsRefused) {
    configure();
    // The game runs until the second play has been refused.
    const Path game_may_end = tmp / "game-may-end";
    auto host = start({{"SK_DEMO_EXIT_WHEN_FILE", game_may_end.string()}});
    EXPECT_EQ(host->value("play"), nullptr);
    EXPECT_EQ(host->error("play"), "Ja ha uma operacao em andamento.");
    ASSERT_TRUE(write_file(game_may_end, "", false));
    ASSERT_TRUE(host->wait_line(ends_play));
    auto events = events_of(host->take());
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(AppPlay, Dx11RetryAfterAnEarlyCode3OnTheFirstAttempt) {
    const RetryCase cases[] = {
        {"exit 3 ten seconds after the start, after the hand-off",
         {{"SK_DEMO_EXIT_CODE", "3"}},
         Json::object(),
         10s,
         {"sk-play-stage", "sk-play", "sk-dx11-retry", "sk-play", "sk-game-exit"},
         {true, false}},
        {"exit 3 thirty seconds after the start",
         {{"SK_DEMO_EXIT_CODE", "3"}},
         Json::object(),
         30s,
         {"sk-play-stage", "sk-play", "sk-dx11-retry", "sk-play", "sk-game-exit"},
         {true, false}},
        {"exit 3 before taking the code",
         {{"SK_DEMO_MODE", "no-connect"}, {"SK_DEMO_EXIT_CODE", "3"}},
         Json::object(),
         std::nullopt,
         {"sk-play-stage", "sk-dx11-retry", "sk-play"},
         {true, false}},
    };
    for (const auto& c : cases) check_retry(c);
}

TEST_F(AppPlay, NoDx11RetryTooLateWithDx11AlreadyOrWithoutTheRuntime) {
    std::filesystem::create_directories(tmp / "prefix" / "drive_c" / "windows" / "system32");
    const RetryCase cases[] = {
        {"exit 3 after 31 s",
         {{"SK_DEMO_EXIT_CODE", "3"}},
         Json::object(),
         31s,
         {"sk-play-stage", "sk-play", "sk-game-exit"},
         {false}},
        {"exit 3 with the DX11 setting on",
         {{"SK_DEMO_EXIT_CODE", "3"}},
         Json{{"dx11_mode", true}},
         10s,
         {"sk-play-stage", "sk-play", "sk-game-exit"},
         {false}},
        {"exit 3 with the runtime missing",
         {{"SK_DEMO_EXIT_CODE", "3"}, {"WINEPREFIX", (tmp / "prefix").string()}},
         Json::object(),
         10s,
         {"sk-play-stage", "sk-play", "sk-game-exit"},
         {false}},
    };
    for (const auto& c : cases) check_retry(c);
}

TEST_F(AppPlay, NoRetryWhenAnotherOperationTookTheBusyFlag) {
    configure();
    // The game ends with code 3 ten seconds after its start, once the other operation holds busy_flag.
    const Path game_may_end = tmp / "game-may-end";
    auto host = start({{"SK_DEMO_EXIT_CODE", "3"},
                       {"SK_DEMO_EXIT_WHEN_FILE", game_may_end.string()},
                       {"SK_APP_HOST_STEPPED_CLOCK", "1"}});
    EXPECT_EQ(host->value("play"), nullptr);
    ASSERT_TRUE(host->wait_line([](const Json& l) { return is_event(l, "sk-play"); }, kPatience));
    host->ctl("set_busy", {{"value", true}});  // an operation started while the game runs
    host->advance_clock(10s);                  // taken after the line before it
    ASSERT_TRUE(write_file(game_may_end, "", false));
    ASSERT_TRUE(host->wait_line(ends_play, kPatience));
    auto events = events_of(host->take());
    ASSERT_EQ(events.size(), 3u) << host->raw_output();
    EXPECT_EQ(events[2]["event"], "sk-game-exit");
    EXPECT_EQ(events[2]["payload"]["exit_code"], 3);
    auto records = exit_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["retried_dx11"], true) << "the record keeps what the retry test decided";
    EXPECT_EQ(host->state()["busy"], true) << "the other operation keeps its flag";
}

TEST_F(AppPlay, AHandOffTimeOutLeavesTheGameRunningUntilItEnds) {
    configure();
    env["SK_APP_HOST_HANDOFF_MS"] = "700";
    const Path game_may_end = tmp / "game-may-end";
    auto host = start({{"SK_DEMO_MODE", "no-connect"}, {"SK_DEMO_EXIT_WHEN_FILE", game_may_end.string()}});
    auto events = events_of(play(*host));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["payload"],
              (Json{{"diag", nullptr}, {"dx11", nullptr}, {"error", kTimeOut}, {"ok", false}}));
    EXPECT_EQ(host->state(), (Json{{"busy", false}, {"cancel", false}, {"launch_state", "Idle"}}));

    // The game still runs: a second play is refused by the running check.
    Json running = host->value("status")["game_running"];
    ASSERT_TRUE(running.is_number_unsigned()) << running;
    auto again = events_of(play(*host));
    EXPECT_EQ(again.back()["payload"]["error"],
              "O jogo ja esta aberto (processo " + std::to_string(running.get<uint64_t>()) + ").");

    // Once it ended it is reaped, and the next play starts a new game.
    ASSERT_TRUE(write_file(game_may_end, "", false));
    Json status;
    EXPECT_TRUE(wait_until([&] { return (status = host->value("status"))["game_running"].is_null(); }))
        << status;
    EXPECT_EQ(host->value("status")["game_running"], nullptr);
    std::filesystem::remove(game_may_end);
    auto third = events_of(play(*host));
    EXPECT_EQ(third.back()["payload"]["error"], kTimeOut);
    ASSERT_TRUE(write_file(game_may_end, "", false));
}

}  // namespace
}  // namespace sk::test
