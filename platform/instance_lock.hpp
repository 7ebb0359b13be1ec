#pragma once
// What a single-instance guard needs from the system: a per-user folder that only this user can
// enter, an exclusive lock that the system drops when its holder ends, and a FIFO through which a
// later process wakes the holder. Every descriptor is close-on-exec, so nothing the holder starts
// inherits the lock.
#include <expected>
#include <filesystem>
#include <optional>

#include "platform/unique_fd.hpp"

namespace sk {

// $XDG_RUNTIME_DIR when it is ours and private, else "/tmp/skelmont-<uid>" (made 0700 when
// missing, then checked: a folder, not a link, ours, mode 0700). The error is the errno.
[[nodiscard]] std::expected<std::filesystem::path, int> user_runtime_dir();

// Opens (creating, 0600) `path` and takes an exclusive non-blocking flock on it. None when another
// process holds it; the error is the errno of any other failure.
[[nodiscard]] std::expected<std::optional<UniqueFd>, int> try_lock_file(const std::filesystem::path& path);

// Makes the FIFO at `path` when missing (0600) and opens it for reading and writing, so reads
// block until a byte arrives and never see an end. Refuses anything at `path` that is not a FIFO
// of ours.
[[nodiscard]] std::expected<UniqueFd, int> open_wake_fifo(const std::filesystem::path& path);

// Blocks until at least one wake byte arrives, then takes every byte waiting (signals that came
// together count once). False when the FIFO failed.
bool wait_wake_fifo(int fd);

// Writes one byte into the FIFO when a reader holds it open (never blocks). The error is the errno
// (ENXIO: nobody reads it; ENOENT: it does not exist).
[[nodiscard]] std::expected<void, int> signal_wake_fifo(const std::filesystem::path& path);

}  // namespace sk
