#pragma once
// One launcher per data folder: the first instance holds a lock named after the data folder; a
// later one wakes it (its window comes to the front) and ends. The name comes from the folder
// itself, so "/x/data", "/x/data/", "/x/./data" or a link to it all name one guard.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/unique_fd.hpp"

namespace sk::app {

// 64-bit FNV-1a of a folder's path text, lower-cased: two folders that differ only in letter case
// share one guard. The guard hashes the data folder as `instance_folder` gives it.
uint64_t instance_hash(const std::filesystem::path& data_dir);
// "SkelmontLauncher-<16 hex>".
std::string instance_base_name(const std::filesystem::path& data_dir);
// The data folder as the guard names it: absolute, its existing part with every link, "." and ".."
// resolved, the rest normalised, no trailing separator.
std::filesystem::path instance_folder(const std::filesystem::path& data_dir);

// What the first instance keeps: the lock (kept only so that it stays held) and the wake-up FIFO.
// Either may be absent (the guard could not be made: no guard, or no wake-ups); without a lock,
// `unguarded` says why.
struct InstanceGuard {
    std::optional<UniqueFd> lock;
    std::optional<UniqueFd> show_event;
    std::string unguarded;
};

struct SecondInstance {};  // another instance holds the guard and was signalled: exit 0

struct GuardTiming {
    std::chrono::milliseconds retry_every{250};
    int signal_tries = 8;
};

// The guard lives in the user's runtime folder (platform/instance_lock.hpp); where that folder
// cannot be had (another user took "/tmp/skelmont-<uid>"), in the private folder "instance" of the
// data folder, which nobody else can take. Only when neither can hold it does the launcher run
// without a guard. `wait`: how long to keep retrying while another instance holds the guard (20 s
// after a self-update restart, else none).
std::variant<InstanceGuard, SecondInstance> acquire_instance_guard(const std::filesystem::path& data_dir,
                                                                   std::chrono::milliseconds wait,
                                                                   GuardTiming timing = {});

// Wakes the first instance of `data_dir`, as a later launch does (one try). False when nobody
// listens.
bool signal_first_instance(const std::filesystem::path& data_dir);

}  // namespace sk::app
