// Headless status command.
#include "cli_commands.hpp"
#include "running_game.hpp"
#include "status.hpp"

namespace sk {

// The status report is computed first. If it fails, nothing is emitted and its error goes up.
// game_running carries the pid, or null when none is found.
CliResult cli_status(CliRun& run) {
    auto report = compute_status(run.core);
    if (!report) return std::unexpected(report.error());
    auto pid = running_game_pid(run.core.data_dir);
    run.emit(Json{{"event", "status"},
                  {"game_running", pid ? Json(*pid) : Json(nullptr)},
                  {"logged_in", run.core.session.has_value()},
                  {"status", status_report_to_json(*report)}});
    return {};
}

}  // namespace sk
