// The game's commands: its status and the page's content from the backend, the update and its
// cancel, play, the self-update, and the two system checks with the runtime installer.
#include "app/commands/bodies.hpp"
#include "app/commands/command_args.hpp"
#include "app/workers/worker.hpp"
#include "core/account/session.hpp"
#include "core/install/running_game.hpp"
#include "core/install/status.hpp"
#include "core/play/gpu.hpp"
#include "core/play/play.hpp"
#include "core/play/vcruntime.hpp"
#include "platform/environment.hpp"

namespace sk::app {

[[nodiscard]] CommandResult status(const AppPtr& app, const Json&) {
    // lock_guard waits for the core lock rather than trying it once, and the status and the
    // running-game check are read under the same hold.
    std::lock_guard lock(app->core_mu);
    auto report = compute_status(app->core);
    if (!report) return std::unexpected(report.error());
    std::optional<uint32_t> pid = running_game_pid(app->core.data_dir);
    return Json{{"game_running", pid ? Json(*pid) : Json(nullptr)},
                {"status", status_report_to_json(*report)}};
}

[[nodiscard]] CommandResult content(const AppPtr& app, const Json&) {
    std::lock_guard lock(app->core_mu);
    // The backend's JSON is handed to the page unchanged; a failed request answers with the API
    // error as text.
    auto doc = api_request(app->core.api, "GET", "/launcher/content", std::nullopt, std::nullopt);
    if (!doc) return std::unexpected(api_error_text(doc.error()));
    return std::move(doc->value);
}

[[nodiscard]] WorkerBody start_update(const AppPtr& app, const Json& args) {
    return update_worker(app, flag_arg(args, "deep"));
}

[[nodiscard]] WorkerBody play(const AppPtr& app, const Json&) {
    return play_worker(app);
}

[[nodiscard]] WorkerBody self_update(const AppPtr& app, const Json&) {
    return self_update_worker(app);
}

[[nodiscard]] bool self_update_switched_off() {
    // Only the exact text `1` switches self-update off; an unset, empty or any other value leaves
    // it on.
    return env_var("SK_LAUNCHER_NO_SELF_UPDATE") == "1";
}

[[nodiscard]] CommandResult cancel_update(const AppPtr& app, const Json&) {
    // Only sets the shared flag and answers null; nothing here waits for an update to stop.
    app->cancel_flag->store(true);
    return nullptr;
}

[[nodiscard]] CommandResult gpu_check(const AppPtr&, const Json&) {
    // Reads no core state, so it takes no core lock.
    return gpu_report_to_json(probe_gpu());
}

[[nodiscard]] CommandResult vc_check(const AppPtr& app, const Json&) {
    std::optional<Path> binaries;
    {
        std::lock_guard lock(app->core_mu);
        // Only the folder lookup needs the core lock; the runtime check runs after the lock is
        // released.
        binaries = game_binaries_dir(app->core.config);
    }
    return vc_status_to_json(check_vc_runtime(binaries));
}

[[nodiscard]] CommandResult vc_install(const AppPtr& app, const Json&) {
    return vc_install_task(*app);
}

}  // namespace sk::app
