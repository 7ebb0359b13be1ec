/*
 * Opens a socket with SOCK_CLOEXEC added to the requested type, returning the system error on
 * failure.
 */
#include "platform/socket_open.hpp"

#include <sys/socket.h>

namespace sk {

[[nodiscard]] std::expected<UniqueFd, std::error_code> open_socket(int family, int type, int protocol) {
    int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return std::unexpected(last_system_error());
    return UniqueFd(fd);
}

}  // namespace sk
