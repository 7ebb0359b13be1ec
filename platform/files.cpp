/*
 * Implements the path and descriptor operations declared in the header as thin wrappers over POSIX
 * calls, each turning a failed call into the system's error code through std::expected. Some
 * path-based entry points pass AT_FDCWD and the path's string to their *_in counterpart, so both
 * share one implementation; the rest call open, stat, rename and the like directly. The descriptor
 * helpers retry EINTR and loop over short transfers, and write_file builds on write_all.
 * replace_file holds the target's folder, delegates to replace_file_in, and turns the failing bare
 * name back into the caller's full path.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "platform/held_folder.hpp"

namespace sk {
namespace {

// Wraps a raw open result: a negative descriptor becomes the error left in errno, anything else is
// owned by the returned UniqueFd so it is closed on every later exit path.
[[nodiscard]] std::expected<UniqueFd, std::error_code> opened(int fd) {
    if (fd < 0) return std::unexpected(last_system_error());
    return UniqueFd(fd);
}

}  // namespace

// mode keeps only the permission, setuid, setgid and sticky bits, so a regular file with st_mode
// 0100644 gives mode 0644; the file type lives in the three flags instead.
FileInfo file_info_of(const struct stat& st) {
    return FileInfo{.is_dir = S_ISDIR(st.st_mode),
                    .is_regular = S_ISREG(st.st_mode),
                    .is_link = S_ISLNK(st.st_mode),
                    .size = static_cast<uint64_t>(st.st_size),
                    .mode = static_cast<uint32_t>(st.st_mode & 07777),
                    .uid = static_cast<uint32_t>(st.st_uid),
                    .device = static_cast<uint64_t>(st.st_dev),
                    .inode = static_cast<uint64_t>(st.st_ino),
                    .links = static_cast<uint64_t>(st.st_nlink)};
}

// Compares against the effective uid, not the real one, so under a setuid program the file must
// belong to the user the process acts as.
bool ours_or_root(const FileInfo& info) {
    return info.uid == ::geteuid() || info.uid == 0;
}

[[nodiscard]] std::expected<std::string, std::error_code> read_file(const Path& path,
                                                                    const ReadOptions& options) {
    return read_file_in(AT_FDCWD, path.string(), options);
}

[[nodiscard]] std::expected<std::string, std::error_code> read_file(int fd, const ReadOptions& options) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_system_error());
    // The type is checked through fstat before any read, so a FIFO or device open as fd is refused
    // instead of blocking in read.
    if (S_ISDIR(st.st_mode)) return error_result(EISDIR);
    if (!S_ISREG(st.st_mode)) return error_result(EINVAL);
    std::string out;
    // The reservation is capped at max_bytes so a large st_size cannot allocate past the limit;
    // st_size is only a hint, as the loop reads until end of file regardless.
    out.reserve(std::min(static_cast<size_t>(st.st_size), options.max_bytes));
    std::array<char, 65536> buf;
    for (;;) {
        size_t want = buf.size();
        // With keep_head each read asks at most for what is left under the cap, e.g. max_bytes 10:
        // first want 10, then 0, so the loop stops with exactly the first 10 bytes and EFBIG is
        // never reached.
        if (options.keep_head) want = std::min(want, options.max_bytes - out.size());
        if (want == 0) break;
        ssize_t n = ::read(fd, buf.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            // With keep_head an error mid-read ends the loop and answers the bytes already
            // collected.
            if (options.keep_head) break;
            return std::unexpected(last_system_error());
        }
        if (n == 0) break;
        // Without keep_head a full 65536-byte request is made, so overshoot shows here: with
        // max_bytes 10 and a 15-byte file, 0 + 15 > 10 fails with EFBIG rather than truncating.
        if (out.size() + static_cast<size_t>(n) > options.max_bytes) return error_result(EFBIG);
        out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
}

[[nodiscard]] std::expected<void, std::error_code> write_file(const Path& path, std::string_view bytes,
                                                              bool flush) {
    // Mode 0644, less the umask, applies only when the file is created; an existing file keeps its
    // mode and is truncated before the write.
    UniqueFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!f) return std::unexpected(last_system_error());
    if (auto w = write_all(f.get(), bytes.data(), bytes.size()); !w) return w;
    if (flush && ::fsync(f.get()) != 0) return std::unexpected(last_system_error());
    // The result of closing is what the caller gets, so a failure reported at close is not
    // dropped.
    return f.close();
}

[[nodiscard]] std::expected<void, FileError> replace_file(const Path& target, const Path& temp,
                                                          std::string_view bytes) {
    // A bare file name has an empty parent path, so the current folder "." is held instead.
    const Path dir = target.parent_path().empty() ? Path(".") : target.parent_path();
    auto held = hold_folder(dir);
    if (!held) return std::unexpected(FileError{held.error(), temp});
    auto replaced = replace_file_in(held->get(), target.filename(), temp.filename(), bytes);
    if (!replaced) {
        // replace_file_in works on bare names inside the held folder; its error name is mapped
        // back to the caller's full path, anything other than the target's name being reported as
        // temp.
        const bool at_target = replaced.error().path == target.filename();
        return std::unexpected(FileError{replaced.error().code, at_target ? target : temp});
    }
    return {};
}

[[nodiscard]] std::expected<OpenedFile, std::error_code> open_for_reading(const Path& path,
                                                                          const OpenOptions& options) {
    return open_for_reading_in(AT_FDCWD, path.string(), options);
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> create_for_writing(const Path& path, uint32_t mode,
                                                                          bool follow_links) {
    // Without follow_links, O_NOFOLLOW makes open fail with ELOOP when the last component is a
    // symlink; links in earlier components are still followed.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    return opened(::open(path.c_str(), flags, static_cast<mode_t>(mode)));
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> create_new_file(const Path& path, uint32_t mode) {
    return create_new_file_in(AT_FDCWD, path.string(), mode);
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> open_for_append(const Path& path) {
    // No O_CREAT: a missing path fails with ENOENT rather than making a file.
    return opened(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
}

[[nodiscard]] std::expected<FileInfo, std::error_code> file_info(const Path& path, bool follow_links) {
    return file_info_in(AT_FDCWD, path.c_str(), follow_links);
}

[[nodiscard]] std::expected<FileInfo, std::error_code> file_info(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_system_error());
    return file_info_of(st);
}

bool is_regular_file_nofollow(const Path& path) {
    struct stat st {};
    // lstat describes a link itself, so a symlink to a regular file answers false.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists_nofollow(const Path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_executable(const Path& path) {
    // access checks the real user and group ids, unlike may_change_entries below, which asks with
    // AT_EACCESS for the effective ones.
    return ::access(path.c_str(), X_OK) == 0;
}

bool may_change_entries(const Path& dir) {
    // Write access alone does not let names be added or removed; search access is needed too, so
    // both are asked for.
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

[[nodiscard]] std::expected<void, std::error_code> rename_over(const Path& from, const Path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> hard_link(const Path& from, const Path& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> remove_file(const Path& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> remove_empty_dir(const Path& dir) {
    if (::rmdir(dir.c_str()) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> make_dir(const Path& dir, uint32_t mode) {
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> make_dirs(const Path& dir, uint32_t mode,
                                                             std::vector<Path>* made) {
    // The missing folders, deepest first, up to the first entry that exists.
    std::vector<Path> missing;
    // Walks upward until stat finds an entry; e.g. for "a/b/c" with only "a" present, missing
    // becomes {"a/b/c", "a/b"}. A relative path stops when parent_path turns empty, an absolute
    // one when "/" is its own parent.
    for (Path p = dir; !p.empty();) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        // Any error other than ENOENT, such as EACCES or ENOTDIR, stops before anything is made.
        if (errno != ENOENT) return std::unexpected(last_system_error());
        missing.push_back(p);
        Path parent = p.parent_path();
        if (parent == p) break;
        p = std::move(parent);
    }
    // Made in reverse, outermost first, so each mkdir finds its parent: "a/b" before "a/b/c", and
    // made lists them in that order.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) == 0) {
            if (made) made->push_back(*it);
        } else if (errno != EEXIST) {  // EEXIST: made meanwhile by somebody else, looked at below
            return std::unexpected(last_system_error());
        }
    }
    // A final stat checks the outcome whatever happened above: an entry found on the walk, or one
    // that raced in as EEXIST, may be a file, which answers ENOTDIR.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(last_system_error());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(ENOTDIR, std::system_category()));
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> flush_dir(const Path& dir) {
    Path d = dir.empty() ? Path(".") : dir;
    // A read-only descriptor of the folder gives fsync something to flush; what it persists is the
    // folder's entries, such as a renamed name.
    UniqueFd f(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!f) return std::unexpected(last_system_error());
    if (::fsync(f.get()) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> hold_folder(const Path& dir) {
    // O_RDONLY rather than O_PATH: a held folder can also be listed and flushed.
    return opened(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

[[nodiscard]] std::expected<void, std::error_code> make_link(const std::string& text, const Path& link) {
    return make_link_in(text, AT_FDCWD, link.string());
}

[[nodiscard]] std::expected<std::string, std::error_code> read_link(const Path& path, size_t max_bytes) {
    // The buffer holds exactly max_bytes; readlink adds no terminator, and the string is cut back
    // to the n bytes it returned.
    std::string text(max_bytes, '\0');
    ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return std::unexpected(last_system_error());
    text.resize(static_cast<size_t>(n));
    return text;
}

[[nodiscard]] std::expected<void, std::error_code> set_mode(const Path& path, uint32_t mode) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<size_t, std::error_code> read_some(int fd, void* out, size_t len) {
    for (;;) {
        ssize_t n = ::read(fd, out, len);
        // A short read is returned as it is; only EINTR is retried, so 0 means end of file.
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(last_system_error());
    }
}

[[nodiscard]] std::expected<size_t, std::error_code> read_some_at(int fd, void* out, size_t len,
                                                                  uint64_t offset) {
    for (;;) {
        // pread leaves the descriptor's position where it was, so reads at explicit offsets do not
        // disturb the position read_some uses.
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
        // Each pass asks for the remainder at offset + got; e.g. len 100 with a first read of 60
        // asks next for 40 at offset + 60. A zero read returns the shorter count instead of an
        // error.
        auto n = read_some_at(fd, p + got, len - got, offset + got);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        got += *n;
    }
    return got;
}

[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    // Each pass advances past what write accepted, so a short write of 40 out of 100 bytes leads
    // to a second write of the remaining 60.
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error());
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> flush_file(int fd) {
    if (::fsync(fd) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> flush_file_system(int fd) {
    // syncfs is a Linux call and covers the whole file system holding fd, not just this file.
    if (::syncfs(fd) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> set_fd_mode(int fd, uint32_t mode) {
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return std::unexpected(last_system_error());
    return {};
}

std::string descriptor_path(int fd) {
    // Built from this process's pid rather than "/proc/self", so the name still reaches this
    // process's descriptor when another process opens it.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

}  // namespace sk
