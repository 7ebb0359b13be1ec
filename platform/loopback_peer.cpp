#include "platform/loopback_peer.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/socket_open.hpp"

namespace sk {
namespace {

struct LookupRequest {
    nlmsghdr head;
    inet_diag_req_v2 req;
};

}  // namespace

[[nodiscard]] std::expected<uint32_t, std::error_code> loopback_peer_uid(int connected_fd) {
    sockaddr_in ours{}, peer{};
    socklen_t ours_len = sizeof ours, peer_len = sizeof peer;
    if (::getsockname(connected_fd, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0 ||
        ::getpeername(connected_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
        return std::unexpected(last_system_error());
    if (ours.sin_family != AF_INET || peer.sin_family != AF_INET) return error_result(EAFNOSUPPORT);

    auto nl = open_socket(AF_NETLINK, SOCK_DGRAM, NETLINK_SOCK_DIAG);
    if (!nl) return std::unexpected(nl.error());
    // Connected to the kernel, the socket takes no message from any other process, so no local
    // program can slip in an answer of its own.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::connect(nl->get(), reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != 0)
        return std::unexpected(last_system_error());

    // One exact look-up (no dump) of the peer's socket: its source is the peer's address, its
    // destination ours.
    LookupRequest msg{};
    msg.head.nlmsg_len = sizeof msg;
    msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.head.nlmsg_flags = NLM_F_REQUEST;
    msg.head.nlmsg_seq = 1;
    msg.req.sdiag_family = AF_INET;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    msg.req.id.idiag_sport = peer.sin_port;
    msg.req.id.idiag_dport = ours.sin_port;
    msg.req.id.idiag_src[0] = peer.sin_addr.s_addr;
    msg.req.id.idiag_dst[0] = ours.sin_addr.s_addr;
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    for (;;) {
        if (::send(nl->get(), &msg, sizeof msg, 0) >= 0) break;
        if (errno != EINTR) return std::unexpected(last_system_error());
    }

    alignas(nlmsghdr) char buf[8192];
    ssize_t n;
    do {
        n = ::recv(nl->get(), buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(last_system_error());
    auto len = static_cast<unsigned>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_seq != msg.head.nlmsg_seq) continue;
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return error_result(EBADMSG);
            const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            return error_result(err->error < 0 ? -err->error : ENOENT);
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return error_result(EBADMSG);
        inet_diag_msg found;
        std::memcpy(&found, NLMSG_DATA(h), sizeof found);
        // A socket its process has closed (waiting out the connection's end) has no inode and
        // shows uid 0: it belongs to nobody. Where the peer's socket is gone, the kernel may answer
        // a listening socket on the peer's port instead: that is not the peer either.
        if (found.idiag_inode == 0 || found.idiag_state == TCP_LISTEN) return error_result(ENOENT);
        if (found.id.idiag_sport != peer.sin_port || found.id.idiag_dport != ours.sin_port ||
            found.id.idiag_src[0] != peer.sin_addr.s_addr || found.id.idiag_dst[0] != ours.sin_addr.s_addr)
            return error_result(ENOENT);
        return found.idiag_uid;
    }
    return error_result(EBADMSG);
}

}  // namespace sk
