/*
 * Wraps open, read, pread, fsync and fstat for one descriptor at a time. Opened descriptors come
 * back as UniqueFd through the helper opened, and files are described through status_of. Reads
 * retry on EINTR, and read_full_at builds on read_some_at to go on after short reads.
 */
#include "platform/file_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace sk {
namespace {

[[nodiscard]] std::expected<UniqueFd, std::error_code> opened(int fd) {
    // A negative descriptor from open or openat means failure, with errno still set by that call.
    if (fd < 0) return std::unexpected(last_system_error());
    return UniqueFd(fd);
}

FileStatus status_of(const struct stat& st) {
    // st_mode is masked to 07777, which keeps the permission bits and drops the type; regular
    // carries the type instead.
    return FileStatus{.regular = S_ISREG(st.st_mode),
                      .size = static_cast<uint64_t>(st.st_size),
                      .mode = static_cast<mode_t>(st.st_mode & 07777),
                      .links = static_cast<uint64_t>(st.st_nlink)};
}

}  // namespace

[[nodiscard]] std::expected<UniqueFd, std::error_code> create_truncated(const std::filesystem::path& path,
                                                                        mode_t mode) {
    // The mode applies only when the file is created, less the umask; an existing file keeps its
    // bits and only loses its contents.
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> open_for_append(const std::filesystem::path& path) {
    return opened(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> create_new_at(int dir_fd, std::string_view name,
                                                                     mode_t mode) {
    const std::string n(name);
    return opened(::openat(dir_fd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

[[nodiscard]] std::expected<size_t, std::error_code> read_some(int fd, void* out, size_t len) {
    for (;;) {
        ssize_t n = ::read(fd, out, len);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(last_system_error());
    }
}

[[nodiscard]] std::expected<size_t, std::error_code> read_some_at(int fd, void* out, size_t len,
                                                                  uint64_t offset) {
    for (;;) {
        ssize_t n = ::pread(fd, out, len, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(last_system_error());
    }
}

[[nodiscard]] std::expected<size_t, std::error_code> read_full_at(int fd, void* out, size_t len,
                                                                  uint64_t offset) {
    auto* p = static_cast<char*>(out);
    size_t got = 0;
    while (got < len) {
        // Each step reads at offset plus what is already in, into the matching place in out.
        // Example: len 10 and a first read of 4 ask next for 6 bytes at offset+4.
        auto n = read_some_at(fd, p + got, len - got, offset + got);
        if (!n) return std::unexpected(n.error());
        // A read of 0 means end of file: fewer bytes than len are returned, not an error.
        if (*n == 0) break;
        got += *n;
    }
    return got;
}

[[nodiscard]] std::expected<void, std::error_code> flush_file(int fd) {
    if (::fsync(fd) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<FileStatus, std::error_code> file_status(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_system_error());
    return status_of(st);
}

[[nodiscard]] std::expected<FileStatus, std::error_code> file_status(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_system_error());
    return status_of(st);
}

}  // namespace sk
