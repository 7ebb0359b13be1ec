// The launcher's one entry point: the headless command line, the uninstaller's helper, or the
// desktop window.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gtk/window_module.hpp"
#include "app/startup/startup.hpp"
#include "core/base/text.hpp"
#include "core/cli/cli.hpp"
#include "core/install/uninstall.hpp"
#include "platform/console.hpp"
#include "platform/memory_policy.hpp"

int main(int argc, char** argv) {
    // Read and removed before anything else runs, so nothing this process starts inherits it.
    bool restarted = sk::app::take_restarted_marker();
    bool stdout_usable = sk::prepare_std_streams();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(sk::lossy_utf8(argv[i]));

    for (const auto& a : args) {
        if (a == "--headless") {
            sk::keep_freed_memory_for_reuse();
            auto out = sk::open_console_sink(stdout_usable);
            return sk::run_cli(args, *out);
        }
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--uninstall-helper") {
            // The helper prints nothing: not even a library's warning may reach the uninstaller.
            if (int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null_fd >= 0) {
                ::dup2(null_fd, 1);
                ::dup2(null_fd, 2);
                ::close(null_fd);
            }
            return sk::uninstall_helper(i + 1 < args.size() ? args[i + 1] : std::string());
        }
    }
    // The desktop launcher: its window shows the page carried inside this executable. The window
    // system is loaded only now, so a machine without it fails here like one without a display.
    // The data folder is where the module goes as a file when memory files may not hold code, but
    // only a folder of the player's: it is claimed first.
    sk::app::StartFolder folder = sk::app::claim_start_folder();
    std::optional<std::filesystem::path> module_dir;
    if (!folder.refused) module_dir = folder.data_dir;
    auto shell = sk::app::gtk::load_window_shell({.files = sk::app::gtk::ui_files()}, module_dir);
    if (!shell) {
        std::fprintf(stderr, "erro ao iniciar o launcher: %s\n", shell.error().c_str());
        return 101;
    }
    return sk::app::run_desktop(
        **shell, sk::app::DesktopStart{.args = args, .restarted = restarted, .folder = std::move(folder)});
}
