#pragma once
// One file through its descriptor: opening it for writing, appending or reading, reads at the
// current position or at an offset, flushing to the disk, its status. Every descriptor made here
// is close-on-exec; every failure is the system's error code, for the caller to turn into
// "{path}: {system text}" (path_error).
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace sk {

// Creates `path` or empties it, for writing.
[[nodiscard]] std::expected<UniqueFd, std::error_code> create_truncated(const std::filesystem::path& path,
                                                                        mode_t mode);
// Opens an existing `path` for reading and for writes that always land at its end.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_for_append(const std::filesystem::path& path);
// Creates `name` inside the folder `dir_fd` for writing; fails with EEXIST when anything (a link
// included) already has that name, so a file that is not ours is never written through.
[[nodiscard]] std::expected<UniqueFd, std::error_code> create_new_at(int dir_fd, std::string_view name,
                                                                     mode_t mode);
// Up to `len` bytes at the current position; 0 at the end. Interruptions are retried.
[[nodiscard]] std::expected<size_t, std::error_code> read_some(int fd, void* out, size_t len);
// Up to `len` bytes at `offset`, without moving the position; 0 at the end. Interruptions are retried.
[[nodiscard]] std::expected<size_t, std::error_code> read_some_at(int fd, void* out, size_t len,
                                                                  uint64_t offset);
// `len` bytes at `offset`, going on after short reads; fewer only where the file ends first.
[[nodiscard]] std::expected<size_t, std::error_code> read_full_at(int fd, void* out, size_t len,
                                                                  uint64_t offset);

// fsync: the data written so far reaches the disk.
[[nodiscard]] std::expected<void, std::error_code> flush_file(int fd);

struct FileStatus {
    bool regular = false;  // a regular file (not a folder, FIFO, device...)
    uint64_t size = 0;
    mode_t mode = 0;     // permission bits (07777)
    uint64_t links = 0;  // names the file has; 0 once its last name was removed
};
// What the descriptor refers to.
[[nodiscard]] std::expected<FileStatus, std::error_code> file_status(int fd);
// What `path` names, following links.
[[nodiscard]] std::expected<FileStatus, std::error_code> file_status(const std::filesystem::path& path);

}  // namespace sk
