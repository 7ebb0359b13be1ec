#pragma once
// One run at a time on an install folder. An update, a repair and a folder move each hold an
// exclusive lock on the install folder itself for as long as they run, from the command line and
// the desktop alike: two of them at once would delete or move each other's staging build. The
// lock is taken on the folder, not on a file inside it that a run could delete or a move leave
// behind, and through a descriptor the kernel closes when the holder ends (platform/file_lock.hpp),
// so a killed run leaves nothing stale. A run that finds it taken changes nothing and says so.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/unique_fd.hpp"

namespace sk {

using Path = std::filesystem::path;

// The lock, held for as long as `folder` stays open: the install folder, held, for the run to reach
// everything inside it from. Where the folder's file system keeps no locks it is held all the same,
// unlocked: a player there still updates, only without the guard.
struct InstallLock {
    UniqueFd folder;
};

// What to do when the install folder is not there yet.
enum class MissingFolder {
    make,  // an update makes it (with its parents) and locks it before anything is put in it
    fail,  // a move has nothing to move: the system's error, naming the folder
};

// Takes the lock on `install_dir` without waiting. Fails with the player's text naming the folder
// when another run holds it, or with the system's error when the folder cannot be made or opened.
[[nodiscard]] std::expected<InstallLock, std::string> lock_install_folder(const Path& install_dir,
                                                                          MissingFolder missing);

}  // namespace sk
