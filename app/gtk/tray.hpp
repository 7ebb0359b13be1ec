#pragma once
// The tray icon through Ayatana AppIndicator: an icon file written at start-up, a menu with the
// items "show" and "quit", a middle click, and whether a tray host shows the icon. Main thread only.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

typedef struct _AppIndicator AppIndicator;

namespace sk::app::gtk {

class Tray {
  public:
    struct Callbacks {
        std::function<void(std::string_view item_id)> menu;
        // Whether a tray host shows the icon, each time that changes.
        std::function<void(bool present)> host;
    };

    // Builds the icon and its menu; the error text fails the start-up.
    [[nodiscard]] static std::expected<std::unique_ptr<Tray>, std::string> create(Callbacks callbacks);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    void set_label(std::string_view item_id, std::string_view text);
    // Removes the icon file and its folder (the process is about to end).
    void remove_icon_file();

  private:
    explicit Tray(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}
    static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self);
    static void on_item_activate(GtkMenuItem* item, gpointer self);

    Callbacks callbacks_;
    std::string icon_dir_;
    std::string icon_path_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    GtkWidget* show_item_ = nullptr;
    GtkWidget* quit_item_ = nullptr;
};

// The launcher's icon, drawn at `size` pixels (for the tray and the window).
GdkPixbuf* draw_launcher_icon(int size);

}  // namespace sk::app::gtk
