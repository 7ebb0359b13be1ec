// The window rules through sk-app-host: sizing a view for a monitor, the close rule for every
// launch state and source, the tray, and the wake-up of the first instance by a later one.
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/app_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sk::test {
namespace {

using namespace std::chrono_literals;

Json shell_op(const char* op) {
    return Json{{"shell", op}};
}
// The three shell operations the host emits to bring the window forward; the close warning, the
// tray clicks and the wake-up all expect exactly this order.
const std::vector<Json> kShown = {shell_op("show"), shell_op("unminimize"), shell_op("focus")};

// Each test gets its own temporary folder and launcher environment. settings() writes ui_scale
// into that environment's config, so it has to run before an AppHost is built on env.
struct AppWindow : ::testing::Test {
    TempDir tmp;
    Env env = launcher_env(tmp.path());
    void settings(double ui_scale) { write_config(env, {{"ui_scale", ui_scale}}); }
};

TEST_F(AppWindow, SetViewFitsTheWorkArea) {
    // One set_view call. stored is the ui_scale written as a float, answer is what set_view
    // returns, and w and h are the expected set_size.
    struct Case {
        const char* label;
        std::optional<Json> monitor;  // none: no monitor
        float stored;
        std::string view;
        double answer;
        double w, h;
        std::optional<std::pair<int, int>> position;  // none: the shell's own centring
    };
    // Worked example for "fits": the 1280x853 main view on this 1920x1040 area is placed at x =
    // (1920-1280)/2 = 320 and y = (1040-853)/2 = 93.5, which is expected as 94. The login view on
    // the laptop gives (1366-400)/2 = 483 and (728-630)/2 = 49.
    const Json full_hd = {{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1040}, {"scale", 1}};
    const Json laptop = {{"x", 0}, {"y", 0}, {"w", 1366}, {"h", 728}, {"scale", 1}};
    const std::vector<Case> cases = {
        {"fits: stays 1.0, centred", full_hd, 1.0f, "main", 1.0, 1280, 853, std::pair{320, 94}},
        {"small screen lowers to 0.84", laptop, 1.0f, "main", 0.84, 1280 * 0.84, 853 * 0.84,
         std::pair{146, 6}},
        {"login on the small screen stays", laptop, 1.0f, "login", 1.0, 400, 630, std::pair{483, 49}},
        {"4K at 1.5 lowers 2.0 to 1.63", Json{{"x", 0}, {"y", 0}, {"w", 3840}, {"h", 2100}, {"scale", 1.5}},
         2.0f, "main", 1.63, 1280 * 1.63, 853 * 1.63, std::pair{355, 7}},
        {"second monitor at scale 2", Json{{"x", 1920}, {"y", 0}, {"w", 2560}, {"h", 1400}, {"scale", 2}},
         1.0f, "main", 0.81, 1280 * 0.81, 853 * 0.81, std::pair{2163, 9}},
        {"fit 0.15 keeps the scale, top-left corner",
         Json{{"x", 10}, {"y", 20}, {"w", 200}, {"h", 150}, {"scale", 1}}, 1.0f, "main", 1.0, 1280, 853,
         std::pair{10, 20}},
        {"Login with a capital is main", full_hd, 1.0f, "Login", 1.0, 1280, 853, std::pair{320, 94}},
        {"empty view is main", full_hd, 1.0f, "", 1.0, 1280, 853, std::pair{320, 94}},
        {"the fit never raises 0.9", full_hd, 0.9f, "main", static_cast<double>(0.9f),
         1280 * static_cast<double>(0.9f), 853 * static_cast<double>(0.9f), std::pair{384, 136}},
        {"1.1 widened from its float", Json{{"x", 0}, {"y", 0}, {"w", 3840}, {"h", 2160}, {"scale", 1}}, 1.1f,
         "login", 1.100000023841858, 400 * 1.100000023841858, 630 * 1.100000023841858, std::pair{1700, 734}},
        {"no monitor: stored scale, centred", std::nullopt, 2.0f, "main", 2.0, 2560, 1706, std::nullopt},
    };
    // Every case gets a fresh root and host, so neither the stored scale nor the monitor carries
    // over from an earlier case.
    for (const Case& c : cases) {
        TempDir root;
        Env e = launcher_env(root.path());
        write_config(e, {{"ui_scale", c.stored}});
        AppHost host(e);
        // Tells the host which monitor geometry to report, or that there is none.
        if (c.monitor)
            host.ctl("monitor", *c.monitor);
        else
            host.ctl("no_monitor");
        EXPECT_EQ(host.value("set_view", {{"view", c.view}}), c.answer) << c.label;
        // take_shell compares the whole vector, so the order matters: set_size first, then
        // set_position or center, then show and focus.
        std::vector<Json> expected = {{{"shell", "set_size"}, {"w", c.w}, {"h", c.h}}};
        if (c.position)
            expected.push_back(
                {{"shell", "set_position"}, {"x", c.position->first}, {"y", c.position->second}});
        else
            expected.push_back(shell_op("center"));
        expected.push_back(shell_op("show"));
        expected.push_back(shell_op("focus"));
        EXPECT_EQ(host.take_shell(), expected) << c.label;
    }
}

// With no window, set_view still answers the stored 1.1f widened to double, but it emits no shell
// operation or event at all.
TEST_F(AppWindow, SetViewWithoutWindowOnlyAnswers) {
    settings(1.1);
    AppHost host(env);
    host.ctl("no_window");
    EXPECT_EQ(host.value("set_view", {{"view", "main"}}), 1.100000023841858);
    EXPECT_TRUE(host.take().empty());
}

// The close rule: every source in every launch state.
TEST_F(AppWindow, CloseRule) {
    // exit means the host ends with code 0 after a single shell exit. warn means kShown followed
    // by an sk-close-warn event. hide means only a shell hide.
    enum class Outcome { exit, warn, hide };
    struct Case {
        const char* state;
        const char* source;
        Outcome outcome;
    };
    // In Idle, every source exits except win_tray. In Launching, every source warns except
    // win_exit, which exits, and win_tray, which hides. In Running, only tray_quit and win_exit
    // exit.
    const std::vector<Case> cases = {
        {"Idle", "window_close", Outcome::exit},    {"Idle", "tray_quit", Outcome::exit},
        {"Idle", "win_close", Outcome::exit},       {"Idle", "win_exit", Outcome::exit},
        {"Idle", "win_tray", Outcome::hide},        {"Launching", "window_close", Outcome::warn},
        {"Launching", "tray_quit", Outcome::warn},  {"Launching", "win_close", Outcome::warn},
        {"Launching", "win_exit", Outcome::exit},   {"Launching", "win_tray", Outcome::hide},
        {"Running", "window_close", Outcome::hide}, {"Running", "tray_quit", Outcome::exit},
        {"Running", "win_close", Outcome::hide},    {"Running", "win_exit", Outcome::exit},
        {"Running", "win_tray", Outcome::hide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " / " + c.source);
        TempDir root;
        AppHost host(launcher_env(root.path()));
        host.ctl("set_launch_state", {{"value", c.state}});
        std::string source = c.source;
        // A source arrives in one of three ways: as the window's own close control, as the tray
        // menu's quit entry, or as a host command sent under its own name.
        if (source == "window_close") {
            host.ctl("window_close");
        } else if (source == "tray_quit") {
            host.ctl("tray_menu", {{"id", "quit"}});
        } else {
            host.send(source);
        }
        if (c.outcome == Outcome::exit) {
            EXPECT_EQ(host.wait_exit(), 0);
            EXPECT_EQ(host.take(), std::vector<Json>{(Json{{"shell", "exit"}, {"code", 0}})});
            continue;
        }
        EXPECT_EQ(host.state()["launch_state"], c.state);  // everything before it has run
        std::vector<Json> expected = {shell_op("hide")};
        if (c.outcome == Outcome::warn) {
            expected = kShown;
            expected.push_back({{"event", "sk-close-warn"}, {"payload", Json::object()}});
        }
        EXPECT_EQ(host.take(), expected);
        // A zero timeout only checks that the host is still alive; it does not wait for it.
        EXPECT_FALSE(host.wait_exit(0ms));
    }
}

// Without a tray host, both win_tray and a Running window_close minimize. Once the tray returns,
// win_tray hides. With no window, neither win_tray nor win_minimize produces any output, and each
// still answers null.
TEST_F(AppWindow, HidingWithoutTrayHostMinimizes) {
    AppHost host(env);
    host.ctl("tray_host", {{"present", false}});
    EXPECT_EQ(host.value("win_tray"), nullptr);
    host.ctl("set_launch_state", {{"value", "Running"}});
    host.ctl("window_close");
    host.ctl("tray_host", {{"present", true}});
    EXPECT_EQ(host.value("win_tray"), nullptr);
    EXPECT_EQ(host.take_shell(),
              (std::vector<Json>{shell_op("minimize"), shell_op("minimize"), shell_op("hide")}));
    host.ctl("no_window");
    EXPECT_EQ(host.value("win_tray"), nullptr);
    EXPECT_EQ(host.value("win_minimize"), nullptr);
    EXPECT_TRUE(host.take().empty());
}

TEST_F(AppWindow, TrayClicksAndMenu) {
    struct Case {
        const char* ctl;
        Json fields;
        bool shows;
    };
    const std::vector<Case> cases = {
        {"tray_click", {{"button", "left"}}, true},   {"tray_click", {{"button", "middle"}}, true},
        {"tray_click", {{"button", "right"}}, false}, {"tray_menu", {{"id", "show"}}, true},
        {"tray_menu", {{"id", "other"}}, false},
    };
    AppHost host(env);
    for (const Case& c : cases) {
        host.ctl(c.ctl, c.fields);
        // The state round trip makes the click's shell output arrive before take_shell reads it.
        host.state();
        EXPECT_EQ(host.take_shell(), c.shows ? kShown : std::vector<Json>{})
            << c.ctl << dump_compact(c.fields);
    }
}

// The loop runs twice to show that the guard still wakes the first instance after an earlier wake.
// Each later instance on the same data folder exits 0 without printing anything.
TEST_F(AppWindow, LaterLaunchWakesTheFirstAndExits) {
    AppHost first(env);
    for (int i = 0; i < 2; ++i) {
        AppHost second(env, {}, false);
        EXPECT_EQ(second.wait_exit(), 0);
        EXPECT_TRUE(second.lines().empty());
        // focus is the last operation in kShown, so once it arrives all three are in and
        // take_shell can compare them.
        ASSERT_TRUE(first.wait_line([](const Json& j) { return j == Json{{"shell", "focus"}}; }));
        EXPECT_EQ(first.take_shell(), kShown);
    }
    // Another data folder, even one whose name differs only in letter case, has its own guard and
    // runs beside the first.
    Env other = env;
    other["SK_LAUNCHER_DATA"] = (tmp / "DATA").string();
    AppHost beside(other);
    EXPECT_TRUE(beside.ready());
    // The instance started beside the first must not have woken it.
    EXPECT_TRUE(first.take_shell().empty());
    // The host's own wake line goes through the same guard.
    first.ctl("wake");
    ASSERT_TRUE(first.wait_line([](const Json& j) { return j == Json{{"shell", "focus"}}; }));
    EXPECT_EQ(first.take_shell(), kShown);
}

// The restart variable is only set, with an empty value. While the first instance lives, the
// restarted one neither exits nor prints for 600 ms. After the first's stdin is closed and it
// exits 0, the restarted one reaches ready.
TEST_F(AppWindow, RestartedLaunchWaitsForThePreviousInstance) {
    auto first = std::make_unique<AppHost>(env);
    Env restarted = env;
    restarted["SK_LAUNCHER_RESTARTED"] = "";
    AppHost second(restarted, {}, false);
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(second.wait_exit(0ms));
    EXPECT_TRUE(second.lines().empty());
    first->close_stdin();
    EXPECT_EQ(first->wait_exit(), 0);
    // The next try, within a quarter of a second, finds the guard free.
    EXPECT_TRUE(second.wait_line([](const Json& j) { return j.contains("ready"); }, kPatience))
        << second.raw_output();
}

}  // namespace
}  // namespace sk::test
