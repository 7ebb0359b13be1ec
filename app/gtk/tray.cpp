#include "app/gtk/tray.hpp"

#include <unistd.h>

#include <initializer_list>
#include <utility>

#include <libayatana-appindicator/app-indicator.h>

#include "platform/local_socket.hpp"

namespace sk::app::gtk {

namespace {

constexpr const char* kIndicatorId = "skelmont-launcher";
constexpr const char* kIconName = "skelmont-launcher";

}  // namespace

GdkPixbuf* draw_launcher_icon(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    // The logo's emblem without its wordmark: a six-sided frame in the accent yellow around a
    // yellow peak with a dark keep. Drawn in the logo's own 124 x 118 units, centred.
    const double unit = size / 124.0;
    cairo_translate(cr, 0, (size - 118 * unit) / 2);
    cairo_scale(cr, unit, unit);
    const auto path = [cr](std::initializer_list<std::pair<double, double>> points) {
        cairo_new_path(cr);
        for (auto [x, y] : points) cairo_line_to(cr, x, y);
        cairo_close_path(cr);
    };
    const auto yellow = [cr] { cairo_set_source_rgb(cr, 1.0, 0xc4 / 255.0, 0.0); };
    const auto dark = [cr] { cairo_set_source_rgb(cr, 0x14 / 255.0, 0x18 / 255.0, 0x1e / 255.0); };
    path({{62, 4}, {114, 32}, {114, 86}, {62, 114}, {10, 86}, {10, 32}});
    cairo_set_source_rgba(cr, 0x14 / 255.0, 0x18 / 255.0, 0x1e / 255.0, 0.9);
    cairo_fill_preserve(cr);
    yellow();
    cairo_set_line_width(cr, 8);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    path({{22, 84}, {46, 50}, {55, 60}, {70, 36}, {102, 84}});
    yellow();
    cairo_fill(cr);
    dark();
    cairo_rectangle(cr, 55, 66, 14, 18);
    for (double x : {55.0, 60.5, 66.0}) cairo_rectangle(cr, x, 62, 3, 4);
    cairo_fill(cr);
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

[[nodiscard]] std::expected<std::unique_ptr<Tray>, std::string> Tray::create(Callbacks callbacks) {
    std::unique_ptr<Tray> tray(new Tray(std::move(callbacks)));

    // The icon file lives in a fresh private folder, removed when the launcher ends.
    auto dir = make_private_dir("skelmont-tray-");
    if (!dir) return std::unexpected("nao foi possivel criar a pasta do icone da bandeja");
    tray->icon_dir_ = *dir;
    tray->icon_path_ = *dir + "/" + kIconName + ".png";
    GdkPixbuf* icon = draw_launcher_icon(64);
    GError* error = nullptr;
    bool saved = icon && gdk_pixbuf_save(icon, tray->icon_path_.c_str(), "png", &error, nullptr);
    if (icon) g_object_unref(icon);
    if (!saved) {
        std::string why = error ? error->message : "sem imagem";
        if (error) g_error_free(error);
        tray->remove_icon_file();
        return std::unexpected("nao foi possivel gravar o icone da bandeja: " + why);
    }

    tray->menu_ = gtk_menu_new();
    g_object_ref_sink(tray->menu_);
    tray->show_item_ = gtk_menu_item_new_with_label("Abrir launcher");
    tray->quit_item_ = gtk_menu_item_new_with_label("Sair");
    for (auto [item, id] : {std::pair{tray->show_item_, "show"}, std::pair{tray->quit_item_, "quit"}}) {
        g_object_set_data(G_OBJECT(item), "sk-item-id", const_cast<char*>(id));
        g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), tray.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item);
        gtk_widget_show(item);
    }

    // The icon is named by its full path, not by a theme name and a theme folder: without a tray
    // host the indicator's stand-in icon walks the theme's search path past its end when a theme
    // folder is set.
    tray->indicator_ =
        app_indicator_new(kIndicatorId, tray->icon_path_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!tray->indicator_) {
        tray->remove_icon_file();
        return std::unexpected("nao foi possivel criar o icone da bandeja");
    }
    g_signal_connect(tray->indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(on_connection_changed), tray.get());
    app_indicator_set_title(tray->indicator_, "Skelmont");
    app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    // A middle click activates "show": hosts do not tell a left click from a right one, both open
    // the menu, so the middle button is the one click that can bring the window back directly.
    app_indicator_set_secondary_activate_target(tray->indicator_, tray->show_item_);
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

Tray::~Tray() {
    if (indicator_) g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
}

void Tray::set_label(std::string_view item_id, std::string_view text) {
    GtkWidget* item = item_id == "show" ? show_item_ : item_id == "quit" ? quit_item_ : nullptr;
    if (!item) return;
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), std::string(text).c_str());
}

void Tray::remove_icon_file() {
    if (!icon_path_.empty()) ::unlink(icon_path_.c_str());
    if (!icon_dir_.empty()) ::rmdir(icon_dir_.c_str());
    icon_path_.clear();
    icon_dir_.clear();
}

void Tray::on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    if (tray->callbacks_.host) tray->callbacks_.host(connected != FALSE);
}

void Tray::on_item_activate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "sk-item-id"));
    if (id && tray->callbacks_.menu) tray->callbacks_.menu(id);
}

}  // namespace sk::app::gtk
