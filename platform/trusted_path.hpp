#pragma once
// A path that nobody but this user and root can make name another file: the rule for loading a
// file by its path, where it cannot be reached through a descriptor already checked.
#include <expected>
#include <filesystem>
#include <string>

namespace sk {

// `path` with its links resolved, when every folder from "/" down to the one that holds it is a
// folder (never a link) owned by this user or root that neither its group nor others may write to.
// The sticky bit does not make a folder closed: others still put names of their own in it. The error
// names the first folder that fails, "{folder}: other users can change this folder, so nothing is
// loaded through it", or is "{path}: {system text}" when a step cannot be looked at.
[[nodiscard]] std::expected<std::filesystem::path, std::string> path_nobody_else_can_change(
    const std::filesystem::path& path);

}  // namespace sk
