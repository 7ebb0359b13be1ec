// The GTK shell as the application sees it: the main loop that carries calls from any thread to
// the main one, start-up (GTK, the window, the tray) and the end of the process, the tray's labels
// and the folder picker. The window, its cover, the web view and the page's bridge are in the
// shell_*.cpp files beside this one (shell_impl.hpp).
#include "app/gtk/gtk_shell.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/gtk/shell_impl.hpp"

namespace sk::app::gtk {

namespace detail {

// ---- the main loop ----

void GtkShell::post(std::function<void()> fn) {
    std::lock_guard lock(post_mu_);
    posted_.push_back(std::move(fn));
    if (!drain_scheduled_) {
        drain_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
    }
}

gboolean GtkShell::drain(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(shell->post_mu_);
            if (shell->posted_.empty()) {
                shell->drain_scheduled_ = false;
                return G_SOURCE_REMOVE;
            }
            fn = std::move(shell->posted_.front());
            shell->posted_.pop_front();
        }
        fn();
    }
}

void GtkShell::exit(int code) {
    if (on_main_thread()) end_process(code);
    post([this, code] { end_process(code); });
}

void GtkShell::end_process(int code) {
    // Worker threads may still run: no destructor of ours or of the libraries runs after this.
    if (tray_) tray_->remove_icon_file();
    std::fflush(nullptr);
    ::_exit(code);
}

[[nodiscard]] std::expected<void, std::string> GtkShell::run(
    ShellHandlers handlers, std::function<std::expected<void, std::string>()> setup) {
    main_thread_ = std::this_thread::get_id();
    handlers_ = std::move(handlers);
    // The program name sets the window class and the view's data folders; set before GTK starts.
    g_set_prgname(kAppId);
    g_set_application_name("Skelmont");
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected("nao foi possivel abrir a tela (DISPLAY ou WAYLAND_DISPLAY)");
    gdk_set_program_class(kAppId);  // after GTK's start, which sets it: WM_CLASS = the desktop entry's
    // The page is dark: what GTK draws for it (the folder picker, the list of a choice) is dark too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    if (auto built = build_window(); !built) return built;

    auto tray = Tray::create({.menu =
                                  [this](std::string_view id) {
                                      if (handlers_.tray_menu) handlers_.tray_menu(id);
                                  },
                              .host = [this](bool present) { tray_host_present_ = present; }});
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);

    if (setup) {
        if (auto ready = setup(); !ready) {
            tray_->remove_icon_file();
            return ready;
        }
    }
    webkit_web_view_load_uri(view_, options_.start_uri.c_str());
    gtk_main();
    end_process(0);
}

// ---- tray and picker ----

void GtkShell::set_tray_label(std::string_view item_id, std::string_view text) {
    post([this, id = std::string(item_id), label = std::string(text)] {
        if (tray_) tray_->set_label(id, label);
    });
}

namespace {

struct PickRequest {
    std::function<void(std::optional<std::string>)> done;
};

void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
            if (char* path = g_file_get_path(file)) {
                chosen = path;
                g_free(path);
            }
            g_object_unref(file);
        }
    }
    // The dialog is released after its signal has returned.
    g_idle_add(
        [](gpointer d) -> gboolean {
            g_object_unref(d);
            return G_SOURCE_REMOVE;
        },
        dialog);
    request->done(std::move(chosen));
}

}  // namespace

void GtkShell::pick_folder(std::string title, std::optional<std::string> start,
                           std::function<void(std::optional<std::string>)> done) {
    post([this, title = std::move(title), start = std::move(start), done = std::move(done)]() mutable {
        if (!window_) {
            done(std::nullopt);
            return;
        }
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        if (start && !start->empty()) {
            GFile* folder = g_file_new_for_path(start->c_str());
            gtk_file_chooser_set_current_folder_file(GTK_FILE_CHOOSER(dialog), folder, nullptr);
            g_object_unref(folder);
        }
        g_signal_connect(dialog, "response", G_CALLBACK(on_pick_response), new PickRequest{std::move(done)});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
}

}  // namespace detail

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
    return std::make_unique<detail::GtkShell>(std::move(options));
}

}  // namespace sk::app::gtk
