#pragma once
// The loops around a listening or connected stream socket: accepting, waiting for input with a
// way to stop the wait, receiving a line or a request head, sending everything. Every descriptor
// made here is close-on-exec; every failure is the system's error code.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace sk {

enum class Readiness { Readable, Stopped };

// Waits until `fd` has something to read (or was closed at the other end), or until `stop` is set
// and `wake_fd` signalled.
[[nodiscard]] std::expected<Readiness, std::error_code> wait_readable(int fd, int wake_fd,
                                                                      const std::atomic<bool>& stop);

struct Accepted {
    UniqueFd fd;
    bool from_loopback = false;  // an IPv4 127.x.x.x or IPv6 ::1 peer
};

// One connection from a listening socket; EAGAIN when none waits on a non-blocking listener.
// Interruptions are retried.
[[nodiscard]] std::expected<Accepted, std::error_code> accept_connection(int listen_fd);

// Bytes up to the first line feed (not included), at most `max_bytes` before it. Fails with
// ECANCELED when the stop came first, EMSGSIZE for a longer line, ECONNRESET when the peer left
// before the line ended, or the system's error.
[[nodiscard]] std::expected<std::string, std::error_code> receive_line(int fd, size_t max_bytes, int wake_fd,
                                                                       const std::atomic<bool>& stop);

// What arrives until `terminator` has been seen, the peer closes, a read fails, `limit` has passed
// since the call, or `max_bytes` have come (the last read may go past them). The limit is for the
// whole head, so a peer that sends a byte now and then cannot stretch the read.
std::string receive_head(int fd, std::string_view terminator, size_t max_bytes,
                         std::chrono::milliseconds limit);

// All of `bytes`, going on after short writes; a peer that went away is EPIPE, never a signal.
[[nodiscard]] std::expected<void, std::error_code> send_all(int fd, std::string_view bytes);
// What of `bytes` the socket takes at once, without waiting for the peer to read and without a
// signal; then the connection's sending side is closed, so the peer sees an orderly end after those
// bytes. Failures are ignored: this is a last word to a peer nothing more is owed.
void send_and_end_at_once(int fd, std::string_view bytes);

// Clears O_NONBLOCK and gives reads and writes a time limit each. Best effort.
void make_blocking_with_timeouts(int fd, std::chrono::milliseconds timeout);

// A TCP socket listening on 127.0.0.1 at a port the system picks.
[[nodiscard]] std::expected<UniqueFd, std::error_code> listen_loopback(int backlog);
[[nodiscard]] std::expected<void, std::error_code> set_nonblocking(int fd);
// The port a TCP socket is bound to.
[[nodiscard]] std::expected<uint16_t, std::error_code> local_port(int fd);

}  // namespace sk
