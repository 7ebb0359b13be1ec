#pragma once
// What a single-instance guard needs from the system: a per-user folder that only this user can
// enter, an exclusive lock that the system drops when its holder ends, and a FIFO through which a
// later process wakes the holder. The lock and the FIFO are named inside a folder held open (see
// platform/private_folder.hpp), so nothing is looked up again through a path that could have been
// swapped. Every descriptor is close-on-exec, so nothing the holder starts inherits the lock.
#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "platform/unique_fd.hpp"

namespace sk {

// "/tmp/skelmont-<uid>": the one private place whose name depends on nothing but the user, made
// when missing and set to 0700 when it is ours with another mode. Any other entry there (a link, a
// FIFO, a file, a folder of another user) is refused, never entered; the error names that path.
[[nodiscard]] std::expected<HeldFolder, FileError> user_tmp_dir();

// Opens (creating, 0600) `name` inside the folder `dir_fd` and takes an exclusive non-blocking
// flock on it. None when another process holds it. A link there is ELOOP; anything but a regular
// file of ours is EPERM (somebody else's file could be held locked by them forever).
[[nodiscard]] std::expected<std::optional<UniqueFd>, std::error_code> try_lock_file(int dir_fd,
                                                                                    const std::string& name);

// Makes the FIFO `name` inside `dir_fd` when missing (0600) and opens it for reading and writing,
// so reads block until a byte arrives and never see an end. Refuses anything there that is not a
// FIFO of ours.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_wake_fifo(int dir_fd, const std::string& name);

// Blocks until at least one wake byte arrives, then takes every byte waiting (signals that came
// together count once). False when the FIFO failed.
bool wait_wake_fifo(int fd);

// Writes one byte into the FIFO `name` inside `dir_fd` when a reader holds it open (never blocks).
// ENXIO: nobody reads it; ENOENT: it does not exist; EPERM: it is not a FIFO of ours.
[[nodiscard]] std::expected<void, std::error_code> signal_wake_fifo(int dir_fd, const std::string& name);

}  // namespace sk
