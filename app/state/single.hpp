#pragma once
// One launcher per data folder: the first instance holds a lock named after the data folder; a
// later one wakes it (its window comes to the front) and ends. The name comes from the folder's
// identity (its device and inode), so "/x/data", "/x/data/", "/x/./data", a link to it or a bind
// mount of it all name one guard, and two folders ("/x/data" and "/x/DATA") never share one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace sk::app {

// 64-bit FNV-1a of a folder's identity: its device, then its inode, each as 8 bytes, least
// significant first.
uint64_t instance_hash(const FileInfo& folder);
// 64-bit FNV-1a of a folder's path text, lower-cased: the guard's name of last resort, for a data
// folder that can be neither made nor opened (its path as `instance_folder` gives it).
uint64_t instance_hash(const std::filesystem::path& folder_text);
// "SkelmontLauncher-<16 hex>".
std::string instance_base_name(uint64_t hash);
// The guard's name for `data_dir` as the folder is now (nothing is made): from the folder's
// identity, else from its resolved path text.
std::string instance_base_name(const std::filesystem::path& data_dir);
// The data folder as the name of last resort takes it: absolute, its existing part with every
// link, "." and ".." resolved, the rest normalised, no trailing separator.
std::filesystem::path instance_folder(const std::filesystem::path& data_dir);

// What the first instance keeps: the lock (kept only so that it stays held), the wake-up FIFO and
// the data folder the guard is named after (kept open so that its identity cannot pass to another
// folder while the guard is held). Any may be absent (the guard could not be made: no guard, or no
// wake-ups; the folder could not be opened); without a lock, `unguarded` says why.
struct InstanceGuard {
    std::optional<UniqueFd> lock;
    std::optional<UniqueFd> data_folder;
    std::optional<UniqueFd> show_event;
    std::string unguarded;
};

// Another instance holds the guard: exit 0. `woken`: it took the wake-up (its window comes
// forward); else nobody reads its wake-ups here, as when the data folder is shared over the network
// with another machine where that launcher runs (the lock is seen there, the FIFO is not).
struct SecondInstance {
    bool woken = true;
};

struct GuardTiming {
    std::chrono::milliseconds retry_every{250};
    int signal_tries = 8;
};

// The data folder is made (when missing) and held first, and the guard named from the held folder;
// where it can be neither made nor opened, the guard is named from its resolved path text.
// The guard lives in the private folder "instance" of the data folder (the player's alone, see
// core/account/data_folder.hpp), so every start on one data folder meets it whatever its
// environment: with or without the session's runtime folder, from the desktop or a terminal. On a
// drive without Unix modes the player's own folder there holds it as open as the drive shows it.
// Only when that folder cannot hold it does the launcher run without a guard. `wait`: how long to keep
// retrying while another instance holds the guard (20 s after a self-update restart, else none).
std::variant<InstanceGuard, SecondInstance> acquire_instance_guard(const std::filesystem::path& data_dir,
                                                                   std::chrono::milliseconds wait,
                                                                   GuardTiming timing = {});

// Wakes the first instance of `data_dir`, as a later launch does (one try). False when nobody
// listens.
bool signal_first_instance(const std::filesystem::path& data_dir);

}  // namespace sk::app
