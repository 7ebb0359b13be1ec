/*
 * Sizes and places the main window for a view, shows, hides and closes it by the launch state,
 * answers the tray, and starts the thread that reacts to later launches' wake-ups. apply_view
 * takes the view's design size, lowers the stored scale through fitted_scale when a monitor is
 * known, then centers the window's outer frame on that monitor or leaves centering to the shell.
 * request_close reads launch_state, which the play worker keeps, so a close during a launch warns
 * instead of ending. The wake-up thread never touches the window itself; it posts show_main_window
 * to the shell.
 */
#include "app/window/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/state/events.hpp"
#include "platform/instance_lock.hpp"

namespace sk::app {
namespace {

// Halves away from zero; a value that is not a number gives 0; out of range saturates.
int32_t round_to_i32(double v) {
    // NaN is caught first because every comparison with it is false and casting it to an integer
    // is undefined.
    if (std::isnan(v)) return 0;
    double r = std::round(v);
    // The limits are compared as doubles after rounding, so 3e9 or +infinity gives INT32_MAX and
    // -3e9 gives INT32_MIN.
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

// Waits for wake-ups of later launches and brings the window forward for each; ends when the FIFO
// fails.
void wake_listener(AppPtr app, int fd) {
    while (wait_wake_fifo(fd)) {
        app->shell.post([app] { show_main_window(*app); });
    }
}

}  // namespace

ViewSize view_design_size(std::string_view view) {
    if (view == "login") return {400, 630};
    return {1280, 853};
}

double fitted_scale(double stored, ViewSize design, const MonitorInfo& monitor) {
    // Example: a 1920 x 1080 monitor at factor 1 with the main view gives (1920-8)/1280 = 1.494
    // and (1080-8)/853 = 1.257, so the fit is 1.257 and a stored 1.5 becomes floor(125.7)/100 =
    // 1.25.
    double by_width = (monitor.width / monitor.scale_factor - 8) / design.width;
    double by_height = (monitor.height / monitor.scale_factor - 8) / design.height;
    double fit = std::fmin(by_width, by_height);  // one that is not a number gives way to the other
    // The scale is only ever lowered: a stored value at or below the fit, or any fit of 0.2 or
    // less, comes back unchanged.
    if (fit > 0.2 && stored > fit) return std::floor(fit * 100) / 100;
    return stored;
}

double apply_view(App& app, std::string_view view, double scale) {
    Shell& shell = app.shell;
    ViewSize design = view_design_size(view);
    if (!shell.has_window()) return scale;
    std::optional<MonitorInfo> monitor = shell.monitor();
    if (monitor) scale = fitted_scale(scale, design, *monitor);
    shell.set_size(design.width * scale, design.height * scale);
    // The outer size is read after set_size, so the centering uses the new frame.
    std::optional<OuterSize> outer = monitor ? shell.outer_size() : std::nullopt;
    if (monitor && outer) {
        // The max keeps a window larger than the monitor at the monitor's left or top edge.
        double x = monitor->x + std::max(0.0, (static_cast<double>(monitor->width) - outer->width) * 0.5);
        double y = monitor->y + std::max(0.0, (static_cast<double>(monitor->height) - outer->height) * 0.5);
        shell.set_position(round_to_i32(x), round_to_i32(y));
    } else {
        shell.center();
    }
    shell.show();
    shell.focus();
    return scale;
}

void show_main_window(App& app) {
    if (!app.shell.has_window()) return;
    app.shell.show();
    app.shell.unminimize();
    app.shell.focus();
}

void hide_main_window(App& app) {
    if (!app.shell.has_window()) return;
    if (app.shell.tray_host_present()) {
        app.shell.hide();
    } else {
        app.shell.minimize();
    }
}

void request_close(App& app, bool force) {
    switch (app.launch_state.load()) {
        case LaunchState::Launching:
            show_main_window(app);
            emit_empty(app.shell, kEvCloseWarn);
            return;
        case LaunchState::Running:
            if (!force) {
                hide_main_window(app);
                return;
            }
            break;
        case LaunchState::Idle:
            break;
    }
    app.shell.exit(0);
}

void on_tray_menu_event(App& app, std::string_view item_id) {
    if (item_id == "show") {
        show_main_window(app);
    } else if (item_id == "quit") {
        // Quit from the tray forces, so a running game does not stop it; a launch under way still
        // only warns.
        request_close(app, true);
    }
}

void on_tray_icon_event(App& app, TrayButton button) {
    // The tray host may not tell a left click from a middle one; neither opens the menu.
    if (button == TrayButton::left || button == TrayButton::middle) show_main_window(app);
}

[[nodiscard]] std::expected<void, std::string> setup_app(const AppPtr& app) {
    {
        std::lock_guard lock(app->tray_items_mu);
        app->tray_items = TrayItems{};
    }
    if (app->guard.show_event) {
        int fd = app->guard.show_event->get();
        // A thread that cannot start fails the whole setup step with start_failure's text.
        if (auto started = start_detached([app, fd] { wake_listener(app, fd); }); !started)
            return std::unexpected(start_failure(started.error()));
    }
    return {};
}

}  // namespace sk::app
