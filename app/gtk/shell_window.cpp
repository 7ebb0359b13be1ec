// The window "main": frameless, sized exactly to the page's view and kept in the page's colours,
// with the view and its cover inside; where it is, which monitor it is on, moving it by the page's
// drag areas, and the operations the application asks of it, run in order on the main loop. How a
// new size reaches the screen is in shell_cover.cpp.
#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "app/gtk/shell_impl.hpp"
#include "app/gtk/x11_window.hpp"

namespace sk::app::gtk::detail {

[[nodiscard]] std::expected<void, std::string> GtkShell::build_window() {
    if (auto view = build_view(); !view) return view;

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_widget_set_name(window_, "main");
    gtk_window_set_role(window, "main");
    gtk_window_set_title(window, "Skelmont");
    gtk_window_set_decorated(window, FALSE);
    // Resizable for GTK, fixed for the player: set_size pins the minimum and maximum to the view's
    // size. A window that is not resizable takes its content's natural size instead, and the web
    // view's natural size follows the page's last layout, so such a window never gets smaller.
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = draw_launcher_icon(128)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    // The window's own background is the page's, for whatever GTK draws before the view does.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window#main { background-color: #181c23; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // The view takes the size asked for whatever the window's: a layout neither passes its
    // child's size on to the window nor squeezes the child into its own.
    gtk_widget_set_size_request(GTK_WIDGET(view_), kStartWidth, kStartHeight);
    GtkWidget* layout = gtk_layout_new(nullptr, nullptr);
    gtk_layout_put(GTK_LAYOUT(layout), GTK_WIDGET(view_), 0, 0);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), layout);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), make_cover());
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    gtk_widget_show_all(overlay);
    gtk_widget_hide(cover_);
    apply_size();
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    gtk_widget_realize(window_);
    // The X server fills what it exposes with this colour before GTK draws, until the window's
    // background is a picture of the view.
    GdkWindow* native = gtk_widget_get_window(window_);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(native, &kPageBackground);
    G_GNUC_END_IGNORE_DEPRECATIONS
    x11_forget_contents_on_resize(native);
    has_window_ = true;
    refresh_monitor();
    return {};
}

void GtkShell::on_window(std::function<void(GtkWindow*)> op) {
    post([this, op = std::move(op)] { run_window_op(op); });
}

void GtkShell::run_window_op(const std::function<void(GtkWindow*)>& op) {
    if (!window_) return;
    op(GTK_WINDOW(window_));
    refresh_monitor();
}

[[nodiscard]] std::optional<MonitorInfo> GtkShell::read_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    if (window_ && gtk_widget_get_window(window_))
        monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window_));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return MonitorInfo{area.x * scale, area.y * scale, static_cast<uint32_t>(area.width * scale),
                       static_cast<uint32_t>(area.height * scale), static_cast<double>(scale)};
}

void GtkShell::refresh_monitor() {
    auto now = read_monitor();
    std::lock_guard lock(state_mu_);
    monitor_ = now;
}

[[nodiscard]] std::optional<MonitorInfo> GtkShell::monitor() {
    if (on_main_thread() && has_window_) refresh_monitor();
    std::lock_guard lock(state_mu_);
    return monitor_;
}

[[nodiscard]] std::optional<OuterSize> GtkShell::outer_size() {
    if (!has_window_) return std::nullopt;
    std::lock_guard lock(state_mu_);
    // The window has no frame: its outer size is the size asked last, in physical pixels.
    double scale = monitor_ ? monitor_->scale_factor : 1.0;
    return OuterSize{static_cast<uint32_t>(std::lround(width_ * scale)),
                     static_cast<uint32_t>(std::lround(height_ * scale))};
}

void GtkShell::set_size(double logical_width, double logical_height) {
    if (!std::isfinite(logical_width) || !std::isfinite(logical_height)) return;
    // GTK sizes windows in whole logical pixels.
    auto whole = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 1L, 32767L)); };
    int w = whole(logical_width), h = whole(logical_height);
    {
        std::lock_guard lock(state_mu_);
        width_ = w;
        height_ = h;
    }
    post([this, w, h] {
        if (window_) ask_size(w, h);
    });
}

// The size asked last, for the window and the view in it: exactly the view's size, smaller as
// well as larger.
void GtkShell::apply_size() {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = want_w_;
    hints.min_height = hints.max_height = want_h_;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_widget_set_size_request(GTK_WIDGET(view_), want_w_, want_h_);
    gtk_window_resize(GTK_WINDOW(window_), want_w_, want_h_);
}

// A place for the window, in logical pixels: while the window changes size it waits, to be taken
// together with the new size.
void GtkShell::ask_place(int x, int y) {
    want_pos_ = {x, y};
    if (stage_ != Stage::changing) gtk_window_move(GTK_WINDOW(window_), x, y);
}

void GtkShell::set_position(int32_t physical_x, int32_t physical_y) {
    on_window([this, physical_x, physical_y](GtkWindow*) {
        double scale;
        {
            std::lock_guard lock(state_mu_);
            scale = monitor_ ? monitor_->scale_factor : 1.0;
        }
        ask_place(static_cast<int>(std::floor(physical_x / scale)),
                  static_cast<int>(std::floor(physical_y / scale)));
    });
}

void GtkShell::center() {
    on_window([this](GtkWindow*) {
        auto m = read_monitor();
        if (!m) return;
        int w, h;
        {
            std::lock_guard lock(state_mu_);
            w = static_cast<int>(width_);
            h = static_cast<int>(height_);
        }
        double s = m->scale_factor;
        int ax = static_cast<int>(m->x / s), ay = static_cast<int>(m->y / s);
        int aw = static_cast<int>(m->width / s), ah = static_cast<int>(m->height / s);
        ask_place(ax + std::max(0, (aw - w) / 2), ay + std::max(0, (ah - h) / 2));
    });
}

void GtkShell::focus() {
    on_window([this](GtkWindow* window) {
        // Presenting a hidden window shows it: the way every showing goes.
        if (stage_ == Stage::hidden) show_window();
        guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
        // With the server's time the window manager does not take the request for focus stealing.
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window)); gw && GDK_IS_X11_WINDOW(gw))
            time = gdk_x11_get_server_time(gw);
#endif
        gtk_window_present_with_time(window, time);
    });
}

void GtkShell::start_window_move() {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->handlers_.window_close_requested) shell->handlers_.window_close_requested();
    return TRUE;  // the window stays; the close rule decides what happens
}

gboolean GtkShell::on_configure(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->refresh_monitor();
    const GdkEventConfigure& c = event->configure;
    shell->configured(c.x, c.y, c.width, c.height);
    return FALSE;
}

}  // namespace sk::app::gtk::detail
