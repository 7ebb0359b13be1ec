#pragma once
// Whose the entries are that an update or repair reads, builds on or swaps, checked where the run
// can still stop before fetching anything: another user's entry is never built on, a drive that
// shows the player's files as another uid's is named as such, and a permission another user's
// folder refuses names that folder and its owner.
#include <expected>
#include <optional>
#include <string>

#include "core/install/install.hpp"

namespace sk {

// A run that fetches ends by moving its build into "versions" (held as `versions`, -1: none yet),
// which is then closed to others, and writing the record in the install folder: "versions" must be
// the player's alone, and the install folder one whose permissions let the player change it; else
// the error names the folder and, where it is another user's, its owner. Any other failure to look
// is left to the steps that meet it.
[[nodiscard]] std::expected<void, std::string> ready_for_swap(int install_fd, const Path& install_dir,
                                                              int versions);

// Why `entry` does not serve in the assembled staging build (held as `staging_build`, at
// `staging`): a file there that shows as another uid's is named with its owner (or the drive's
// mapping), not taken for a missing one that a retry fetches again only to meet the same.
[[nodiscard]] std::string missing_from_assembled(int staging_build, const Path& staging,
                                                 const FileEntry& entry);

}  // namespace sk
