#pragma once
// The window system as a shared object carried inside the launcher: only the desktop face loads it,
// and with it GTK, WebKitGTK and the tray library, so the headless face and the uninstaller's
// helper start with the core's libraries alone while the launcher stays one file.
//
// The module holds the GTK shell and everything it calls, and exports one factory; the two sides
// share only the `Shell` interface and the options, and the C++ runtime both load from the system.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/gtk/gtk_shell.hpp"

namespace sk::app::gtk {

// The module's one exported function: make_gtk_shell behind a C name, the caller owning the shell.
inline constexpr const char* kWindowModuleFactory = "sk_window_module_make_shell";
using WindowModuleFactory = Shell* (*)(const GtkShellOptions& options);

// Where memory files may not hold code, the module is loaded from a copy in this private folder of
// the data folder instead (checked against the bytes built in before it is loaded).
inline constexpr const char* kWindowModuleFolder = "lib";

// Loads the module from the bytes built into this executable and makes the GTK shell. Fails with
// the loader's text when the toolkit's libraries are missing, or with both reasons when neither a
// memory file nor the copy under `data_dir` can hold the module's code. Without `data_dir` (a
// data folder that is not the player's) only a memory file is tried.
[[nodiscard]] std::expected<std::unique_ptr<Shell>, std::string> load_window_shell(
    GtkShellOptions options, const std::optional<std::filesystem::path>& data_dir);

}  // namespace sk::app::gtk
