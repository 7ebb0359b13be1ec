// The self-update's thread: the checks, download, swap and restart are the core's; this holds the
// core lock around them, sends their events, and ends the application once the new launcher runs.
#include "app/workers/worker.hpp"

#include "app/state/events.hpp"
#include "core/selfupdate/selfupdate.hpp"

namespace sk::app {

WorkerBody self_update_worker(AppPtr app) {
    return [app = std::move(app)] {
        SelfUpdateOptions options;
        if (app->options.self_exe) options.exe = *app->options.self_exe;
        options.args = app->options.args;
        std::unique_lock lock(app->core_mu);
        SelfUpdateOutcome outcome = run_self_update(app->core, options, [&app](const Json& payload) {
            (void)emit_json(app->shell, kEvSelfUpdate, payload);
        });
        if (outcome.end == SelfUpdateOutcome::End::restarted) {
            // busy_flag stays set: nothing else starts while the application closes.
            app->shell.exit(0);
            return;
        }
        lock.unlock();
        release_busy(*app);
        if (outcome.end == SelfUpdateOutcome::End::failed)
            (void)emit_json(app->shell, kEvSelfUpdate, self_update_error_payload(outcome.error));
    };
}

}  // namespace sk::app
