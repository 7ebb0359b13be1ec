/*
 * Start-up housekeeping around the launcher's executable: it deletes the files a self-update
 * leaves beside it, and keeps the installer's uninstall entry showing the launcher's version.
 * update_uninstall_entry passes the entry's InstallLocation and the executable's folder through
 * matching normalisation and writes only when they match and the version differs.
 */
#include "app/startup/uninstall_entry.hpp"

#include <unistd.h>

#include "app/state/app_state.hpp"
#include "core/base/text.hpp"
#include "platform/user_registry.hpp"

namespace sk::app {
namespace {

constexpr size_t kMaxRegString = 8192;

}  // namespace

void delete_update_leftovers(const std::filesystem::path& exe) {
    for (const char* suffix : {".old", ".new"}) {
        std::string leftover = exe.string() + suffix;
        (void)::unlink(leftover.c_str());
    }
}

std::string normalize_install_location(std::string_view text) {
    std::string_view s = trim(text);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return unicode_lower(trim_trailing_slashes(s));
}

std::string normalize_exe_folder(const std::filesystem::path& exe) {
    return unicode_lower(trim_trailing_slashes(lossy_utf8(exe.parent_path().string())));
}

bool update_uninstall_entry(const std::filesystem::path& exe, const std::filesystem::path& registry_root) {
    auto key = RegistryKey::open(registry_root, kUninstallKey);
    if (!key) return false;
    auto location = key->read_string("InstallLocation", kMaxRegString);
    if (!location) return false;
    std::string installed = normalize_install_location(lossy_utf8(*location));
    // An empty location never matches, so an entry with blank InstallLocation is left alone.
    if (installed.empty() || installed != normalize_exe_folder(exe)) return false;
    // A DisplayVersion that cannot be read compares unequal, so it is written.
    if (key->read_string("DisplayVersion", kMaxRegString) == kLauncherVersion) return false;
    return key->write_string("DisplayVersion", kLauncherVersion);
}

}  // namespace sk::app
