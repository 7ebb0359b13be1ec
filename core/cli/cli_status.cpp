// Headless status command.
#include "core/cli/cli_commands.hpp"
#include "core/install/running_game.hpp"
#include "core/install/status.hpp"

namespace sk {

[[nodiscard]] CliResult cli_status(CliRun& run) {
    auto report = compute_status(run.core);
    if (!report) return std::unexpected(report.error());
    auto pid = running_game_pid(run.core.data_dir);
    // game_running holds the process id when one is found and JSON null otherwise; logged_in reads
    // whether the core state holds a session at this moment.
    run.emit(Json{{"event", "status"},
                  {"game_running", pid ? Json(*pid) : Json(nullptr)},
                  {"logged_in", run.core.session.has_value()},
                  {"status", status_report_to_json(*report)}});
    return {};
}

}  // namespace sk
