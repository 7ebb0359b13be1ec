#pragma once
// The last step of a move across file systems, once the settings name the verified copy: the old
// folder loses exactly what was copied. Each entry goes only while it is the one the listing saw
// and the player's (or root's), reached from the held old folder and never through a link; an
// entry of another user's, or one made there since the listing, stays with the folders that hold
// it.
#include <vector>

#include "core/install/folder_move.hpp"
#include "platform/files.hpp"

namespace sk {

// `source` is the old install folder, `source_info` what was seen of it when it was judged the
// player's; `files` and `folders` the copy's lists in the walk's order (a folder before anything
// in it, the record last). The record goes first, so an old folder that cannot be emptied never
// reads as an installed game. True when the old folder is gone.
bool remove_copied(const Path& source, const FileInfo& source_info, const std::vector<MoveFile>& files,
                   const std::vector<MoveFolder>& folders);

}  // namespace sk
