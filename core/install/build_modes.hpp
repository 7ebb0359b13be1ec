#pragma once
// The modes of the build in use. A manifest carries no modes, and a file kept from an earlier
// build keeps whatever it had (a player's chmod, an archive tool, a umask of 0), so every
// successful update and repair, with nothing to fetch too, leaves its build closed to the other
// users of the machine: no file or folder of it writable by group or others, since whoever could
// write there could change the game the player runs, and its executable runnable by its owner.
// Only what the run's checks already read shows wrong is changed: a build whose modes are right
// costs no call per file. The launcher's own entries beside the builds, "versions" and
// current.json, follow the same rule, since whoever could write there could point the launcher at
// a build of theirs; the install folder itself is the player's and keeps its mode.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/install/manifest.hpp"
#include "core/install/own_files.hpp"
#include "platform/files.hpp"

namespace sk {

// The mode a build's file must have, from the permission bits it has: the executable gets owner
// rwx, and read-and-run for group and others where they could read it (set, not added to, so 0777
// and 0644 become 0755 and a private 0600 becomes 0700); any other file and every folder loses the
// write bits of group and others.
uint32_t wanted_file_mode(uint32_t mode, bool executable);
uint32_t wanted_folder_mode(uint32_t mode);

// Per manifest entry, the permission bits its check saw; kModeUnseen where no check looked.
inline constexpr uint32_t kModeUnseen = std::numeric_limits<uint32_t>::max();

// Settles the build `own` judges, whose every entry was just found serving, with `seen[i]` the
// mode of entry i. An entry whose seen mode is wrong is opened without following a link and
// changed only while it is still ours alone; the build folder and each folder on the way to the
// entries are looked at once each and changed where wrong, only when they are ours. A mode that
// cannot be changed (a file system without modes) is left as it is: the run does not fail for it.
void settle_build_modes(const OwnFiles& own, const Manifest& manifest, const std::vector<uint32_t>& seen);

// Settles "versions", held as `versions` (-1: none) and looked at once, and current.json as the run
// read it (`record`: none when it was not read or was reached through a link), each changed only
// where it is `user`'s and writable by group or others; the record only when it is a regular file,
// through the descriptor it was read from, so a file that took its name meanwhile stays as it is.
// A mode that cannot be changed is left as it is.
void settle_install_entries(int versions, const std::optional<OpenedFile>& record, uint32_t user);

}  // namespace sk
