/*
 * Turns the module's embedded bytes into a loaded library and a shell: only the first embedded
 * file is opened, from memory or from the spare folder, then the C-named factory is looked up and
 * its raw result is handed over as a unique_ptr.
 */
#include <dlfcn.h>

#include "app/gtk/window_module.hpp"
#include "platform/memory_library.hpp"

namespace sk::app::gtk {

// The module's bytes, embedded by the build (one file).
std::span<const EmbeddedFile> window_module_files();

std::expected<std::unique_ptr<Shell>, std::string> load_window_shell(
    GtkShellOptions options, const std::optional<std::filesystem::path>& data_dir) {
    auto files = window_module_files();
    if (files.empty()) return std::unexpected(std::string("the window module is missing from this build"));
    LibraryPlace place;
    if (data_dir) place.spare_dir = *data_dir / kWindowModuleFolder;
    auto handle = open_library_from_memory(files.front().bytes, std::string(files.front().name), place);
    if (!handle) return std::unexpected(handle.error());
    auto make = reinterpret_cast<WindowModuleFactory>(::dlsym(*handle, kWindowModuleFactory));
    // dlerror gives the loader's own reason after dlsym fails, prefixed with the symbol's name.
    if (!make) return std::unexpected(std::string(kWindowModuleFactory) + ": " + ::dlerror());
    return std::unique_ptr<Shell>(make(options));
}

}  // namespace sk::app::gtk
