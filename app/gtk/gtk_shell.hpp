#pragma once
// The window system for players: GTK 3 with a WebKitGTK view showing the embedded page, an Ayatana
// tray icon and the system's folder picker.
#include <memory>
#include <span>
#include <string>

#include "app/gtk/embedded.hpp"
#include "app/gtk/page_files.hpp"
#include "app/shell.hpp"

namespace sk::app::gtk {

struct GtkShellOptions {
    // The files served under "skapp://app/"; the view opens `start_uri` among them.
    std::span<const EmbeddedFile> files;
    std::string start_uri = std::string(kStartPage);
};

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options);

}  // namespace sk::app::gtk
