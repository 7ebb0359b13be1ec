#include "core/install/install_lock.hpp"

#include <fmt/format.h>

#include <optional>

#include "platform/files.hpp"
#include "platform/instance_lock.hpp"
#include "platform/private_folder.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

// The lock's own folder inside the data folder, for when the user's runtime folder cannot be had.
constexpr const char* kSpareLockFolder = "locks";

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

// The spare place inside the data folder. `make`: the data folder and the place are made when
// missing and the place closed back to 0700 when it is ours; else only an existing private folder
// counts.
[[nodiscard]] std::optional<UniqueFd> spare_place(const Path& data_dir, bool make) {
    if (data_dir.empty()) return std::nullopt;
    if (make && !make_dirs(data_dir, kPrivateFolderMode)) return std::nullopt;
    auto data = hold_folder(data_dir);
    if (!data) return std::nullopt;
    auto place = open_private_folder_in(data->get(), kSpareLockFolder,
                                        make ? PrivateFolderUse::ours : PrivateFolderUse::as_is);
    if (!place) return std::nullopt;
    return std::move(*place);
}

enum class Got { taken, busy, failed };

// The lock file `name` in the folder `place`, kept in `lock` when taken.
[[nodiscard]] Got lock_in(int place, const std::string& name, InstallLock& lock) {
    auto locked = try_lock_file(place, name);
    if (!locked) return Got::failed;
    if (!*locked) return Got::busy;
    lock.locks.push_back(std::move(**locked));
    return Got::taken;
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

    if (auto runtime = user_runtime_dir()) {
        switch (lock_in(runtime->fd.get(), name, lock)) {
            case Got::busy:
                return std::unexpected(install_busy_text(install_dir));
            case Got::taken:
                // A run that found the runtime folder taken by another user holds the lock in the data
                // folder: while that one runs, this one must not.
                if (auto spare = spare_place(data_dir, false)) {
                    if (lock_in(spare->get(), name, lock) == Got::busy)
                        return std::unexpected(install_busy_text(install_dir));
                }
                return lock;
            case Got::failed:
                break;
        }
    }
    if (auto spare = spare_place(data_dir, true)) {
        if (lock_in(spare->get(), name, lock) == Got::busy)
            return std::unexpected(install_busy_text(install_dir));
    }
    // Where neither place keeps locks (a data folder on a file system without them) the player
    // still updates, only without the guard.
    return lock;
}

}  // namespace sk
