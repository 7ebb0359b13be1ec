/*
 * Works out the web view's storage and cache folders from the XDG data and cache variables. Each
 * falls back to a folder under the home folder when its variable is not an absolute path.
 */
#include "core/account/webview_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <string>

#include "platform/environment.hpp"

namespace sk {
namespace {

std::optional<Path> absolute_var(const char* name) {
    // An empty or relative value counts as unset.
    if (auto v = env_var(name); v && !v->empty() && v->front() == '/') return Path(*v);
    return std::nullopt;
}

std::optional<Path> home_folder() {
    if (auto home = absolute_var("HOME")) return home;
    // The account's home folder is used only when HOME is unusable, and only if it is absolute.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return Path(pw->pw_dir);
    return std::nullopt;
}

// `variable` when it is set to an absolute path, else `fallback` under the home folder.
std::optional<Path> base_folder(const char* variable, const Path& fallback) {
    if (auto set = absolute_var(variable)) return set;
    if (auto home = home_folder()) return *home / fallback;
    return std::nullopt;
}

}  // namespace

[[nodiscard]] std::optional<WebViewFolders> webview_folders() {
    auto data = base_folder("XDG_DATA_HOME", Path(".local") / "share");
    auto cache = base_folder("XDG_CACHE_HOME", ".cache");
    // Both folders need a base, so one missing base gives none for both.
    if (!data || !cache) return std::nullopt;
    return WebViewFolders{*data / kDesktopAppId / kWebViewFolderName,
                          *cache / kDesktopAppId / kWebViewFolderName};
}

}  // namespace sk
