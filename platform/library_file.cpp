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

// `name` in `dir_fd` open, when it is a regular file of ours, reached without a link, that nobody
// else may write to, holding exactly `bytes`; else none. Read from the opened file, so what was
// compared is what the descriptor names, and nobody but us can change it afterwards.
[[nodiscard]] UniqueFd checked_file(int dir_fd, const std::string& name,
                                    std::span<const unsigned char> bytes) {
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || static_cast<uint64_t>(st.st_size) != bytes.size())
        return {};
    std::array<unsigned char, 1 << 16> buf;
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::read(fd.get(), buf.data(), std::min(buf.size(), bytes.size() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        if (std::memcmp(buf.data(), bytes.data() + at, static_cast<size_t>(n)) != 0) return {};
        at += static_cast<size_t>(n);
    }
    char extra;
    if (::read(fd.get(), &extra, 1) != 0) return {};
    return fd;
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

[[nodiscard]] std::expected<PlacedLibrary, std::string> place_library_file(
    std::span<const unsigned char> bytes, const std::filesystem::path& dir, const std::string& name) {
    if (auto made = make_dirs(dir.parent_path(), kPrivateFolderMode); !made)
        return std::unexpected(path_error(dir.parent_path(), made.error()));
    auto dir_fd = open_private_folder(dir, PrivateFolderUse::ours);
    if (!dir_fd) return std::unexpected(path_error(dir, dir_fd.error()));
    const std::filesystem::path path = dir / name;
    if (UniqueFd kept = checked_file(dir_fd->get(), name, bytes)) return PlacedLibrary{path, std::move(kept)};
    if (auto written = write_over(dir_fd->get(), dir, name, bytes); !written)
        return std::unexpected(written.error());
    UniqueFd fd = checked_file(dir_fd->get(), name, bytes);
    if (!fd) return std::unexpected(path.string() + ": the file written does not hold the module's bytes");
    return PlacedLibrary{path, std::move(fd)};
}

}  // namespace sk
