// Placeholder bodies until the asynchronous commands are built in.
#include "app/async_commands.hpp"

#include "app/commands.hpp"

namespace sk::app {

CommandResult login_command(App&, const std::string&, const std::string&, bool) {
    return not_available("login");
}
CommandResult gpu_check_command(App&) {
    return not_available("gpu_check");
}
CommandResult vc_check_command(App&) {
    return not_available("vc_check");
}
CommandResult pick_folder_command(App&, const std::optional<std::string>&) {
    return not_available("pick_folder");
}
CommandResult install_check_command(App&, const std::string&, const std::string&) {
    return not_available("install_check");
}
CommandResult install_confirm_command(App&, const std::string&, bool) {
    return not_available("install_confirm");
}

}  // namespace sk::app
