#include "core/install/install_lock.hpp"

#include <fmt/format.h>

#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

std::string install_busy_text(const Path& install_dir) {
    return fmt::format(
        "Outra execucao do launcher ja esta atualizando, reparando ou movendo a pasta do jogo ({}). Espere "
        "ela terminar e tente de novo.",
        install_dir.string());
}

}  // namespace

[[nodiscard]] std::expected<InstallLock, std::string> lock_install_folder(const Path& install_dir,
                                                                          MissingFolder missing) {
    if (missing == MissingFolder::make) {
        if (auto made = make_dirs(install_dir, kReadableFolderMode); !made)
            return std::unexpected(path_error(install_dir, made.error()));
    }
    auto held = hold_folder(install_dir);
    if (!held) return std::unexpected(path_error(install_dir, held.error()));
    auto locked = try_lock_exclusive(held->get());
    // A file system without locks (some network shares) must not keep its player from updating.
    if (!locked) return InstallLock{std::move(*held)};
    if (!*locked) return std::unexpected(install_busy_text(install_dir));
    return InstallLock{std::move(*held)};
}

}  // namespace sk
