#pragma once
// The runtime installer task, run on the blocking pool once `vc_install` has taken busy_flag. It
// clears busy_flag itself before it answers (the table clears it only when the task throws).
#include "app/app_state.hpp"

namespace sk::app {

[[nodiscard]] CommandResult vc_install_task(App& app);

}  // namespace sk::app
