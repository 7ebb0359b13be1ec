#pragma once
// Commands that may take seconds and run on the blocking pool. Their arguments were checked by the
// table, which also ran the quick refusals (install_confirm refuses while busy_flag is set).
#include <optional>
#include <string>

#include "app/app_state.hpp"

namespace sk::app {

CommandResult login_command(App& app, const std::string& email, const std::string& password, bool keep);
CommandResult gpu_check_command(App& app);
CommandResult vc_check_command(App& app);
// `start`: none when absent or null.
CommandResult pick_folder_command(App& app, const std::optional<std::string>& start);
CommandResult install_check_command(App& app, const std::string& path, const std::string& purpose);
CommandResult install_confirm_command(App& app, const std::string& path, bool existing);

}  // namespace sk::app
