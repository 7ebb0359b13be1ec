/*
 * Builds the App from the shell, the core state and the start-up options, and turns the settings
 * and the signed-in session into the JSON the page reads.
 */
#include "app/state/app_state.hpp"

#include <cmath>

#include "core/base/text.hpp"
#include "platform/environment.hpp"

namespace sk::app {

App::App(Shell& shell_ref, CoreState core_state, AppOptions opts)
    : shell(shell_ref),
      options(std::move(opts)),
      core(std::move(core_state)),
      cancel_flag(core.cancel_flag) {}

std::string auto_hook_value() {
    auto value = env_var("SK_LAUNCHER_AUTO");
    // Unset and non-UTF-8 values both give "", so the page always gets a string.
    if (!value || !is_valid_utf8(*value)) return {};
    return *value;
}

Json config_to_json(const Config& config) {
    // The 32-bit scale widened to 64 bits, so a stored 1.1 reads 1.100000023841858.
    double scale = static_cast<double>(config.ui_scale);
    return Json{
        {"auto", auto_hook_value()},
        {"backend_url", config.backend_url},
        {"download_limit_kbps", config.download_limit_kbps},
        {"download_parallel", config.download_parallel},
        {"dx11_mode", config.dx11_mode},
        {"email", config.email},
        {"install_dir", lossy_utf8(config.install_dir.string())},
        {"install_dir_chosen", config.install_dir_chosen},
        {"keep_session", config.keep_session},
        {"language", config.language},
        {"language_chosen", config.language_chosen},
        {"launcher_version", std::string(kLauncherVersion)},
        {"remember_email", config.remember_email},
        {"site_url", config.site_url},
        {"ui_scale", std::isfinite(scale) ? Json(scale) : Json(nullptr)},
    };
}

Json session_to_json(const CoreState& core) {
    // With no session the page gets JSON null, not an empty object.
    if (!core.session) return nullptr;
    const Session& s = *core.session;
    return Json{{"account_id", s.account_id},
                {"display_name", s.display_name},
                {"email", s.email},
                {"level", s.level}};
}

}  // namespace sk::app
