// Headless account commands.
#include "cli_commands.hpp"

namespace sk {

// Each answers with an error, so run_cli emits an error event, exits with 1 and skips any later
// command.
CliResult cli_login(CliRun&) { return std::unexpected("comando ainda nao disponivel: login"); }
CliResult cli_restore(CliRun&) { return std::unexpected("comando ainda nao disponivel: restore"); }
CliResult cli_logout(CliRun&) { return std::unexpected("comando ainda nao disponivel: logout"); }

}  // namespace sk
