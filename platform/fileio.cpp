/*
 * Wraps POSIX calls for whole-file reads and writes, crash-safe replacement, copies, held folders,
 * status and links, turning each failed call into a std::error_code. Descriptors opened here are
 * held in UniqueFd for the length of the call. replace_file resolves the parent folder with
 * hold_folder and hands bare names to replace_file_in, which goes create, write, fsync, close,
 * rename, then folder fsync. copy_regular_file and copy_into_folder share copy_open_file, which
 * tries the kernel's copy first and falls back to a read and write loop through write_all.
 */
#include "platform/fileio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/open_file.hpp"
#include "platform/unique_fd.hpp"

namespace sk {
namespace {

// Builds the error from a given errno value rather than the current errno. It serves checks this
// code makes itself (EISDIR, EINVAL, EFBIG) and the value write_all returns.
std::unexpected<std::error_code> failed(int err) {
    return std::unexpected(std::error_code(err, std::system_category()));
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::error_code> read_file(const Path& path,
                                                                    const ReadOptions& options) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below. On a regular file
    // the flag changes nothing.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (options.no_links) flags |= O_NOFOLLOW;
    UniqueFd f(::open(path.c_str(), flags));
    if (!f) return std::unexpected(last_system_error());
    struct stat st {};
    // fstat runs on the open descriptor, not on the name, so the type checked is that of the file
    // actually being read, even if the name is replaced after open.
    if (::fstat(f.get(), &st) != 0) return std::unexpected(last_system_error());
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    if (!S_ISREG(st.st_mode)) return failed(EINVAL);
    std::string out;
    // Reserves the smaller of the file's size and the cap. The size is only a hint: the loop reads
    // until end of file, whatever fstat said.
    out.reserve(std::min(static_cast<size_t>(st.st_size), options.max_bytes));
    std::array<char, 65536> buf;
    for (;;) {
        size_t want = buf.size();
        // With keep_head, each read asks for no more than the room left below max_bytes, so the
        // cap is reached exactly and want then becomes 0. Example: max_bytes 100000 reads 65536,
        // then 34464, then stops with 100000 bytes.
        if (options.keep_head) want = std::min(want, options.max_bytes - out.size());
        if (want == 0) break;
        ssize_t n = ::read(f.get(), buf.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            // keep_head turns an error part-way into a short answer made of whatever was read so
            // far.
            if (options.keep_head) break;
            return std::unexpected(last_system_error());
        }
        if (n == 0) break;
        // Without keep_head, want is always a full buffer, so the read that carries the total past
        // max_bytes fails the whole call with EFBIG.
        if (out.size() + static_cast<size_t>(n) > options.max_bytes) return failed(EFBIG);
        out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
}

[[nodiscard]] std::expected<void, std::error_code> write_file(const Path& path, std::string_view bytes,
                                                              bool flush) {
    UniqueFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!f) return std::unexpected(last_system_error());
    // write_all answers an errno rather than an error_code, hence failed().
    if (int err = write_all(f.get(), bytes.data(), bytes.size())) return failed(err);
    if (flush && ::fsync(f.get()) != 0) return std::unexpected(last_system_error());
    // The result of close is returned, so an error that is reported only at close is not lost.
    return f.close();
}

[[nodiscard]] std::expected<void, FileError> replace_file(const Path& target, const Path& temp,
                                                          std::string_view bytes) {
    // A bare filename has an empty parent, and is then looked up in the current folder.
    const Path dir = target.parent_path().empty() ? Path(".") : target.parent_path();
    auto held = hold_folder(dir);
    // A folder that cannot be opened is reported against temp, the first file this step would have
    // written.
    if (!held) return std::unexpected(FileError{held.error(), temp});
    auto replaced = replace_file_in(held->get(), target.filename(), temp.filename(), bytes);
    if (!replaced) {
        // replace_file_in reports bare names. The one equal to the target's filename is mapped
        // back to the full target path, and any other to temp. Example: target cfg/a.toml failing
        // at the rename reports a.toml, which is shown as cfg/a.toml.
        const bool at_target = replaced.error().path == target.filename();
        return std::unexpected(FileError{replaced.error().code, at_target ? target : temp});
    }
    return {};
}

[[nodiscard]] std::expected<void, FileError> replace_file_in(int dir_fd, const std::string& target,
                                                             const std::string& temp,
                                                             std::string_view bytes) {
    auto failed_at = [](const std::string& name) {
        // last_system_error has to be read right after the failing call, before anything else can
        // change errno.
        return std::unexpected(FileError{last_system_error(), name});
    };
    // A leftover of an earlier write, or a link someone put there, is replaced, never written through.
    auto created = create_fresh_in(dir_fd, temp, 0644);
    if (!created) return std::unexpected(FileError{created.error(), temp});
    UniqueFd f = std::move(*created);
    if (int err = write_all(f.get(), bytes.data(), bytes.size()))
        return std::unexpected(FileError{std::error_code(err, std::system_category()), temp});
    // The data reaches the disk before the rename, so the target name never points at a file whose
    // contents a crash could still lose.
    if (::fsync(f.get()) != 0) return failed_at(temp);
    // Closing before the rename means a close failure is still blamed on temp, while the target is
    // untouched.
    if (auto closed = f.close(); !closed) return std::unexpected(FileError{closed.error(), temp});
    // renameat over an existing target is atomic: a reader sees either the old file or the new
    // one, never a partial write.
    if (::renameat(dir_fd, temp.c_str(), dir_fd, target.c_str()) != 0) return failed_at(target);
    // The rename is done; a folder that refuses fsync (some file systems do) changes nothing.
    (void)::fsync(dir_fd);
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> rename_over(const Path& from, const Path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> flush_dir(const Path& dir) {
    // An empty path means the current folder.
    Path d = dir.empty() ? Path(".") : dir;
    // O_DIRECTORY makes anything but a folder fail with ENOTDIR before fsync is reached.
    UniqueFd f(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!f) return std::unexpected(last_system_error());
    if (::fsync(f.get()) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> make_dirs(const Path& dir) {
    std::error_code ec;
    // create_directories treats a folder that already exists as success; only a real failure sets
    // ec.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec);
    return {};
}

namespace {

// The open regular file `in` into `out_dir`/`out_name`, created or truncated with the source's mode
// bits (`out_flags` adds O_NOFOLLOW where the name must not be a link).
[[nodiscard]] std::expected<void, std::error_code> copy_open_file(int in, int out_dir, const char* out_name,
                                                                  int out_flags) {
    struct stat st {};
    if (::fstat(in, &st) != 0) return std::unexpected(last_system_error());
    // Only a regular file is copied; a folder, FIFO or device is EINVAL before the target is
    // touched.
    if (!S_ISREG(st.st_mode)) return failed(EINVAL);
    // The source's permission bits, less the umask, become the mode of a newly created target;
    // O_CREAT applies a mode only when the file is new.
    UniqueFd out(::openat(out_dir, out_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | out_flags,
                          st.st_mode & 07777));
    if (!out) return std::unexpected(last_system_error());
    bool kernel_copy = true;
    std::array<char, 65536> buf;
    for (;;) {
        if (kernel_copy) {
            // Null offsets make the kernel use and advance both descriptors' positions. Copying
            // therefore starts at in's current position, and the fallback below resumes after
            // whatever was already copied. Each call moves at most 1 GiB, and the loop repeats
            // until a call returns 0 at end of file.
            ssize_t n = ::copy_file_range(in, nullptr, out.get(), nullptr, size_t{1} << 30, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            // Across volumes, or where the file system cannot: read and write instead.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return std::unexpected(last_system_error());
            // From here on, every remaining chunk goes through read and write_all.
            kernel_copy = false;
        }
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error());
        }
        if (n == 0) break;
        if (int err = write_all(out.get(), buf.data(), static_cast<size_t>(n))) return failed(err);
    }
    // As in write_file, a failure to close is returned rather than dropped.
    return out.close();
}

}  // namespace

[[nodiscard]] std::expected<void, std::error_code> copy_regular_file(const Path& source, const Path& target) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return std::unexpected(last_system_error());
    // AT_FDCWD resolves target as given. Without O_NOFOLLOW, a link at target is written through
    // to what it names.
    return copy_open_file(in.get(), AT_FDCWD, target.c_str(), 0);
}

[[nodiscard]] std::expected<void, std::error_code> copy_into_folder(int source_fd, int dir_fd,
                                                                    const std::string& name) {
    // O_EXCL with O_NOFOLLOW means the name must be new, so nothing already in the folder is
    // overwritten.
    return copy_open_file(source_fd, dir_fd, name.c_str(), O_NOFOLLOW | O_EXCL);
}

FileInfo file_info_of(const struct stat& st) {
    // mode is masked to 07777, dropping the file type bits that share st_mode; the three booleans
    // carry the type instead.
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

[[nodiscard]] std::expected<FileInfo, std::error_code> file_info(const Path& path, bool follow_links) {
    struct stat st {};
    int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::unexpected(last_system_error());
    return file_info_of(st);
}

namespace {

// O_RDONLY rather than O_PATH: a held folder can also be listed and flushed.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_dir(int dir_fd, const char* name, int flags) {
    // O_DIRECTORY refuses anything that is not a folder; hold_folder_in adds O_NOFOLLOW through
    // flags.
    UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
    if (!fd) return std::unexpected(last_system_error());
    return fd;
}

}  // namespace

[[nodiscard]] std::expected<UniqueFd, std::error_code> hold_folder(const Path& dir) {
    // With flags 0, links anywhere in dir, the last name included, are followed.
    return open_dir(AT_FDCWD, dir.c_str(), 0);
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> hold_folder_in(int dir_fd, const char* name) {
    return open_dir(dir_fd, name, O_NOFOLLOW);
}

[[nodiscard]] std::expected<FileInfo, std::error_code> file_info_in(int dir_fd, const char* relative,
                                                                    bool follow_links) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW acts only on the last name of relative; links on the way to it are still
    // followed.
    if (::fstatat(dir_fd, relative, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(last_system_error());
    return file_info_of(st);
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

[[nodiscard]] std::expected<void, std::error_code> create_new_file(const Path& path, uint32_t mode) {
    // The descriptor serves only to create the file; UniqueFd closes it on return, leaving an
    // empty file.
    UniqueFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode)));
    if (!f) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> hard_link(const Path& from, const Path& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(last_system_error());
    return {};
}

bool is_executable(const Path& path) {
    // access(2) checks with the process's real user and group IDs, and follows links.
    return ::access(path.c_str(), X_OK) == 0;
}

[[nodiscard]] std::expected<std::string, std::error_code> read_link(const Path& path, size_t max_bytes) {
    std::string text(max_bytes, '\0');
    // readlink writes no terminating null and answers the byte count, so the buffer is cut to that
    // length. Example: max_bytes 4096 and a link holding ../x give n 4 and the text ../x.
    ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return std::unexpected(last_system_error());
    text.resize(static_cast<size_t>(n));
    return text;
}

[[nodiscard]] std::expected<void, std::error_code> make_link(const std::string& text, const Path& link) {
    // The text is stored as it is; nothing checks that it names something, so a dangling link can
    // be made.
    if (::symlink(text.c_str(), link.c_str()) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> set_mode(const Path& path, uint32_t mode) {
    // chmod follows links, so when path is a link, the file it names gets the bits.
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(last_system_error());
    return {};
}

bool is_regular_file_nofollow(const Path& path) {
    struct stat st {};
    // Any lstat failure, whether a missing name or a refused lookup, answers false.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists_nofollow(const Path& path) {
    struct stat st {};
    // Here too any lstat failure answers false, not only a missing name.
    return ::lstat(path.c_str(), &st) == 0;
}

int write_all(int fd, const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (len > 0) {
        // A short write advances p and len, and the rest is written next. Example: with len 100, a
        // write of 60 leaves 40 for the next call.
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The errno itself is returned, since 0 is reserved for success.
            return errno;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace sk
