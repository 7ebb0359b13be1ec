#include "core/install/install_lock.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "platform/files.hpp"
#include "platform/instance_lock.hpp"
#include "platform/private_folder.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

// The lock's own folder inside the data folder.
constexpr const char* kDataLockFolder = "locks";

std::string install_busy_text(const Path& install_dir) {
    return fmt::format(
        "Outra execucao do launcher ja esta atualizando, reparando ou movendo a pasta do jogo ({}). Espere "
        "ela terminar e tente de novo.",
        install_dir.string());
}

// "SkelmontInstall-<device>-<inode>.lock", each as 16 hex digits.
std::string lock_name(const FileInfo& folder) {
    return fmt::format("SkelmontInstall-{:016x}-{:016x}.lock", folder.device, folder.inode);
}

// The private folder "locks" of the data folder, made (with the data folder) when missing and closed
// back to 0700 when it is ours.
[[nodiscard]] std::optional<UniqueFd> data_place(const Path& data_dir) {
    if (data_dir.empty() || !make_dirs(data_dir, kPrivateFolderMode)) return std::nullopt;
    auto data = hold_folder(data_dir);
    if (!data) return std::nullopt;
    auto place = open_private_folder_in(data->get(), kDataLockFolder, PrivateFolderUse::ours);
    if (!place) return std::nullopt;
    return std::move(*place);
}

// Whether another run holds the lock file `name` in the folder `place`; when it could be taken it
// is kept in `lock`. A place that keeps no lock holds nobody back.
[[nodiscard]] bool held_elsewhere(int place, const std::string& name, InstallLock& lock) {
    auto locked = try_lock_file(place, name);
    if (!locked) return false;
    if (!*locked) return true;
    lock.locks.push_back(std::move(**locked));
    return false;
}

}  // namespace

[[nodiscard]] std::expected<InstallLock, std::string> lock_install_folder(const Path& install_dir,
                                                                          MissingFolder missing,
                                                                          const Path& data_dir) {
    if (missing == MissingFolder::make) {
        if (auto made = make_dirs(install_dir, kReadableFolderMode); !made)
            return std::unexpected(path_error(install_dir, made.error()));
    }
    auto held = hold_folder(install_dir);
    if (!held) return std::unexpected(path_error(install_dir, held.error()));
    auto info = file_info(held->get());
    if (!info) return std::unexpected(path_error(install_dir, info.error()));
    const std::string name = lock_name(*info);
    InstallLock lock{std::move(*held), {}};

    // The private places of the player's, each taken where it can be had. Two runs of the player
    // share at least one unless they differ in all three: the session's runtime folder (a run from
    // cron or another login has none, or another), "/tmp/skelmont-<uid>" (unless another user took
    // that name first) and the data folder's own.
    std::vector<UniqueFd> places;
    if (auto runtime = private_runtime_dir()) places.push_back(std::move(runtime->fd));
    if (auto tmp = user_tmp_dir()) places.push_back(std::move(tmp->fd));
    if (auto data = data_place(data_dir)) places.push_back(std::move(*data));
    for (const auto& place : places) {
        if (held_elsewhere(place.get(), name, lock)) return std::unexpected(install_busy_text(install_dir));
    }
    // Where no place keeps locks the player still updates, only without the guard.
    return lock;
}

}  // namespace sk
