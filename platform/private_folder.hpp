#pragma once
// The one rule for a folder that only this user can enter: really a folder (never a link, a FIFO or
// a file), owned by us, mode 0700. Everything is checked on the opened folder itself, never on a
// path that may name something else a moment later, and the caller goes on from that descriptor.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace sk {

enum class PrivateFolderUse {
    // A folder somebody else provides (the session's runtime folder): taken as it is or refused,
    // never made or changed.
    as_is,
    // A folder of ours: made (0700) when missing, and set back to 0700 when it is ours with another
    // mode. Its parent must exist.
    ours,
    // As `ours`, except that a folder of ours whose drive refuses to change its mode (EPERM or
    // EOPNOTSUPP from chmod: a drive without Unix modes, NTFS, exFAT or vfat shared with Windows,
    // which shows every folder open to all) is taken as the drive shows it. For a folder that must
    // be found by every process of the user on that drive, where any folder is as open as this one.
    ours_or_modeless_drive,
};

// `dir` held open (read-only, close-on-exec) when it is a private folder. Errors: ENOTDIR for
// anything that is not a folder, a link included (never followed); EPERM for a folder of another
// user or (as_is) one open to others; any other error of mkdir(2), open(2) or fchmod(2) as it came
// (for ours_or_modeless_drive, fchmod's EPERM and EOPNOTSUPP are no error).
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_private_folder(const std::filesystem::path& dir,
                                                                           PrivateFolderUse use);
// The same for `name` inside the folder held open as `dir_fd`, so the folder it is made in is the
// one that was opened, not whatever the parent's path names by now.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_private_folder_in(int dir_fd,
                                                                              const std::string& name,
                                                                              PrivateFolderUse use);

struct HeldFolder {
    std::filesystem::path path;
    UniqueFd fd;
};

// $XDG_RUNTIME_DIR (trailing slashes dropped) when it is an absolute path to a private folder,
// taken as it is; none when it is unset, relative, or not private.
[[nodiscard]] std::optional<HeldFolder> private_runtime_dir();

}  // namespace sk
