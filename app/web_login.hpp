#pragma once
// The browser sign-in commands. `web_login_start` runs on the core queue (it waits for the core
// lock to copy the site address) and starts its worker with start_detached; the other two run on
// the main thread and touch only the two sign-in slots of App.
#include <string>

#include "app/app_state.hpp"

namespace sk::app {

[[nodiscard]] CommandResult web_login_start_command(const AppPtr& app);
[[nodiscard]] CommandResult web_login_code_command(App& app, const std::string& code);
[[nodiscard]] CommandResult web_login_cancel_command(App& app);

}  // namespace sk::app
