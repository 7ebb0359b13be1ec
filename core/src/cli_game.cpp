// Headless update, repair and launch commands.
#include "cli_commands.hpp"

namespace sk {

CliResult cli_update(CliRun&, bool repair) {
    return std::unexpected(repair ? "comando ainda nao disponivel: repair" : "comando ainda nao disponivel: update");
}
CliResult cli_launch(CliRun&) { return std::unexpected("comando ainda nao disponivel: launch"); }

}  // namespace sk
