/*
 * Takes a non-blocking flock and retries when interrupted; EWOULDBLOCK, meaning the lock is held
 * elsewhere, answers false rather than an error.
 */
#include "platform/file_lock.hpp"

#include <sys/file.h>

#include <cerrno>

#include "platform/unique_fd.hpp"

namespace sk {

[[nodiscard]] std::expected<bool, std::error_code> try_lock_exclusive(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return std::unexpected(last_system_error());
    }
    return true;
}

}  // namespace sk
