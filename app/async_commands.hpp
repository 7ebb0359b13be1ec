#pragma once
// Commands that may take seconds and run on the blocking pool. Their arguments were checked by the
// table, which also ran the quick refusals (install_confirm refuses while busy_flag is set).
#include <optional>
#include <string>

#include "app/app_state.hpp"

namespace sk::app {

[[nodiscard]] CommandResult login_command(App& app, const std::string& email, const std::string& password,
                                          bool keep);
[[nodiscard]] CommandResult gpu_check_command(App& app);
[[nodiscard]] CommandResult vc_check_command(App& app);
// `start`: none when absent or null.
[[nodiscard]] CommandResult pick_folder_command(App& app, const std::optional<std::string>& start);
[[nodiscard]] CommandResult install_check_command(App& app, const std::string& path,
                                                  const std::string& purpose);
[[nodiscard]] CommandResult install_confirm_command(App& app, const std::string& path, bool existing);

}  // namespace sk::app
