#pragma once
// Whose an entry of the install folder is, for a run that builds, reads or swaps there. An entry
// of another user's is never built on; and a drive that shows what the player writes as another
// uid's (an owner mapping: sshfs without idmap, an NTFS or FAT drive mounted with uid=) is told
// apart from such an entry by making a fresh folder beside it and looking at whose it shows: that
// folder is the player's whatever the drive says.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/files.hpp"

namespace sk {

// An entry that shows as `owner`'s, not the player's. `drive_maps`: a folder made beside it a
// moment ago shows as another uid's too (`owner` is then the uid that folder shows), so the drive,
// not another user, put the uid there.
struct ForeignEntry {
    uint32_t owner = 0;
    bool drive_maps = false;
};

// Whether `info` is of this process's user.
[[nodiscard]] bool is_players(const FileInfo& info);

// `info`, seen of an entry inside the held folder `parent`, judged by `accept` (is_players, or
// ours_or_root where the launch takes root's files too): none when it passes; else who it shows as,
// and whether the drive maps owners (a probe folder made in `parent` and removed again).
[[nodiscard]] std::optional<ForeignEntry> foreign_entry(int parent, const FileInfo& info,
                                                        bool (*accept)(const FileInfo&) = is_players);

// The player's words for a foreign entry at `path`: the drive's mapping, or the entry and its owner.
[[nodiscard]] std::string foreign_entry_text(const std::filesystem::path& path, const ForeignEntry& entry);

// "{path}: {system text}" for a failure on `name` inside the held folder `parent`; a refused
// permission where the entry, or else the folder it is in, is another user's names that owner
// (and the folder, where the folder is the one that refused).
[[nodiscard]] std::string entry_error_text(int parent, const std::string& name,
                                           const std::filesystem::path& path, const std::error_code& err);

}  // namespace sk
