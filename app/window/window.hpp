#pragma once
// Layer app/window/ (the window rules): includes its own folder and state/ only. The application's
// layers, lowest first: state, window, workers, commands, gtk, startup (scripts/check-layers).
//
// The window "main" and the tray: sizing and placing the window for a view, showing and hiding it,
// the tray's handlers, the wake-ups of later launches, and the close rule.
#include <expected>
#include <string>
#include <string_view>

#include "app/state/app_state.hpp"

namespace sk::app {

// Design size of a view in logical pixels: "login" 400 x 630, anything else 1280 x 853.
struct ViewSize {
    double width;
    double height;
};
ViewSize view_design_size(std::string_view view);

// The scale a view gets on a monitor: `stored` lowered to the largest hundredth not above the fit
// when it does not fit (a fit of 0.2 or less changes nothing).
double fitted_scale(double stored, ViewSize design, const MonitorInfo& monitor);

// Sizes, places, shows and focuses the window for `view` at the stored `scale`; answers the scale
// used. On the main thread.
double apply_view(App& app, std::string_view view, double scale);

void show_main_window(App& app);
// Hides to the tray; minimizes instead when no tray host shows our icon, so the window stays
// reachable.
void hide_main_window(App& app);

// The close rule, by the launch state: a launch under way shows the window and warns the page; a
// running game hides the window unless `force`; otherwise the application ends with code 0.
void request_close(App& app, bool force);

void on_tray_menu_event(App& app, std::string_view item_id);
void on_tray_icon_event(App& app, TrayButton button);

// The setup step: records the tray's items and starts the wake-up thread when the guard has a FIFO.
[[nodiscard]] std::expected<void, std::string> setup_app(const AppPtr& app);

}  // namespace sk::app
