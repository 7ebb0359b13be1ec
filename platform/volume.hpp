#pragma once
// Volumes and mounts as the install-folder rules see them: a "volume" is the file system that
// holds a path (its device number), a "root" is "/" or a mount point. Paths that do not exist yet
// are judged by their nearest existing ancestor, since that is where they would be created.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace sk {

using Path = std::filesystem::path;

// The path itself or the nearest folder above it that exists (links followed); none when nothing
// at or above it exists.
[[nodiscard]] std::optional<Path> nearest_existing(const Path& path);

// The device number of the nearest existing path at or above `path`.
[[nodiscard]] std::optional<uint64_t> volume_of(const Path& path);

// The bytes an unprivileged writer may still use on the file system that holds `path` (which
// must exist); saturates instead of overflowing.
[[nodiscard]] std::expected<uint64_t, std::error_code> available_bytes(const Path& path);

// True for "/" and for the root folder of a mounted file system (bind mounts included).
bool is_mount_root(const Path& path);

// The mount point of the file system that holds `path` (judged by its nearest existing ancestor,
// links resolved); none when nothing at or above it exists.
[[nodiscard]] std::optional<Path> mount_point_of(const Path& path);

// Whether the file system that holds the open `fd` may show files under an owner of its own
// choosing rather than the one who wrote them: FUSE (sshfs, ntfs-3g), FAT, exFAT, NTFS and SMB/CIFS
// drives, mounted with uid= or without an owner mapping for this user. On any other file system a
// file's owner is the one it has on disk.
[[nodiscard]] bool may_map_owners(int fd);

// Creates `dir` with its missing parents, creates `file_name` in it, writes two bytes, closes and
// deletes it, then removes the folders it created (deepest first; only empty ones go). Fails with
// the error of the step that failed. Whatever happens, nothing it created stays behind.
[[nodiscard]] std::expected<void, std::error_code> probe_dir_writable(const Path& dir,
                                                                      std::string_view file_name);

}  // namespace sk
