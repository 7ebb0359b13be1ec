#pragma once
// One owner rule for every run over an install folder (the launch, status, update, repair, a
// folder move): the record "current.json", "versions" and the build folder in use must belong to
// the player (this process's user) or to root, each judged as it was opened, never by a second look
// at its name. An install where one of them is another user's is not the player's: the run changes
// nothing and names the entry and its owner. Only the install folder's own path is followed (the
// player chose it, links on it included); below it the record is reached through a link only when
// every link on the way is the player's too, and "versions" and the build through none. A link of
// another user's where one of them belongs is theirs as much as a file would be. An open folder
// alone refuses nothing: a game drive without Unix modes shows every entry as the player's at 0777.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/install/install.hpp"
#include "platform/unique_fd.hpp"

namespace sk {

// The entry that is another user's, and whose it is.
struct OtherUsersEntry {
    Path path;
    uint32_t owner = 0;
};

// The player's message for any run over the install but the launch: "Pertence a outro usuario
// (nobody), esta instalacao nao e sua: PATH".
std::string not_the_players_install(const OtherUsersEntry& entry);

// The record of the held install folder `install` (at `install_dir`, for the messages). None when
// there is no record to read: none there, unreadable, or not a record.
[[nodiscard]] std::expected<std::optional<Installed>, OtherUsersEntry> judge_record(int install,
                                                                                    const Path& install_dir);

// "versions" and the build folder `record` names, held (O_RDONLY) when each is a folder of the
// player's or root's; a missing one, or one that is not a folder (a link of the player's in its
// place, say), is left closed: no build of this install.
struct HeldBuildFolders {
    UniqueFd versions;
    UniqueFd build;
};
[[nodiscard]] std::expected<HeldBuildFolders, OtherUsersEntry> judge_build_folders(
    int install, const Path& install_dir, const std::optional<Installed>& record);

// The whole judgement, for a run over the install folder: the folder held (closed when it cannot
// be opened: nothing installed), its record and the build folders in use.
struct JudgedInstall {
    UniqueFd install;
    std::optional<Installed> record;
    HeldBuildFolders folders;
};
[[nodiscard]] std::expected<JudgedInstall, OtherUsersEntry> judge_install(const Path& install_dir);

// judge_install for a run that only needs the verdict: the message of a refusal. The run checks
// before it fetches anything, and again on the install folder it holds with its lock. On a drive
// that can map owners (platform/volume.hpp, may_map_owners) a refusal first tells the drive's
// mapping from another user by a folder made in the install folder and removed again, and then
// names the drive (drive_shows_other_owner); on any other file system nothing is written and the
// refusal leaves the folder exactly as it was.
[[nodiscard]] std::expected<void, std::string> check_players_install(const Path& install_dir);
[[nodiscard]] std::expected<void, std::string> check_players_install(int install, const Path& install_dir);

}  // namespace sk
