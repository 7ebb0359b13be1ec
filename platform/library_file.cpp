#include "platform/library_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "platform/syserr.hpp"
#include "platform/unique_fd.hpp"

namespace sk {
namespace {

// True when `name` in `dir_fd` is a regular file of ours, reached without a link, holding exactly
// `bytes`. Read from the opened file, so what was compared is what the descriptor names.
[[nodiscard]] bool holds_bytes(int dir_fd, const std::string& name, std::span<const unsigned char> bytes) {
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        static_cast<uint64_t>(st.st_size) != bytes.size())
        return false;
    std::array<unsigned char, 1 << 16> buf;
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::read(fd.get(), buf.data(), std::min(buf.size(), bytes.size() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (std::memcmp(buf.data(), bytes.data() + at, static_cast<size_t>(n)) != 0) return false;
        at += static_cast<size_t>(n);
    }
    char extra;
    return ::read(fd.get(), &extra, 1) == 0;
}

// Writes `bytes` to a fresh temporary file in `dir_fd` and renames it over `name` (which replaces a
// link or a stray file there, never what a link points to).
[[nodiscard]] std::expected<void, std::string> write_over(int dir_fd, const std::filesystem::path& dir,
                                                          const std::string& name,
                                                          std::span<const unsigned char> bytes) {
    const std::string temp = name + ".tmp-" + std::to_string(::getpid());
    // A leftover of an earlier process with the same id; nobody else can write in this folder.
    (void)::unlinkat(dir_fd, temp.c_str(), 0);
    UniqueFd fd(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd) return std::unexpected(path_error(dir / temp, errno));
    int err = 0;
    if (auto w = write_all(fd.get(), bytes.data(), bytes.size()); !w) err = w.error().value();
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (err == 0) {
        if (auto closed = fd.close(); !closed) err = closed.error().value();
    }
    if (err == 0 && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) err = errno;
    if (err != 0) {
        (void)::unlinkat(dir_fd, temp.c_str(), 0);
        return std::unexpected(path_error(dir / temp, err));
    }
    return {};
}

}  // namespace

[[nodiscard]] std::expected<std::filesystem::path, std::string> place_library_file(
    std::span<const unsigned char> bytes, const std::filesystem::path& dir, const std::string& name) {
    if (auto made = make_dirs(dir.parent_path()); !made)
        return std::unexpected(path_error(dir.parent_path(), made.error()));
    auto dir_fd = open_private_folder(dir, PrivateFolderUse::ours);
    if (!dir_fd) return std::unexpected(path_error(dir, dir_fd.error()));
    const std::filesystem::path path = dir / name;
    if (holds_bytes(dir_fd->get(), name, bytes)) return path;
    if (auto written = write_over(dir_fd->get(), dir, name, bytes); !written)
        return std::unexpected(written.error());
    if (!holds_bytes(dir_fd->get(), name, bytes))
        return std::unexpected(path.string() + ": the file written does not hold the module's bytes");
    return path;
}

}  // namespace sk
