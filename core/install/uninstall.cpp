#include "core/install/uninstall.hpp"

#include <unistd.h>

#include <string>
#include <vector>

#include "core/account/config.hpp"
#include "core/account/data_folder.hpp"
#include "core/account/session.hpp"
#include "core/account/webview_folders.hpp"
#include "core/install/install.hpp"
#include "core/install/install_target.hpp"
#include "core/install/move_record.hpp"
#include "core/install/running_game.hpp"
#include "platform/files.hpp"
#include "platform/held_folder.hpp"

namespace sk {
namespace {

// The shallowest data folder the helper deletes: "/" and three names. Anything nearer the root
// (a home folder, "/tmp", "/var/lib") holds far more than the launcher's files.
constexpr size_t kMinDataDirNames = 3;

size_t name_count(const Path& normalized) {
    size_t n = 0;
    for (const auto& part : normalized.relative_path()) {
        if (!part.empty()) ++n;
    }
    return n;
}

bool is_folder_nofollow(const Path& p) {
    auto info = file_info(p, false);
    return info && info->is_dir;
}

void forget_sessions(const Config& config, CredStore& store) {
    delete_credential(store, selfupdate_credential_target(config.backend_url));
    delete_credential(store, credential_target(config.backend_url));
    if (auto legacy = legacy_credential_target(config.backend_url)) {
        if (auto legacy_handover = legacy_selfupdate_credential_target(config.backend_url))
            delete_credential(store, *legacy_handover);
        delete_credential(store, *legacy);
    }
}

// Takes away the launcher's items from the install folder, and the folder itself only when
// nothing of the player's is left in it.
void remove_install(const Path& configured, const Path& data_dir) {
    auto install = normalize_absolute(configured);
    if (!install) return;
    if (path_is_inside(*install, data_dir) || path_is_inside(data_dir, *install)) return;
    if (!is_folder_nofollow(*install) || !is_game_install(*install)) return;
    bool staging_gone = remove_tree(*install / kStagingDir).has_value();
    bool versions_gone = remove_tree(*install / kVersionsDir).has_value();
    if (!staging_gone || !versions_gone) return;
    (void)remove_file(*install / kCurrentFile);
    (void)remove_empty_dir(*install);
}

// Takes away one of the web view's folders, "<base>/<app id>/webview", then the application's
// folder when nothing else is left in it. Only the player's own entries go and no link is
// followed: the application's folder is held only when it is a folder (never a link) of the
// player's, and "webview" in it goes as the link it is when it is one.
void remove_webview_folder(const Path& webview) {
    const Path app_dir = webview.parent_path();
    auto base = hold_folder(app_dir.parent_path());
    if (!base) return;
    const std::string app_name = app_dir.filename().string();
    auto app = hold_folder_in(base->get(), app_name.c_str());
    if (!app) return;
    const uid_t player = ::geteuid();
    if (auto info = file_info(app->get()); !info || info->uid != player) return;
    const std::string name = webview.filename().string();
    if (auto info = file_info_in(app->get(), name.c_str(), false); info && info->uid == player)
        (void)remove_tree_in(app->get(), name);
    (void)remove_empty_dir_in(base->get(), app_name);
}

int remove_data(CredStore& store) {
    Path found = find_data_dir();
    // Another user's folder, or one behind another user's link, holds nothing of the player's.
    if (!claim_data_dir(found, MissingDataDir::leave)) return kUninstallDataRefused;
    Path settings = config_path(found);
    if (running_game_pid(found)) return kUninstallGameRunning;

    // Judged and deleted in its normalised form, so "/a/b/c/../.." is "/a" and refused.
    auto data_dir = normalize_absolute(found);
    if (!data_dir || name_count(*data_dir) < kMinDataDirNames) return kUninstallDataRefused;

    if (auto info = file_info(settings, true); info && info->is_regular) {
        Config config = load_config(settings);
        // A move cut short after its rename: the game is where the record says.
        (void)finish_interrupted_move(config, found, settings);
        forget_sessions(config, store);
        remove_install(config.install_dir, *data_dir);
    }

    (void)remove_tree(*data_dir);
    std::string parent_name = data_dir->parent_path().filename().string();
    if (parent_name == "Skelmont" || parent_name == "SkelmontPort")
        (void)remove_empty_dir(data_dir->parent_path());
    // The web view's storage (the page's acknowledgement keys) and cache lie outside the data
    // folder; left behind, a new install would inherit them.
    if (auto webview = webview_folders()) {
        remove_webview_folder(webview->storage);
        remove_webview_folder(webview->cache);
    }
    return kUninstallDone;
}

}  // namespace

int uninstall_helper(std::string_view action, CredStore& store) {
    if (action == "game-running")
        return running_game_pid(find_data_dir()) ? kUninstallGameRunning : kUninstallDone;
    if (action == "remove-data") return remove_data(store);
    return kUninstallUnknownAction;
}

bool is_game_install(const Path& folder) {
    if (auto info = file_info(folder / kCurrentFile, false); !info || !info->is_regular) return false;
    return is_folder_nofollow(folder / kVersionsDir);
}

[[nodiscard]] std::optional<Path> normalize_absolute(const Path& path) {
    if (!path.is_absolute()) return std::nullopt;
    std::vector<std::string> kept;
    for (const auto& part : path.relative_path()) {
        std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        kept.push_back(std::move(name));
    }
    Path out("/");
    for (const auto& name : kept) out /= name;
    return out;
}

}  // namespace sk
