// The desktop launcher's start-up and application with the real window, showing a small test page
// instead of the launcher's own: the window tests drive it like the launcher itself.
#include <string>
#include <vector>

#include "app/gtk/gtk_shell.hpp"
#include "app/startup/startup.hpp"

namespace sk::app::gtk {
std::span<const EmbeddedFile> app_test_page_files();
}

int main(int argc, char** argv) {
    bool restarted = sk::app::take_restarted_marker();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto shell = sk::app::gtk::make_gtk_shell({.files = sk::app::gtk::app_test_page_files()});
    return sk::app::run_desktop(*shell, sk::app::DesktopStart{.args = args, .restarted = restarted});
}
