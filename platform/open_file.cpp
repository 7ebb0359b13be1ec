/*
 * Thin wrappers over open-family calls that turn failures into std::error_code. Every call that
 * opens or creates sets O_CLOEXEC. The readers pass the new descriptor to look_at, which runs
 * fstat on it, so the info they return describes the file actually opened and not whatever its
 * path names later. The *_in variants resolve `name` relative to a held folder descriptor, so only
 * the last step of the lookup happens by name.
 */
#include "platform/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sk {
namespace {

// no_links makes a link at the final name fail with ELOOP; no_wait keeps the open itself from
// waiting, as on a FIFO with no writer.
int read_flags(const OpenOptions& options) {
    int flags = O_RDONLY | O_CLOEXEC;
    if (options.no_links) flags |= O_NOFOLLOW;
    if (options.no_wait) flags |= O_NONBLOCK;
    return flags;
}

// An invalid descriptor means the open failed, so errno is read here before any other call can
// overwrite it.
[[nodiscard]] std::expected<OpenedFile, std::error_code> look_at(UniqueFd fd) {
    if (!fd) return std::unexpected(last_system_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_system_error());
    return OpenedFile{std::move(fd), file_info_of(st)};
}

}  // namespace

[[nodiscard]] std::expected<OpenedFile, std::error_code> open_for_reading(const Path& path,
                                                                          const OpenOptions& options) {
    return look_at(UniqueFd(::open(path.c_str(), read_flags(options))));
}

[[nodiscard]] std::expected<OpenedFile, std::error_code> open_in_folder(int dir_fd, const std::string& name,
                                                                        const OpenOptions& options) {
    return look_at(UniqueFd(::openat(dir_fd, name.c_str(), read_flags(options))));
}

[[nodiscard]] std::expected<OpenedFile, std::error_code> open_folder(const Path& dir) {
    // O_DIRECTORY together with O_NOFOLLOW refuses both a link and anything that is not a folder.
    return look_at(UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> create_for_writing(const Path& path, uint32_t mode) {
    // O_TRUNC empties an existing file of that name; `mode` applies only when the file is created,
    // and the umask narrows it.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
    if (!fd) return std::unexpected(last_system_error());
    return fd;
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> create_fresh_in(int dir_fd, const std::string& name,
                                                                       uint32_t mode) {
    // Each turn either creates the file or removes what holds its name; a few turns cover a name
    // that someone else takes again meanwhile.
    for (int turn = 0; turn < 4; ++turn) {
        UniqueFd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(mode)));
        if (fd) return fd;
        // O_EXCL fails with EEXIST for anything holding the name, even a dangling link, so the
        // entry is removed and the open retried; any other error ends the loop.
        if (errno != EEXIST) break;
        // ENOENT means someone else removed the entry first, which still allows another turn.
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) break;
    }
    return std::unexpected(last_system_error());
}

[[nodiscard]] std::expected<OpenedFile, std::error_code> open_for_append_in(int dir_fd,
                                                                            const std::string& name) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal opened here
    // from becoming the controlling terminal.
    return look_at(UniqueFd(
        ::openat(dir_fd, name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
}

[[nodiscard]] std::expected<void, std::error_code> make_dir_in(int dir_fd, const std::string& name,
                                                               uint32_t mode) {
    if (::mkdirat(dir_fd, name.c_str(), static_cast<mode_t>(mode)) != 0)
        return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> make_link_in(const std::string& text, int dir_fd,
                                                                const std::string& name) {
    if (::symlinkat(text.c_str(), dir_fd, name.c_str()) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> remove_in(int dir_fd, const std::string& name,
                                                             bool folder) {
    // With folder set, AT_REMOVEDIR removes only an empty folder and fails on one with entries.
    if (::unlinkat(dir_fd, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
        return std::unexpected(last_system_error());
    return {};
}

std::string descriptor_path(int fd) {
    // Spells out the process id rather than "self", so the text still names this process's
    // descriptor when another process reads it; pid 4321 and fd 7 give "/proc/4321/fd/7".
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

[[nodiscard]] std::expected<void, std::error_code> set_fd_mode(int fd, uint32_t mode) {
    // fchmod changes the file open as `fd`, whatever its path may name by now.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return std::unexpected(last_system_error());
    return {};
}

}  // namespace sk
