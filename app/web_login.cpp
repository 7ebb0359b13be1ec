// Placeholder until the browser sign-in commands are built in.
#include "app/web_login.hpp"

#include "app/commands.hpp"

namespace sk::app {

CommandResult web_login_start_command(const AppPtr&) {
    return not_available("web_login_start");
}
CommandResult web_login_code_command(App&, const std::string&) {
    return not_available("web_login_code");
}
CommandResult web_login_cancel_command(App&) {
    return not_available("web_login_cancel");
}

}  // namespace sk::app
