// The runtime installer task: reads what it needs from the core once, briefly, then downloads,
// verifies and runs the installer without holding any lock, reporting its stages as events.
#include "app/workers/worker.hpp"

#include "app/state/events.hpp"
#include "core/play/play.hpp"
#include "core/runtime/vcinstall.hpp"
#include "platform/files.hpp"

namespace sk::app {

[[nodiscard]] CommandResult vc_install_task(App& app) {
    Path data_dir;
    std::optional<Path> game_dir;
    {
        std::lock_guard lock(app.core_mu);
        data_dir = app.core.data_dir;
        game_dir = game_binaries_dir(app.core.config);
    }
    VcInstallOptions options;
    if (app.options.vc_url) options.url = *app.options.vc_url;
    // A root file that cannot be read adds nothing: the check then refuses, it never passes.
    if (app.options.vc_root) {
        if (auto pem = read_file(*app.options.vc_root, 1u << 20))
            options.extra_roots_pem.push_back(std::move(*pem));
    }
    VcInstallResult result = install_vc_runtime(data_dir, game_dir, options, [&app](std::string_view stage) {
        (void)emit_text(app.shell, kEvVcStage, stage);
    });
    Json value = vc_install_result_to_json(result);
    release_busy(app);
    return value;
}

}  // namespace sk::app
