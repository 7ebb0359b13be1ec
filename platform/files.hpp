#pragma once
// Files and folders named by a path, and the file behind an open descriptor: reading and writing
// whole files, replacing one atomically, opening one for a caller's own loop, its status, links,
// modes, removals. The same operations on names inside a held folder are in
// platform/held_folder.hpp, which builds on this header. Every descriptor made here is
// close-on-exec; every failure is the system's error code, which the caller turns into
// "{path}: {system text}" (path_error).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/unique_fd.hpp"

namespace sk {

using Path = std::filesystem::path;

// What stat(2) tells about a file, as far as callers ask.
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
    uint64_t links = 0;  // names the file has; 0 once its last name was removed
};

// Whether the file belongs to this process's effective user or to root: what nobody else can
// have put there or changed.
[[nodiscard]] bool ours_or_root(const FileInfo& info);

// Whether `a` and `b` describe one file (two of its names, or a name and a descriptor).
[[nodiscard]] inline bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.device == b.device && a.inode == b.inode;
}

// What one stat(2) answer says, in the form above.
[[nodiscard]] FileInfo file_info_of(const struct stat& st);

// A failed step that concerns one of several files.
struct FileError {
    std::error_code code;
    Path path;
};

struct ReadOptions {
    // Guards against reading something huge by mistake: past it the read fails with EFBIG.
    size_t max_bytes = 64u << 20;
    // Past `max_bytes`, or at a read error part-way, answers what came before instead of failing.
    bool keep_head = false;
    // A link is not followed (ELOOP): for a file someone else controls.
    bool no_links = false;
    // Only a file of this user's or root's is read, as OpenOptions::only_ours opens it.
    bool only_ours = false;
    // As OpenOptions::refused.
    FileInfo* refused = nullptr;
};

struct OpenOptions {
    // A link is not followed (ELOOP).
    bool no_links = false;
    // Opening a FIFO does not wait for a writer; the caller refuses it by its FileInfo.
    bool no_wait = false;
    // Only a file that belongs to this process's effective user or to root is opened (EPERM
    // otherwise), judged by fstat on the opened file. A link at the last name is followed only
    // when the link itself is theirs, judged on the link as opened, whose text is then followed
    // from the link's own folder; each link of a chain is judged in turn, at most kMaxLinks of
    // them (ELOOP past that). The folders on the way are the caller's path, followed as given.
    bool only_ours = false;
    // With only_ours: what was seen of the link or file refused (EPERM), as it was opened, so a
    // caller can name its owner. Untouched otherwise.
    FileInfo* refused = nullptr;
};

// The longest chain of links that OpenOptions::only_ours follows, as the kernel's own limit.
inline constexpr int kMaxLinks = 40;

// A file opened for reading, with what fstat says about the opened file itself (not about
// whatever the path names a moment later).
struct OpenedFile {
    UniqueFd fd;
    FileInfo info;
};

// --- Whole files ---

// The whole file (or its head, see ReadOptions). Only a regular file is read: a folder is EISDIR,
// anything else (a FIFO, a socket, a device) EINVAL, without ever waiting on it, so a stray FIFO
// where a settings or key file belongs cannot hold up whoever reads it.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(const Path& path,
                                                                    const ReadOptions& options);
[[nodiscard]] inline std::expected<std::string, std::error_code> read_file(const Path& path,
                                                                           size_t max_bytes = 64u << 20) {
    return read_file(path, ReadOptions{.max_bytes = max_bytes});
}

// The same for the file open as `fd`, read from its current position (`no_links` is the opener's
// concern).
[[nodiscard]] std::expected<std::string, std::error_code> read_file(int fd, const ReadOptions& options);

// Creates or truncates `path` and writes `bytes`; with `flush` the data reaches the disk before
// this returns.
[[nodiscard]] std::expected<void, std::error_code> write_file(const Path& path, std::string_view bytes,
                                                              bool flush = false);

// Replaces `target` whole, so that a crash at any point leaves the old file or the new one: the
// bytes go to `temp` (a sibling of the target), reach the disk, are renamed over the target, and
// the folder is flushed. A failure names `temp` (writing) or `target` (the rename); `temp` may then
// be left behind, for the caller to remove or to replace on the next write. Whatever is found at
// `temp`'s name is replaced, never written through: a link there is removed as a link.
// Only the file written here is ever renamed over the target: when something else takes `temp`'s
// name before the rename, the bytes are written once more, and a second time it fails with
// EEXIST. A foreign file that still lands at the target (taken between the check and the rename)
// is written over the same way, or removed when that fails: the target never stays a file that
// was not written here.
[[nodiscard]] std::expected<void, FileError> replace_file(const Path& target, const Path& temp,
                                                          std::string_view bytes);

// --- Opening a file for the caller's own loop ---

[[nodiscard]] std::expected<OpenedFile, std::error_code> open_for_reading(const Path& path,
                                                                          const OpenOptions& options);
// Creates or truncates `path` for writing; a new file gets `mode`. With `follow_links` false a link
// at the name is refused (ELOOP), never written through.
[[nodiscard]] std::expected<UniqueFd, std::error_code> create_for_writing(const Path& path, uint32_t mode,
                                                                          bool follow_links);
// Creates `path` as a new file with `mode`, for writing; refuses (EEXIST) anything already there,
// a link included, so a file that is not ours is never written through.
[[nodiscard]] std::expected<UniqueFd, std::error_code> create_new_file(const Path& path, uint32_t mode);
// Opens an existing `path` for reading and for writes that always land at its end.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_for_append(const Path& path);

// --- Status ---

// stat(2), or lstat(2) when `follow_links` is false.
[[nodiscard]] std::expected<FileInfo, std::error_code> file_info(const Path& path, bool follow_links);
// fstat(2): what the descriptor refers to.
[[nodiscard]] std::expected<FileInfo, std::error_code> file_info(int fd);
// lstat-based: true only for a regular file (a link to one is not).
bool is_regular_file_nofollow(const Path& path);
// true when the path names anything at all (a dangling link included).
bool path_exists_nofollow(const Path& path);
// access(2) with X_OK.
bool is_executable(const Path& path);
// Whether this process may add and remove names in the folder (write and search access, by its
// effective user; an immutable folder never).
bool may_change_entries(const Path& dir);

// --- Names, folders, links, modes ---

// The modes folders are made with, whatever the umask: a private folder of this user's (the data
// folder, and the folders made above it, as the XDG base-directory rules ask), and any other folder
// (the install folder, its builds), which others may read and enter but never change.
inline constexpr uint32_t kPrivateFolderMode = 0700;
inline constexpr uint32_t kReadableFolderMode = 0755;
// A mode with the write bits of group and others taken away.
inline constexpr uint32_t kNoOthersWrite = ~uint32_t{0022};

// rename(2): replaces `to`.
[[nodiscard]] std::expected<void, std::error_code> rename_over(const Path& from, const Path& to);
// link(2): a second name for the file `from`.
[[nodiscard]] std::expected<void, std::error_code> hard_link(const Path& from, const Path& to);
// unlink(2).
[[nodiscard]] std::expected<void, std::error_code> remove_file(const Path& path);
// rmdir(2): only an empty folder.
[[nodiscard]] std::expected<void, std::error_code> remove_empty_dir(const Path& dir);
// Deletes `path` with everything inside it, without ever following a link: a link inside the tree
// (or the path itself, when it is a link) is removed as a link and what it points to is left
// alone. Each level is opened with O_NOFOLLOW and emptied through its descriptor, so a folder
// swapped for a link while the removal runs cannot redirect it. A missing path counts as removed;
// after a failure it goes on, removes what it can, and answers the first failure.
[[nodiscard]] std::expected<void, std::error_code> remove_tree(const Path& path);
// mkdir(2) of one folder with `mode` (less the umask); an existing entry is EEXIST. The umask can
// only take bits away, so a folder made here is never more open than `mode`, whatever the umask.
[[nodiscard]] std::expected<void, std::error_code> make_dir(const Path& dir, uint32_t mode);
// `dir` with every missing folder above it, each made with `mode` as make_dir makes it; folders
// that exist keep their modes. An existing `dir` that is not a folder is ENOTDIR. `made`, when
// given, gets each folder made here, outermost first, also when a later step fails.
[[nodiscard]] std::expected<void, std::error_code> make_dirs(const Path& dir, uint32_t mode,
                                                             std::vector<Path>* made = nullptr);
// fsync of a folder, so that a rename inside it survives a crash. Failures are ignored by callers
// on file systems that refuse it.
[[nodiscard]] std::expected<void, std::error_code> flush_dir(const Path& dir);
// A folder held open, so that many names inside it are looked up from it instead of walking the
// whole path from the root each time (platform/held_folder.hpp). `dir` is the caller's path, links
// on it followed.
[[nodiscard]] std::expected<UniqueFd, std::error_code> hold_folder(const Path& dir);
// symlink(2): `link` is created holding `text`.
[[nodiscard]] std::expected<void, std::error_code> make_link(const std::string& text, const Path& link);
// The text of the link `path`, at most `max_bytes` of it.
[[nodiscard]] std::expected<std::string, std::error_code> read_link(const Path& path, size_t max_bytes);
// chmod(2).
[[nodiscard]] std::expected<void, std::error_code> set_mode(const Path& path, uint32_t mode);

// --- An open descriptor ---

// Up to `len` bytes at the current position; 0 at the end. Interruptions are retried.
[[nodiscard]] std::expected<size_t, std::error_code> read_some(int fd, void* out, size_t len);
// Up to `len` bytes at `offset`, without moving the position; 0 at the end. Interruptions are retried.
[[nodiscard]] std::expected<size_t, std::error_code> read_some_at(int fd, void* out, size_t len,
                                                                  uint64_t offset);
// `len` bytes at `offset`, going on after short reads; fewer only where the file ends first.
[[nodiscard]] std::expected<size_t, std::error_code> read_full_at(int fd, void* out, size_t len,
                                                                  uint64_t offset);
// Writes all of `data` to `fd`, going on after short writes and interruptions.
[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, const void* data, size_t len);
// fsync: the data written so far reaches the disk.
[[nodiscard]] std::expected<void, std::error_code> flush_file(int fd);
// syncfs: everything written so far to the file system that holds `fd` (files, folders, names)
// reaches the disk; a write-back error on that file system since `fd` was opened fails it.
[[nodiscard]] std::expected<void, std::error_code> flush_file_system(int fd);
// fchmod(2).
[[nodiscard]] std::expected<void, std::error_code> set_fd_mode(int fd, uint32_t mode);
// A name through which other processes reach the file open as `fd` in this process, for as long as
// it stays open ("/proc/{pid}/fd/{fd}").
std::string descriptor_path(int fd);

}  // namespace sk
