#pragma once
// What the desktop application needs from a window system: the one window "main", the tray, the
// folder picker, opening an address, events to the page and the main loop. The GTK window
// implements it for players; the JSON-lines host records every call instead, so the application
// is tested without a display.
//
// Threads: every method may be called from any thread. Window and tray operations are carried to
// the main loop in call order and never wait for it; queries answer what the shell knows now.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"

namespace sk::app {

// The monitor the window is on (else the primary one): its work area in physical pixels and its
// scale factor (physical pixels per logical pixel).
struct MonitorInfo {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double scale_factor = 1.0;
};

// The window's outer size in physical pixels.
struct OuterSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

enum class TrayButton { left, middle, right };

// A command's answer: the value, or the rejection text the page sees.
using CommandResult = std::expected<Json, std::string>;
using Reply = std::function<void(CommandResult)>;

// What the shell calls into; all of it on the main loop's thread.
struct ShellHandlers {
    // A page command. `reply` may be called later, from any thread, exactly once.
    std::function<void(std::string name, Json args, Reply reply)> invoke;
    // The window's own close (Alt+F4, the window manager's close); the window stays open.
    std::function<void()> window_close_requested;
    // A tray menu item ("show" or "quit") was activated.
    std::function<void(std::string_view item_id)> tray_menu;
    // A click on the tray icon, reported when the button is released.
    std::function<void(TrayButton button)> tray_click;
};

class Shell {
  public:
    virtual ~Shell() = default;

    // Window "main". False once the window is gone (or was never made).
    virtual bool has_window() = 0;
    [[nodiscard]] virtual std::optional<MonitorInfo> monitor() = 0;
    [[nodiscard]] virtual std::optional<OuterSize> outer_size() = 0;
    virtual void set_size(double logical_width, double logical_height) = 0;
    virtual void set_position(int32_t physical_x, int32_t physical_y) = 0;
    virtual void center() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;

    // Tray: whether a tray host shows our icon now; relabel a menu item ("show" or "quit").
    virtual bool tray_host_present() = 0;
    virtual void set_tray_label(std::string_view item_id, std::string_view text) = 0;

    // Hands an address (http(s) URL or file:// URI) to the desktop's opener; the system error on failure.
    [[nodiscard]] virtual std::expected<void, std::error_code> open_uri(const std::string& uri) = 0;

    // Shows the folder picker modal to the window; `done` gets the chosen path or none (cancelled,
    // or no window). Never a nested loop: `done` runs later, from any thread.
    virtual void pick_folder(std::string title, std::optional<std::string> start,
                             std::function<void(std::optional<std::string>)> done) = 0;

    // Delivers an event to the page with its payload as compact JSON text (so a record keeps its
    // declared key order); false when it could not be sent.
    virtual bool emit(std::string_view event, const std::string& payload_json) = 0;
    // A JSON value would silently convert to text: events go out through the emitters instead.
    bool emit(std::string_view, const Json&) = delete;
    bool emit(std::string_view, const OrderedJson&) = delete;

    // Runs `fn` on the main loop's thread, after what was posted before it.
    virtual void post(std::function<void()> fn) = 0;

    // Ends the application with `code`: stops the loop, flushes, _exit. Never returns when called
    // on the main thread; from another thread it posts the exit and returns.
    virtual void exit(int code) = 0;

    // Runs the main loop: calls `setup` first (a failure ends the run with that text), then
    // dispatches through `handlers` until exit. Answers the text of a start-up failure.
    [[nodiscard]] virtual std::expected<void, std::string> run(
        ShellHandlers handlers, std::function<std::expected<void, std::string>()> setup) = 0;
};

}  // namespace sk::app
