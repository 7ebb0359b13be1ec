#pragma once
// A folder reached by its path one name at a time, every link on the way judged by its owner
// before it is followed: for a folder whose path alone says where a process keeps its own files,
// where a link another user made (the folder's own name, or any name on the way) would take those
// files into a folder of theirs. Each step is opened from the folder held before it, and each link
// is judged on the link held open, whose text is read from that very link, so nothing is looked up
// twice.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace sk {

// The folder the walk ended at, open for reading (close-on-exec), and what fstat says about it.
struct WalkedFolder {
    UniqueFd fd;
    FileInfo info;
};

// Where and why the walk stopped: `path` is the entry as the walk spelled it (after the links it
// followed). `link_owner` is set (with EPERM) for a link that belongs neither to this process's
// effective user nor to root.
struct WalkStop {
    std::error_code code;
    std::filesystem::path path;
    std::optional<uint32_t> link_owner;
};

enum class MissingFolder {
    stop,  // ENOENT at the first name that is missing
    make,  // each missing folder is made with `mode` (less the umask) inside the one before it
};

// Walks `dir` from "/" (a relative path from the working folder), following "." and ".." as the
// system does. Links of this user's or root's are followed, at most kMaxLinks of them (ELOOP);
// anything on the way that is not a folder is ENOTDIR. Nothing about the folders on the way is
// judged but their links: the caller judges the folder it gets.
[[nodiscard]] std::expected<WalkedFolder, WalkStop> walk_to_folder(const std::filesystem::path& dir,
                                                                   MissingFolder missing, uint32_t mode);

}  // namespace sk
