/*
 * Blocking loops over stream sockets that retry on EINTR and return each failure as a
 * system-category error code. receive_line calls wait_readable before every one-byte read, which
 * polls the data descriptor together with a wake descriptor, so a stop request can end a line read
 * even partway through. receive_head instead runs against a single deadline with non-blocking
 * reads. listen_loopback, set_nonblocking and local_port set up a listener whose port the system
 * picks and the caller reads back.
 */
#include "platform/socket_io.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace sk {
namespace {

std::unexpected<std::error_code> failed(int err) {
    return std::unexpected(std::error_code(err, std::system_category()));
}

bool is_loopback_peer(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        // ntohl puts the address in host order, so the top eight bits are the first octet: any
        // 127.x.x.x peer counts, not only 127.0.0.1.
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

}  // namespace

[[nodiscard]] std::expected<Readiness, std::error_code> wait_readable(int fd, int wake_fd,
                                                                      const std::atomic<bool>& stop) {
    for (;;) {
        if (stop.load()) return Readiness::Stopped;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error());
        }
        // The wake descriptor is checked first, so a stop wins even when data is also waiting;
        // poll waits without limit (-1), so only input, a wake or a signal ends it.
        if (fds[1].revents != 0 || stop.load()) return Readiness::Stopped;
        if (fds[0].revents != 0) return Readiness::Readable;
    }
}

[[nodiscard]] std::expected<Accepted, std::error_code> accept_connection(int listen_fd) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        // peer_len is set again on each pass because accept4 overwrites it with the address's real
        // length.
        UniqueFd fd(::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC));
        if (fd) return Accepted{std::move(fd), is_loopback_peer(peer)};
        if (errno != EINTR) return std::unexpected(last_system_error());
    }
}

[[nodiscard]] std::expected<std::string, std::error_code> receive_line(int fd, size_t max_bytes, int wake_fd,
                                                                       const std::atomic<bool>& stop) {
    std::string line;
    for (;;) {
        // This is checked before each read, so a line of exactly max_bytes still ends on its line
        // feed; with max_bytes 3, a fourth byte before the feed fails on the next pass.
        if (line.size() > max_bytes) return failed(EMSGSIZE);
        auto ready = wait_readable(fd, wake_fd, stop);
        if (!ready) return std::unexpected(ready.error());
        if (*ready == Readiness::Stopped) return failed(ECANCELED);
        char c = 0;
        // Reading one byte per recv means no byte past the line feed is taken from the socket.
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_system_error());
        if (n == 0) return failed(ECONNRESET);
        if (c == '\n') return line;
        line.push_back(c);
    }
}

std::string receive_head(int fd, std::string_view terminator, size_t max_bytes,
                         std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string bytes;
    char buf[2048];
    while (bytes.size() < max_bytes) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is rounded up, so 0.4 ms remaining still polls for 1 ms instead of
        // stopping early.
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int ready =
            ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        // MSG_DONTWAIT means this read never blocks past the deadline; when nothing is there after
        // all, EAGAIN loops back to poll with the time left.
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
        // The terminator is searched for in all bytes so far, so one split across two reads is
        // still found.
        if (bytes.find(terminator) != std::string::npos) break;
    }
    return bytes;
}

[[nodiscard]] std::expected<void, std::error_code> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_system_error());
        // A send that took nothing is treated as the peer having gone.
        if (n == 0) return failed(EPIPE);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

void send_and_end_at_once(int fd, std::string_view bytes) {
    // Only an interrupted send is retried; a partial or refused send is left as it is, and
    // shutdown follows either way.
    while (::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    (void)::shutdown(fd, SHUT_WR);
}

void make_blocking_with_timeouts(int fd, std::chrono::milliseconds timeout) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{};
    // Milliseconds are split into seconds and microseconds: 1500 ms gives tv_sec 1 and tv_usec
    // 500000.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> listen_loopback(int backlog) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_system_error());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the system choose a free port, which local_port reads back.
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        return std::unexpected(last_system_error());
    if (::listen(fd.get(), backlog) < 0) return std::unexpected(last_system_error());
    return fd;
}

[[nodiscard]] std::expected<void, std::error_code> set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<uint16_t, std::error_code> local_port(int fd) {
    // The address is read as sockaddr_in, the form listen_loopback binds.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) < 0)
        return std::unexpected(last_system_error());
    return ntohs(bound.sin_port);
}

}  // namespace sk
