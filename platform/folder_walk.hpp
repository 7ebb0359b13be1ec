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

// The folder the walk ended at, held (O_PATH, close-on-exec) without being opened, and what fstat
// says about it: a folder that this user may not read is still held, so its owner can be judged.
struct WalkedFolder {
    UniqueFd held;
    FileInfo info;
};

// Where and why the walk stopped: `path` is the entry as the walk spelled it (after the links it
// followed). With EPERM, `link_owner` is set for a link that belongs neither to this process's
// effective user nor to root, and `folder_owner` for a folder on the way (one a name is looked up
// in) that belongs to neither: its owner may rename what is in it, so the path is theirs to lead.
struct WalkStop {
    std::error_code code;
    std::filesystem::path path;
    std::optional<uint32_t> link_owner;
    std::optional<uint32_t> folder_owner;
};

enum class MissingFolder {
    stop,  // ENOENT at the first name that is missing
    make,  // each missing folder is made with `mode` (less the umask) inside the one before it
};

// Walks `dir` from "/" (a relative path from the working folder), following "." and ".." as the
// system does. Links of this user's or root's are followed, at most kMaxLinks of them (ELOOP);
// anything on the way that is not a folder is ENOTDIR; a folder on the way of another user's
// stops the walk. The caller judges the folder it gets.
[[nodiscard]] std::expected<WalkedFolder, WalkStop> walk_to_folder(const std::filesystem::path& dir,
                                                                   MissingFolder missing, uint32_t mode);

// The folder the walk held, opened for reading (close-on-exec): that very folder, not whatever its
// path names by now.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_walked_folder(const WalkedFolder& folder);

}  // namespace sk
