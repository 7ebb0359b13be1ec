#pragma once
// Open descriptors for callers that keep their own loop over a file (copying with progress,
// hashing, checking what was really opened). Every descriptor is close-on-exec; every failure is
// the system's error code.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>

#include "platform/file_stream.hpp"
#include "platform/fileio.hpp"
#include "platform/unique_fd.hpp"

namespace sk {

struct OpenOptions {
    // A link is not followed (ELOOP).
    bool no_links = false;
    // Opening a FIFO does not wait for a writer; the caller refuses it by its FileInfo.
    bool no_wait = false;
};

// A file opened for reading, with what fstat says about the opened file itself (not about
// whatever the path names a moment later).
struct OpenedFile {
    UniqueFd fd;
    FileInfo info;
};

[[nodiscard]] std::expected<OpenedFile, std::error_code> open_for_reading(const Path& path,
                                                                          const OpenOptions& options);
// `name` inside the folder open as `dir_fd`, for reading.
[[nodiscard]] std::expected<OpenedFile, std::error_code> open_in_folder(int dir_fd, const std::string& name,
                                                                        const OpenOptions& options);
// A folder, never through a link, with what fstat says about it.
[[nodiscard]] std::expected<OpenedFile, std::error_code> open_folder(const Path& dir);

// Creates or truncates `path` for writing, never through a link; a new file gets `mode`.
[[nodiscard]] std::expected<UniqueFd, std::error_code> create_for_writing(const Path& path, uint32_t mode);
// A new empty file `name` inside the held folder `dir_fd`, for writing, with `mode`. Whatever else
// has that name (an old file, a link, a second name of some other file, a FIFO) is removed first,
// never opened or written through; a folder there fails with EISDIR.
[[nodiscard]] std::expected<UniqueFd, std::error_code> create_fresh_in(int dir_fd, const std::string& name,
                                                                       uint32_t mode);
// An existing `name` inside the held folder `dir_fd`, for reading and for writes that always land
// at its end, never through a link (ELOOP) and without waiting on a FIFO; with what fstat says
// about the opened file, so its length is the length of what gets appended to.
[[nodiscard]] std::expected<OpenedFile, std::error_code> open_for_append_in(int dir_fd,
                                                                            const std::string& name);

// Entries named relative to the folder open as `dir_fd`: mkdirat(2), symlinkat(2) and unlinkat(2)
// (`folder` removes an empty folder).
[[nodiscard]] std::expected<void, std::error_code> make_dir_in(int dir_fd, const std::string& name,
                                                               uint32_t mode);
[[nodiscard]] std::expected<void, std::error_code> make_link_in(const std::string& text, int dir_fd,
                                                                const std::string& name);
[[nodiscard]] std::expected<void, std::error_code> remove_in(int dir_fd, const std::string& name,
                                                             bool folder);

// A name through which other processes reach the file open as `fd` in this process, for as long as
// it stays open ("/proc/{pid}/fd/{fd}").
std::string descriptor_path(int fd);

// fchmod(2).
[[nodiscard]] std::expected<void, std::error_code> set_fd_mode(int fd, uint32_t mode);

}  // namespace sk
