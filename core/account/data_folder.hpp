#pragma once
// The data folder is the player's alone. It holds the settings (with the e-mail), "game.pid", the
// game's boot crumbs and the instance guard: a folder that others may write lets them swap those
// for links or plant a "game.pid" of their choosing, and a folder of another user's (or one reached
// through another user's link) puts the player's files in that user's hands. Every start, desktop
// and command line, takes the folder through claim_data_dir before anything is written there.
#include <expected>
#include <filesystem>
#include <string>

namespace sk {

using Path = std::filesystem::path;

enum class MissingDataDir {
    leave,  // made later, by whatever writes there first
    make,   // made now (0700, with every missing folder above it)
};

// Refuses `data_dir`, with the player's message naming it, when it belongs to another user (root
// included, unless the player is root; judged whether or not the player may read it), when its path
// goes through a link that is neither the player's nor root's (its own name or any name on the
// way), or through a folder of another user's (neither the player's nor root's), who may rename
// what is in it. A folder of the player's that group or others may write is closed to 0700,
// through the folder as held. Nothing else stops a start here: a folder that cannot be made,
// opened or closed is left to the writes that need it, which name their own failures.
[[nodiscard]] std::expected<void, std::string> claim_data_dir(const Path& data_dir, MissingDataDir missing);

}  // namespace sk
