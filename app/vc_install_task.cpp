// Placeholder until the runtime installer is built in.
#include "app/vc_install_task.hpp"

#include "app/commands.hpp"

namespace sk::app {

CommandResult vc_install_task(App& app) {
    app.busy_flag.store(false);
    return not_available("vc_install");
}

}  // namespace sk::app
