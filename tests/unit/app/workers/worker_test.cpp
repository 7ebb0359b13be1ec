// The shared rule that starts a worker after its command took busy_flag.
#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/app_state.hpp"
#include "app/workers/worker.hpp"

namespace sk::test {
namespace {

// A shell that does nothing; the rule under test never touches it.
class NullShell : public app::Shell {
  public:
    // Every query answers empty or false and every action does nothing; post runs its function at
    // once on the caller's thread and pick_folder answers none before returning.
    bool has_window() override { return false; }
    std::optional<app::MonitorInfo> monitor() override { return std::nullopt; }
    std::optional<app::OuterSize> outer_size() override { return std::nullopt; }
    void set_size(double, double) override {}
    void set_position(int32_t, int32_t) override {}
    void center() override {}
    void show() override {}
    void hide() override {}
    void minimize() override {}
    void unminimize() override {}
    void focus() override {}
    bool tray_host_present() override { return false; }
    void set_tray_label(std::string_view, std::string_view) override {}
    std::expected<void, std::error_code> open_uri(const std::string&) override { return {}; }
    void pick_folder(std::string, std::optional<std::string>,
                     std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    bool emit(std::string_view, const std::string&) override { return false; }
    void post(std::function<void()> fn) override { fn(); }
    void exit(int) override {}
    std::expected<void, std::string> run(app::ShellHandlers,
                                         std::function<std::expected<void, std::string>()>) override {
        return {};
    }
};

// The fixture stands for the moment after a command took busy_flag, with cancel_flag still raised,
// so each test can see which of the two start_worker clears or keeps.
struct WorkerStart : ::testing::Test {
    NullShell shell;
    app::App app{shell, CoreState{}, {}};
    void SetUp() override {
        app.busy_flag = true;  // as the command took it
        app.cancel_flag->store(true);
    }
};

// The last argument to start_worker is the thread launcher; refuse always fails, so the command
// answers an error wrapping the launcher's text and busy_flag is given back, leaving later
// commands unblocked.
TEST_F(WorkerStart, ThreadThatCannotStartGivesTheFlagBack) {
    auto refuse = [](app::Job) -> std::expected<void, std::string> {
        return std::unexpected("Resource temporarily unavailable (os error 11)");
    };
    auto answer = app::start_worker(
        app, "start_update", [] {}, true, refuse);
    EXPECT_EQ(answer,
              (app::CommandResult(std::unexpected(
                  "nao foi possivel iniciar a tarefa (Resource temporarily unavailable (os error 11))"))));
    EXPECT_FALSE(app.busy_flag);
}

// An empty body stands for a command with no body built in: start_worker answers the not-available
// text naming it, frees busy_flag and leaves cancel_flag as it was, since nothing started.
TEST_F(WorkerStart, BodyNotBuiltInGivesTheFlagBackAndLeavesCancelAlone) {
    EXPECT_EQ(app::start_worker(app, "move_install", {}, true),
              (app::CommandResult(std::unexpected("comando ainda nao disponivel: move_install"))));
    EXPECT_FALSE(app.busy_flag);
    EXPECT_TRUE(app.cancel_flag->load());
}

// With the default launcher the body runs on another thread, whose id the promise carries back.
// The command answers null at once, busy_flag stays held and cancel_flag is lowered.
TEST_F(WorkerStart, StartedBodyRunsOnItsOwnThreadAndKeepsTheFlag) {
    std::promise<std::thread::id> ran;
    auto answer = app::start_worker(
        app, "start_update", [&] { ran.set_value(std::this_thread::get_id()); }, true);
    EXPECT_EQ(answer, app::CommandResult(nullptr));
    EXPECT_TRUE(ran.get_future().get() != std::this_thread::get_id());
    EXPECT_TRUE(app.busy_flag);  // the worker clears it when it ends
    EXPECT_FALSE(app.cancel_flag->load());
}

// The busy rule of each kind of command, with the flag free and taken: the answer the command gets
// at once (none: it goes ahead) and the flag it leaves.
TEST(BusyRule, EachRuleWithTheFlagFreeAndTaken) {
    using app::BusyRule;
    // The two refusal texts: busy for rules that take the flag, wait for the rule that only waits
    // on it.
    const std::string busy = "Ja ha uma operacao em andamento.";
    const std::string wait = "Aguarde a operacao em andamento terminar.";
    struct Case {
        const char* label;
        BusyRule rule;
        bool taken_before;
        std::optional<app::CommandResult> answer;
        bool taken_after;
    };
    // A nullopt answer means the command goes ahead; take_or_null answers null rather than an
    // error when the flag is taken.
    const std::vector<Case> cases = {
        {"none, free", BusyRule::none, false, std::nullopt, false},
        {"none, taken", BusyRule::none, true, std::nullopt, true},
        {"wait, free: never takes it", BusyRule::wait, false, std::nullopt, false},
        {"wait, taken", BusyRule::wait, true, app::CommandResult(std::unexpected(wait)), true},
        {"take, free", BusyRule::take, false, std::nullopt, true},
        {"take, taken", BusyRule::take, true, app::CommandResult(std::unexpected(busy)), true},
        {"take_cancelable, free", BusyRule::take_cancelable, false, std::nullopt, true},
        {"take_cancelable, taken", BusyRule::take_cancelable, true, app::CommandResult(std::unexpected(busy)),
         true},
        {"take_or_null, free", BusyRule::take_or_null, false, std::nullopt, true},
        {"take_or_null, taken", BusyRule::take_or_null, true, app::CommandResult(nullptr), true},
    };
    NullShell shell;
    for (const Case& c : cases) {
        // A new App per case keeps one case's flag from carrying into the next.
        app::App app{shell, CoreState{}, {}};
        app.busy_flag = c.taken_before;
        EXPECT_EQ(app::claim_busy(app, c.rule), c.answer) << c.label;
        EXPECT_EQ(app.busy_flag.load(), c.taken_after) << c.label;
        // takes_busy must agree with the table: true for every rule except none and wait.
        EXPECT_EQ(app::takes_busy(c.rule), c.rule != BusyRule::none && c.rule != BusyRule::wait) << c.label;
    }
}

}  // namespace
}  // namespace sk::test
