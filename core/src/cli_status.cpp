// Headless status command.
#include "cli_commands.hpp"

namespace sk {

CliResult cli_status(CliRun&) { return std::unexpected("comando ainda nao disponivel: status"); }

}  // namespace sk
