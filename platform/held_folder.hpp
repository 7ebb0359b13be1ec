#pragma once
// Files and folders named inside a folder held open (hold_folder): each name is looked up from the
// descriptor, one step at a time, never by walking a whole path again, so a folder on the way that
// is swapped for a link meanwhile cannot redirect the operation. Each function is the one of the
// same name without "_in" in platform/files.hpp, whose types and descriptor operations come with
// this header. Unless said otherwise a link at the name is never followed: it is refused (ELOOP,
// or ENOTDIR where a folder is wanted) or, for removals and renames, taken as the link it is.
// Every descriptor made here is close-on-exec; every failure is the system's error code.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace sk {

// --- Whole files ---

// Points inside replace_file_in where a test changes the folder as another process could; empty
// in production. Each is called at most once per attempt.
struct ReplaceSteps {
    std::function<void()> written;  // the temporary file is written and flushed; its name is not checked yet
    std::function<void()> checked;  // the temporary name was checked; the rename comes next
};

// replace_file with both names inside the held folder `dir_fd`; a failure names `temp` or `target`
// as given.
[[nodiscard]] std::expected<void, FileError> replace_file_in(int dir_fd, const std::string& target,
                                                             const std::string& temp, std::string_view bytes,
                                                             const ReplaceSteps& steps = {});

// read_file for `name` inside the held folder `dir_fd`; links are followed as `options` says.
[[nodiscard]] std::expected<std::string, std::error_code> read_file_in(int dir_fd, const std::string& name,
                                                                       const ReadOptions& options);

// --- Opening a file ---

// `name` for reading, with what fstat says about the opened file.
[[nodiscard]] std::expected<OpenedFile, std::error_code> open_for_reading_in(int dir_fd,
                                                                             const std::string& name,
                                                                             const OpenOptions& options);
// `name` held without being opened for reading or writing (O_PATH), with what fstat says about
// it; a link there is held as the link it is. For a program started from the very file that was
// judged (descriptor_path), which needs no read permission for that.
[[nodiscard]] std::expected<OpenedFile, std::error_code> hold_file_in(int dir_fd, const std::string& name);
// The text of the link held as `link` (hold_file_in, a link there held as the link it is), read
// from that very link; ENAMETOOLONG when it is longer than any path.
[[nodiscard]] std::expected<std::string, std::error_code> held_link_text(int link);
// A new file `name` for writing with `mode`; fails with EEXIST when anything (a link included)
// already has that name, so a file that is not ours is never written through.
[[nodiscard]] std::expected<UniqueFd, std::error_code> create_new_file_in(int dir_fd, std::string_view name,
                                                                          uint32_t mode);
// A new empty file `name` for writing, with `mode`. Whatever else has that name (an old file, a
// link, a second name of some other file, a FIFO) is removed first, never opened or written
// through; a folder there fails with EISDIR.
[[nodiscard]] std::expected<UniqueFd, std::error_code> create_fresh_in(int dir_fd, const std::string& name,
                                                                       uint32_t mode);
// An existing `name`, for reading and for writes that always land at its end, never through a link
// (ELOOP) and without waiting on a FIFO; with what fstat says about the opened file, so its length
// is the length of what gets appended to.
[[nodiscard]] std::expected<OpenedFile, std::error_code> open_for_append_in(int dir_fd,
                                                                            const std::string& name);
// A copy of the regular file open as `source_fd` (read from its current position, the kernel's copy
// where the volumes allow it) into `name`, a new file (EEXIST when anything, a link included, has
// the name) with the source's mode bits, less the write bits of group and others.
[[nodiscard]] std::expected<void, std::error_code> copy_file_in(int source_fd, int dir_fd,
                                                                const std::string& name);

// --- Status ---

// fstatat(2) of `relative`, the last step followed or not.
[[nodiscard]] std::expected<FileInfo, std::error_code> file_info_in(int dir_fd, const char* relative,
                                                                    bool follow_links);

// --- Names, folders, links ---

// renameat(2): replaces `to`. A link at `from` is moved as the link it is.
[[nodiscard]] std::expected<void, std::error_code> rename_over_in(int dir_fd, std::string_view from,
                                                                  std::string_view to);
// The same from one held folder into another (EXDEV across volumes).
[[nodiscard]] std::expected<void, std::error_code> rename_over_in(int from_dir, std::string_view from,
                                                                  int to_dir, std::string_view to);
// linkat(2) without following: `to` inside `to_dir` becomes a second name of what `from` names
// inside `from_dir` (a link is linked as the link it is, not as its target).
[[nodiscard]] std::expected<void, std::error_code> hard_link_in(int from_dir, std::string_view from,
                                                                int to_dir, std::string_view to);
// unlinkat(2) of anything but a folder (a link goes as a link).
[[nodiscard]] std::expected<void, std::error_code> remove_file_in(int dir_fd, std::string_view name);
// unlinkat(2) of an empty folder.
[[nodiscard]] std::expected<void, std::error_code> remove_empty_dir_in(int dir_fd, std::string_view name);
// remove_tree for `name`: a link there goes as a link.
[[nodiscard]] std::expected<void, std::error_code> remove_tree_in(int dir_fd, const std::string& name);
// mkdirat(2) with `mode` (less the umask); an existing entry is EEXIST.
[[nodiscard]] std::expected<void, std::error_code> make_dir_in(int dir_fd, const std::string& name,
                                                               uint32_t mode);
// The folder `name` (one name) held in its turn; a link there fails with ENOTDIR, as anything else
// that is not a folder does.
[[nodiscard]] std::expected<UniqueFd, std::error_code> hold_folder_in(int dir_fd, const char* name);
// faccessat(2) of the held folder itself with the effective ids: whether this process may make,
// rename and remove names in it (EACCES, EROFS, ... when not).
[[nodiscard]] std::expected<void, std::error_code> may_change_names_in(int dir_fd);
// symlinkat(2): `name` is created holding `text`.
[[nodiscard]] std::expected<void, std::error_code> make_link_in(const std::string& text, int dir_fd,
                                                                const std::string& name);

}  // namespace sk
