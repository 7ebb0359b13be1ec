#pragma once
// Where the desktop window's web view keeps what the page stores (its acknowledgement keys, the
// view's own records) and its cache. Outside the data folder, in the user's XDG folders under the
// application's id: the window puts them there and the uninstaller takes them away, both from
// this one answer.
#include <filesystem>
#include <optional>
#include <string_view>

namespace sk {

using Path = std::filesystem::path;

// The desktop application's id: the window's class and program name, and the name of its folder
// in the user's data and cache folders.
inline constexpr std::string_view kDesktopAppId = "local.skelmont.launcher";
// The web view's folder inside each application folder.
inline constexpr std::string_view kWebViewFolderName = "webview";

struct WebViewFolders {
    Path storage;  // $XDG_DATA_HOME (else ~/.local/share)/local.skelmont.launcher/webview
    Path cache;    // $XDG_CACHE_HOME (else ~/.cache)/local.skelmont.launcher/webview
};

// Both folders, from this process's environment: an XDG variable counts only as an absolute
// path, as the base-directory rules say; the home is $HOME, else the account's home folder. None
// when there is no home at all.
[[nodiscard]] std::optional<WebViewFolders> webview_folders();

}  // namespace sk
