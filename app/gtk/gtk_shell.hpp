#pragma once
// The window system for players: GTK 3 with a WebKitGTK view showing the embedded page, an Ayatana
// tray icon and the system's folder picker. One object (shell_impl.hpp) over a file per concern:
// gtk_shell.cpp the main loop, start-up, tray and picker; shell_window.cpp the frameless window;
// shell_cover.cpp the cover until the page has painted; shell_view.cpp the web view, the page's
// scheme and the navigation rules; shell_bridge.cpp commands and events between page and
// application (their format in bridge.hpp, how the page is served in page_files.hpp).
#include <memory>
#include <span>
#include <string>

#include "app/gtk/embedded.hpp"
#include "app/gtk/page_files.hpp"
#include "app/state/shell.hpp"

namespace sk::app::gtk {

struct GtkShellOptions {
    // The files served under "skapp://app/"; the view opens `start_uri` among them.
    std::span<const EmbeddedFile> files;
    std::string start_uri = std::string(kStartPage);
};

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options);

}  // namespace sk::app::gtk
