// The play worker: one launch attempt (two with the DX11 retry) and the events the page turns into
// its status line and dialogs. busy_flag is given back as soon as each attempt returns, so it is
// never held while the game runs; launch_state tells the close rule what is going on.
#include "app/workers/worker.hpp"

#include <optional>
#include <utility>

#include "app/state/events.hpp"
#include "app/window/window.hpp"
#include "app/workers/dx11_retry.hpp"
#include "core/play/bootcrumb.hpp"
#include "core/play/launch.hpp"
#include "core/play/play.hpp"
#include "core/play/vcruntime.hpp"

namespace sk::app {
namespace {

// What an attempt's events, retry test and diagnosis need, copied under a short lock once the
// attempt has returned.
struct AttemptFacts {
    Path data_dir;
    std::string client_version;
    EarlyExit early_exit;
    std::optional<std::string> dx11_reason;
    std::optional<Path> binaries_dir;
};

// An absent value becomes JSON null, so the page always gets the key.
Json optional_json(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}
Json optional_json(const std::optional<int32_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}

class PlayRun {
  public:
    // app_ is declared before times_, so it is already set when times_ reads through it; times_
    // refers into app_'s options.
    explicit PlayRun(AppPtr app) : app_(std::move(app)), times_(app_->options.times) {}

    void run() {
        emit_text(app_->shell, kEvPlayStage, "starting");
        while (attempt()) retry_ = true;
    }

  private:
    // One attempt; true when the DX11 retry follows.
    bool attempt() {
        App& app = *app_;
        // Set before waiting for the core lock, so a close request in that wait already warns
        // instead of ending.
        app.launch_state.store(LaunchState::Launching);
        const SteadyTime started = times_.clock();
        std::expected<LaunchedGame, std::string> launched = std::unexpected(std::string());
        {
            std::lock_guard lock(app.core_mu);
            // Tells launch_game under the lock whether this attempt is the retry.
            app.core.dx11_retry = retry_;
            launched = launch_game(app.core, LaunchOptions{.limits = times_.handoff});
        }
        // The flag goes back right after launch_game returns, before the facts are copied and long
        // before the game ends.
        release_busy(app);
        AttemptFacts facts = copy_facts();
        return launched ? game_ran(*launched, started, facts)
                        : attempt_failed(launched.error(), started, facts);
    }

    // A second short lock reads what launch_game left in the core.
    AttemptFacts copy_facts() {
        std::lock_guard lock(app_->core_mu);
        const CoreState& core = app_->core;
        return AttemptFacts{core.data_dir, core.last_client_version, core.early_exit, core.dx11_reason,
                            game_binaries_dir(core.config)};
    }

    bool retry_applies(std::optional<int32_t> exit_code, SteadyTime started, const AttemptFacts& facts) {
        // Counted from before the core lock: an attempt started at 0 s whose game ends at 12 s
        // gives 12, inside the 30 s window.
        RetryFacts retry{retry_, exit_code, seconds_between(started, times_.clock()), facts.dx11_reason};
        return dx11_retry_applies(retry, [&] { return check_vc_runtime(facts.binaries_dir); });
    }

    // The retry goes ahead only when no other operation took busy_flag since the attempt gave it back.
    bool start_retry(std::optional<int32_t> exit_code, bool handoff) {
        // Fails when another command took the flag while the game ran; the caller then sends the
        // normal end event instead.
        if (!take_busy(*app_)) return false;
        emit_json(app_->shell, kEvDx11Retry,
                  Json{{"exit_code", optional_json(exit_code)}, {"handoff", handoff}});
        return true;
    }

    bool game_ran(LaunchedGame& game, SteadyTime started, const AttemptFacts& facts) {
        App& app = *app_;
        // While the game runs, a close without force only hides the window.
        app.launch_state.store(LaunchState::Running);
        emit_json(app.shell, kEvPlay,
                  Json{{"dx11", optional_json(facts.dx11_reason)},
                       {"ok", true},
                       {"pid", game.pid},
                       {"retry", retry_}});
        hide_main_window(app);

        const SteadyTime waited = times_.clock();
        std::optional<int32_t> exit_code;
        // A failed wait leaves the exit code absent, so the retry cannot apply and the events
        // carry null.
        if (auto code = game.process.wait()) exit_code = *code;
        // The diagnosis gets the time from the start of this wait, while the retry test measures
        // from the attempt's start.
        const double seconds = seconds_between(waited, times_.clock());
        app.launch_state.store(LaunchState::Idle);
        show_main_window(app);

        const bool again = retry_applies(exit_code, started, facts);
        ExitDiagnosis diag = diagnose_game_exit(facts.data_dir, facts.client_version, exit_code, seconds,
                                                true, facts.dx11_reason, again, facts.binaries_dir);
        // A started retry replaces the game-exit event with the kEvDx11Retry one.
        if (again && start_retry(exit_code, true)) return true;
        emit_json(app.shell, kEvGameExit,
                  Json{{"diag", exit_diagnosis_to_json(diag)},
                       {"dx11", optional_json(facts.dx11_reason)},
                       {"exit_code", optional_json(exit_code)},
                       {"seconds", seconds}});
        return false;
    }

    bool attempt_failed(const std::string& error, SteadyTime started, const AttemptFacts& facts) {
        App& app = *app_;
        app.launch_state.store(LaunchState::Idle);
        show_main_window(app);
        // A failure without an early exit of the game is reported at once, with no diagnosis and
        // no retry test.
        if (!exited_early(facts.early_exit)) {
            emit_json(app.shell, kEvPlay,
                      Json{{"diag", nullptr},
                           {"dx11", optional_json(facts.dx11_reason)},
                           {"error", error},
                           {"ok", false}});
            return false;
        }
        // The game died before taking its code, so its exit code comes from the early-exit record
        // and the diagnosis is told there was no hand-off.
        const std::optional<int32_t> exit_code = facts.early_exit.exit_code;
        const bool again = retry_applies(exit_code, started, facts);
        ExitDiagnosis diag = diagnose_game_exit(facts.data_dir, facts.client_version, exit_code,
                                                seconds_between(started, times_.clock()), false,
                                                facts.dx11_reason, again, facts.binaries_dir);
        if (again && start_retry(exit_code, false)) return true;
        emit_json(app.shell, kEvPlay,
                  Json{{"diag", exit_diagnosis_to_json(diag)},
                       {"dx11", optional_json(facts.dx11_reason)},
                       {"error", error},
                       {"ok", false}});
        return false;
    }

    AppPtr app_;
    const WorkerTimes& times_;
    bool retry_ = false;
};

}  // namespace

WorkerBody play_worker(AppPtr app) {
    // Each call of the body builds a fresh PlayRun, so every run starts with retry_ false.
    return [app = std::move(app)] { PlayRun(app).run(); };
}

}  // namespace sk::app
