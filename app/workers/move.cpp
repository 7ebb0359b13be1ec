// The folder move's thread: the move itself is the core's; this holds the core lock around it,
// turns its progress into events, and reports the end after the lock and busy_flag are released.
#include "app/workers/worker.hpp"

#include "app/state/events.hpp"
#include "core/install/folder_move.hpp"

namespace sk::app {

WorkerBody move_worker(AppPtr app, std::string path) {
    return [app = std::move(app), path = std::move(path)] {
        std::expected<MoveReport, std::string> outcome;
        Json config;
        {
            std::lock_guard lock(app->core_mu);
            outcome = move_install(app->core, path, [&app](const ProgressEvent& e) {
                (void)emit_json(app->shell, kEvMoveProgress, progress_event_payload(e));
            });
            config = config_to_json(app->core.config);
        }
        release_busy(*app);
        (void)emit_json(app->shell, kEvMoveDone, move_done_payload(outcome, config));
    };
}

}  // namespace sk::app
