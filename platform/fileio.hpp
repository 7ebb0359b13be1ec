#pragma once
// Small file operations on top of POSIX calls; every descriptor is close-on-exec and every
// failure comes back as a "{path}: {system text}" message.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sk {

using Path = std::filesystem::path;

// The whole file. Refuses a folder. `max_bytes` guards against reading something huge by mistake.
std::expected<std::string, std::string> read_file(const Path& path, size_t max_bytes = 64u << 20);

// Creates or truncates `path` and writes `bytes`; with `flush` the data reaches the disk before
// this returns.
std::expected<void, std::string> write_file(const Path& path, std::string_view bytes, bool flush = false);

// rename(2): replaces `to`. The message names `to`.
std::expected<void, std::string> rename_over(const Path& from, const Path& to);

// fsync of a folder, so that a rename inside it survives a crash. Failures are ignored by callers
// on file systems that refuse it.
std::expected<void, std::string> flush_dir(const Path& dir);

// create_directories with a message naming the folder.
std::expected<void, std::string> make_dirs(const Path& dir);

// lstat-based: true only for a regular file (a link to one is not).
bool is_regular_file_nofollow(const Path& path);

// Writes all of `data` to `fd`, going on after short writes and interruptions; 0 or the errno.
[[nodiscard]] int write_all(int fd, const void* data, size_t len);
// true when the path names anything at all (a dangling link included).
bool path_exists_nofollow(const Path& path);

}  // namespace sk
