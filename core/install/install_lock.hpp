#pragma once
// One run at a time on an install folder. An update, a repair and a folder move each hold an
// exclusive lock for the install folder for as long as they run, from the command line and the
// desktop alike: two of them at once would delete or move each other's staging build. The lock is
// a file in a private folder of the player's, never the install folder or anything in it: any
// user who can read a folder can flock it, and would hold the player's runs back for as long as
// they liked. The file is named from the folder's identity (its device and inode, read on the
// folder held open), so every spelling of one folder (a link, "/x/./game", a bind mount) names one
// lock, a folder renamed by a move keeps its lock, and two folders never share one. It is a flock
// (platform/file_lock.hpp), dropped by the kernel when the holder ends, so a killed run leaves
// nothing stale. A run that finds it taken changes nothing and says so.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace sk {

using Path = std::filesystem::path;

// The lock, held for as long as this stays: `folder` is the install folder, held, for the run to
// reach everything inside it from (and so that its identity, which names the lock, cannot pass to
// another folder meanwhile); `locks` the lock files held. Where no private place can hold a lock
// `locks` is empty: a player there still updates, only without the guard.
struct InstallLock {
    UniqueFd folder;
    std::vector<UniqueFd> locks;
};

// What to do when the install folder is not there yet.
enum class MissingFolder {
    make,  // an update makes it (with its parents) and locks it before anything is put in it
    fail,  // a move has nothing to move: the system's error, naming the folder
};

// Takes the lock on `install_dir` without waiting, in each private place of the player's that can
// be had (platform/instance_lock.hpp): the session's runtime folder, "/tmp/skelmont-<uid>" and the
// private folder "locks" of the data folder `data_dir` (none when empty), so that two runs from
// different sessions, or one that found a place taken by another user, still keep each other out.
// Fails with the player's text naming the folder when another run holds it, or with the system's
// error when the folder cannot be made or opened.
[[nodiscard]] std::expected<InstallLock, std::string> lock_install_folder(const Path& install_dir,
                                                                          MissingFolder missing,
                                                                          const Path& data_dir);

}  // namespace sk
