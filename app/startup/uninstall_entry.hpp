#pragma once
// Start-up housekeeping around the launcher's own executable: the files a self-update leaves
// beside it, and the version shown by the uninstall entry that the installer wrote.
#include <filesystem>
#include <string>
#include <string_view>

namespace sk::app {

inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Skelmont";

// Deletes "<exe>.old" and "<exe>.new"; failures (missing, busy) are ignored.
void delete_update_leftovers(const std::filesystem::path& exe);

// The installer's InstallLocation, comparable with normalize_exe_folder: white space trimmed,
// double quotes at both ends removed, trailing "/" removed, lower-cased.
std::string normalize_install_location(std::string_view text);
// The executable's folder: trailing "/" removed, lower-cased.
std::string normalize_exe_folder(const std::filesystem::path& exe);

// When the uninstall entry under `registry_root` names this executable's folder, its
// DisplayVersion is rewritten to the launcher's version unless it already is exactly that. The
// entry is never created. Answers whether it was rewritten.
bool update_uninstall_entry(const std::filesystem::path& exe, const std::filesystem::path& registry_root);

}  // namespace sk::app
