// The window's commands: the view's size, the title-bar buttons, the tray's labels, and links the
// page opens in the browser. The window steps themselves are the window rules' (app/window).
#include "app/window/window.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/command_args.hpp"
#include "core/account/weblogin.hpp"

namespace sk::app {
namespace {

// The stored UI scale, widened to 64 bits.
double read_ui_scale(App& app) {
    std::lock_guard lock(app.core_mu);
    return static_cast<double>(app.core.config.ui_scale);
}

}  // namespace

void set_view(const AppPtr& app, const Json& args, Reply reply) {
    double scale = read_ui_scale(*app);
    app->shell.post([app, view = text_arg(args, "view"), scale, reply = std::move(reply)] {
        reply(Json(apply_view(*app, view, scale)));
    });
}

[[nodiscard]] CommandResult tray_labels(const AppPtr& app, const Json& args) {
    std::lock_guard lock(app->tray_items_mu);
    if (app->tray_items) {
        app->shell.set_tray_label(app->tray_items->show_id, text_arg(args, "show"));
        app->shell.set_tray_label(app->tray_items->quit_id, text_arg(args, "quit"));
    }
    return nullptr;
}

[[nodiscard]] CommandResult win_close(const AppPtr& app, const Json&) {
    request_close(*app, false);
    return nullptr;
}

[[nodiscard]] CommandResult win_exit(const AppPtr& app, const Json&) {
    app->shell.exit(0);
    return nullptr;
}

[[nodiscard]] CommandResult win_minimize(const AppPtr& app, const Json&) {
    if (app->shell.has_window()) app->shell.minimize();
    return nullptr;
}

[[nodiscard]] CommandResult win_tray(const AppPtr& app, const Json&) {
    hide_main_window(*app);
    return nullptr;
}

[[nodiscard]] CommandResult open_url(const AppPtr& app, const Json& args) {
    Shell& shell = app->shell;
    auto opened = open_in_browser(text_arg(args, "url"),
                                  [&shell](const std::string& url) { return shell.open_uri(url); });
    if (!opened) return std::unexpected(opened.error());
    return nullptr;
}

}  // namespace sk::app
