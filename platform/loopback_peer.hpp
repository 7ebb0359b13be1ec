#pragma once
// Who owns the other end of a TCP connection made on this machine, as the kernel's socket table
// (sock_diag) shows it. Unlike a Unix socket's peer credentials, a TCP connection carries no
// owner; the connecting socket is looked up by its four addresses instead.
#include <cstdint>
#include <expected>
#include <system_error>

namespace sk {

// The uid owning the socket at the other end of `connected_fd`, an IPv4 TCP connection whose
// peer is on this machine. ENOENT when no open socket answers to the peer's address: the peer
// went, or only a closed socket the kernel keeps for the connection's last packets (those carry
// no owner) is left; EAFNOSUPPORT for a connection that is not IPv4.
[[nodiscard]] std::expected<uint32_t, std::error_code> loopback_peer_uid(int connected_fd);

}  // namespace sk
