#pragma once
// An exclusive lock on an open file or folder: flock(2). The lock belongs to the open file, not to
// a name or to the process, so it is dropped by the kernel when the last descriptor of that open
// file closes, the holder killed included: nothing stale is ever left to clear. Callers open the
// descriptor close-on-exec (every descriptor of the launcher is), so nothing the holder starts
// keeps the lock after it ends.
#include <expected>
#include <system_error>

namespace sk {

// Takes an exclusive lock on the open file `fd` without waiting. True when it is now held through
// `fd` (also when it already was); false when another open file holds it, in this process or any
// other. Any other failure is the system's error: ENOLCK, EOPNOTSUPP or EBADF where the file
// system keeps no such locks for this kind of file.
[[nodiscard]] std::expected<bool, std::error_code> try_lock_exclusive(int fd);

}  // namespace sk
