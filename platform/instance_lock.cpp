/*
 * Gives each effective user a private folder under /tmp, and, inside a held folder, a lock file
 * that one process at a time can hold and a FIFO through which other processes wake it. Each
 * object opened here is judged by fstat on its own descriptor, never by a second look-up. The
 * waiting side calls open_wake_fifo once, then wait_wake_fifo in a loop, while others call
 * signal_wake_fifo.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock.hpp"

namespace sk {
namespace {

// What the descriptor really opened: `kind` (S_IFREG, S_IFIFO) and ours.
[[nodiscard]] std::expected<void, std::error_code> ours_of_kind(int fd, mode_t kind) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_system_error());
    // A wrong kind or another owner is EPERM, so something another user left at the name is
    // refused, not used.
    if ((st.st_mode & S_IFMT) != kind || st.st_uid != ::geteuid()) return std::unexpected(error_of(EPERM));
    return {};
}

}  // namespace

[[nodiscard]] std::expected<HeldFolder, FileError> user_tmp_dir() {
    std::filesystem::path dir = "/tmp/skelmont-" + std::to_string(::geteuid());
    auto fd = open_private_folder(dir, PrivateFolderUse::ours);
    if (!fd) return std::unexpected(FileError{fd.error(), std::move(dir)});
    return HeldFolder{std::move(dir), std::move(*fd)};
}

[[nodiscard]] std::expected<std::optional<UniqueFd>, std::error_code> try_lock_file(int dir_fd,
                                                                                    const std::string& name) {
    // Without O_EXCL an earlier holder's file is reused; only its kind and owner are judged.
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(last_system_error());
    if (auto ours = ours_of_kind(fd.get(), S_IFREG); !ours) return std::unexpected(ours.error());
    auto locked = try_lock_exclusive(fd.get());
    if (!locked) return std::unexpected(locked.error());
    // Another process holds the lock: no error, an empty optional.
    if (!*locked) return std::optional<UniqueFd>();
    return std::optional<UniqueFd>(std::move(fd));
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> open_wake_fifo(int dir_fd, const std::string& name) {
    if (::mkfifoat(dir_fd, name.c_str(), 0600) != 0 && errno != EEXIST)
        return std::unexpected(last_system_error());
    // O_RDWR opens a FIFO without waiting for another end, and as this descriptor also writes,
    // read never sees end of file while it is open.
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(last_system_error());
    if (auto ours = ours_of_kind(fd.get(), S_IFIFO); !ours) return std::unexpected(ours.error());
    return fd;
}

bool wait_wake_fifo(int fd) {
    char buf[256];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    // End of file or an error other than EINTR gives false.
    if (n <= 0) return false;
    // Take whatever else is already waiting without blocking.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::fcntl(fd, F_SETFL, flags);
    }
    return true;
}

[[nodiscard]] std::expected<void, std::error_code> signal_wake_fifo(int dir_fd, const std::string& name) {
    // With O_NONBLOCK and no reader the open fails at once (ENXIO) instead of waiting.
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(last_system_error());
    if (auto ours = ours_of_kind(fd.get(), S_IFIFO); !ours) return std::unexpected(ours.error());
    char byte = 1;
    ssize_t n;
    do {
        n = ::write(fd.get(), &byte, 1);
    } while (n < 0 && errno == EINTR);
    // A full FIFO already holds a wake-up that has not been taken: that one is enough.
    if (n < 0 && errno != EAGAIN) return std::unexpected(last_system_error());
    return {};
}

}  // namespace sk
