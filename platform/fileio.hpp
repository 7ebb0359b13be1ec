#pragma once
// Small file operations on top of POSIX calls. Every descriptor is close-on-exec; every failure is
// the system's error code, which the caller turns into "{path}: {system text}" (path_error).
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace sk {

using Path = std::filesystem::path;

struct ReadOptions {
    // Guards against reading something huge by mistake: past it the read fails with EFBIG.
    size_t max_bytes = 64u << 20;
    // Past `max_bytes`, or at a read error part-way, answers what came before instead of failing.
    bool keep_head = false;
    // A link is not followed (ELOOP): for a file someone else controls.
    bool no_links = false;
};

// The whole file (or its head, see ReadOptions). Only a regular file is read: a folder is EISDIR,
// anything else (a FIFO, a socket, a device) EINVAL, without ever waiting on it, so a stray FIFO
// where a settings or key file belongs cannot hold up whoever reads it.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(const Path& path,
                                                                    const ReadOptions& options);
[[nodiscard]] inline std::expected<std::string, std::error_code> read_file(const Path& path,
                                                                           size_t max_bytes = 64u << 20) {
    return read_file(path, ReadOptions{.max_bytes = max_bytes});
}

// Creates or truncates `path` and writes `bytes`; with `flush` the data reaches the disk before
// this returns.
[[nodiscard]] std::expected<void, std::error_code> write_file(const Path& path, std::string_view bytes,
                                                              bool flush = false);

// A failed step that concerns one of several files.
struct FileError {
    std::error_code code;
    Path path;
};

// Replaces `target` whole, so that a crash at any point leaves the old file or the new one: the
// bytes go to `temp` (a sibling of the target), reach the disk, are renamed over the target, and
// the folder is flushed. A failure names `temp` (writing) or `target` (the rename); `temp` may then
// be left behind, for the caller to remove or to replace on the next write. Whatever is found at
// `temp`'s name is replaced, never written through: a link there is removed as a link.
[[nodiscard]] std::expected<void, FileError> replace_file(const Path& target, const Path& temp,
                                                          std::string_view bytes);
// The same with both names inside the held folder `dir_fd`; a failure names `temp` or `target`
// as given.
[[nodiscard]] std::expected<void, FileError> replace_file_in(int dir_fd, const std::string& target,
                                                             const std::string& temp, std::string_view bytes);

// rename(2): replaces `to`.
[[nodiscard]] std::expected<void, std::error_code> rename_over(const Path& from, const Path& to);

// fsync of a folder, so that a rename inside it survives a crash. Failures are ignored by callers
// on file systems that refuse it.
[[nodiscard]] std::expected<void, std::error_code> flush_dir(const Path& dir);

// create_directories.
[[nodiscard]] std::expected<void, std::error_code> make_dirs(const Path& dir);

// A copy of a regular file (the kernel's copy where the volumes allow it), keeping its mode bits;
// `target` is created or truncated. Both descriptors are close-on-exec.
[[nodiscard]] std::expected<void, std::error_code> copy_regular_file(const Path& source, const Path& target);
// The same from the regular file open as `source_fd` (read from its current position) into `name`
// inside the held folder `dir_fd`, a new file (EEXIST when anything, a link included, has the name).
[[nodiscard]] std::expected<void, std::error_code> copy_into_folder(int source_fd, int dir_fd,
                                                                    const std::string& name);

// What stat(2) tells about a path, as far as callers ask.
struct FileInfo {
    bool is_dir = false;
    bool is_regular = false;
    bool is_link = false;
    uint64_t size = 0;
    uint32_t mode = 0;  // the permission bits (07777)
    uint32_t uid = 0;
    // Which file it is: two names of one file answer the same pair.
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 0;  // names the file has
};

// What one stat(2) answer says, in the form above.
[[nodiscard]] FileInfo file_info_of(const struct stat& st);

// stat(2), or lstat(2) when `follow_links` is false.
[[nodiscard]] std::expected<FileInfo, std::error_code> file_info(const Path& path, bool follow_links);

// A folder held open, so that many names inside it are looked up from it instead of walking the
// whole path from the root each time. `dir` is the caller's path, links on it followed.
[[nodiscard]] std::expected<UniqueFd, std::error_code> hold_folder(const Path& dir);
// The folder `name` (one name) inside the held folder `dir_fd`, never through a link: a link there
// fails with ENOTDIR, as anything else that is not a folder does.
[[nodiscard]] std::expected<UniqueFd, std::error_code> hold_folder_in(int dir_fd, const char* name);

// fstatat(2) of `relative` inside the held folder `dir_fd`, the last step followed or not.
[[nodiscard]] std::expected<FileInfo, std::error_code> file_info_in(int dir_fd, const char* relative,
                                                                    bool follow_links);

// unlink(2).
[[nodiscard]] std::expected<void, std::error_code> remove_file(const Path& path);
// rmdir(2): only an empty folder.
[[nodiscard]] std::expected<void, std::error_code> remove_empty_dir(const Path& dir);
// mkdir(2) of one folder with `mode` (less the umask); an existing entry is EEXIST.
[[nodiscard]] std::expected<void, std::error_code> make_dir(const Path& dir, uint32_t mode = 0777);
// Creates `path` as a new empty file with `mode`; refuses (EEXIST) anything already there, a link
// included.
[[nodiscard]] std::expected<void, std::error_code> create_new_file(const Path& path, uint32_t mode);
// link(2): a second name for the file `from`.
[[nodiscard]] std::expected<void, std::error_code> hard_link(const Path& from, const Path& to);
// access(2) with X_OK.
bool is_executable(const Path& path);
// The text of the link `path`, at most `max_bytes` of it.
[[nodiscard]] std::expected<std::string, std::error_code> read_link(const Path& path, size_t max_bytes);
// symlink(2): `link` is created holding `text`.
[[nodiscard]] std::expected<void, std::error_code> make_link(const std::string& text, const Path& link);
// chmod(2).
[[nodiscard]] std::expected<void, std::error_code> set_mode(const Path& path, uint32_t mode);

// lstat-based: true only for a regular file (a link to one is not).
bool is_regular_file_nofollow(const Path& path);

// Writes all of `data` to `fd`, going on after short writes and interruptions; 0 or the errno.
[[nodiscard]] int write_all(int fd, const void* data, size_t len);
// true when the path names anything at all (a dangling link included).
bool path_exists_nofollow(const Path& path);

}  // namespace sk
