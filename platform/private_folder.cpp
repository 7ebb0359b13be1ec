#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/files.hpp"

namespace sk {

[[nodiscard]] std::expected<UniqueFd, std::error_code> open_private_folder(const std::filesystem::path& dir,
                                                                           PrivateFolderUse use) {
    return open_private_folder_in(AT_FDCWD, dir.string(), use);
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> open_private_folder_in(int dir_fd,
                                                                              const std::string& name,
                                                                              PrivateFolderUse use) {
    if (use != PrivateFolderUse::as_is && ::mkdirat(dir_fd, name.c_str(), kPrivateFolderMode) != 0 &&
        errno != EEXIST)
        return std::unexpected(last_system_error());
    // O_NOFOLLOW with O_DIRECTORY refuses a link as not a folder (ENOTDIR), like a FIFO or a file,
    // before anything is opened, so a FIFO planted there never holds us up.
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(last_system_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_system_error());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(error_of(ENOTDIR));
    if (st.st_uid != ::geteuid()) return std::unexpected(error_of(EPERM));
    if ((st.st_mode & 0777) != kPrivateFolderMode) {
        if (use == PrivateFolderUse::as_is) return std::unexpected(error_of(EPERM));
        // Ours, so ours to close: the mode is set on the folder that was checked, not on whatever
        // the path names by now.
        if (::fchmod(fd.get(), kPrivateFolderMode) != 0) {
            const int err = errno;
            // The drive keeps no modes: the folder stays as open as everything else on it.
            if (use == PrivateFolderUse::ours_or_modeless_drive && (err == EPERM || err == EOPNOTSUPP))
                return fd;
            return std::unexpected(error_of(err));
        }
    }
    return fd;
}

[[nodiscard]] std::optional<HeldFolder> private_runtime_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::nullopt;
    std::string base = runtime;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    auto fd = open_private_folder(base, PrivateFolderUse::as_is);
    if (!fd) return std::nullopt;
    return HeldFolder{std::filesystem::path(base), std::move(*fd)};
}

}  // namespace sk
