/*
 * Connects a client to a loopback listener and asks loopback_peer_uid who owns the accepted
 * connection's other end: this process's effective user while the client is open, and ENOENT once
 * it is closed.
 */
#include "platform/loopback_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/socket_io.hpp"
#include "platform/socket_open.hpp"

namespace sk {
namespace {

TEST(LoopbackPeerUid, AnswersTheOwnerOfALiveSocketAndNobodyForAClosedOne) {
    auto listener = listen_loopback(4);
    ASSERT_TRUE(listener);
    // The listener's port is read back so the client can connect to it.
    auto port = local_port(listener->get());
    ASSERT_TRUE(port);
    auto client = open_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(client);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(*port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client->get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto accepted = accept_connection(listener->get());
    ASSERT_TRUE(accepted);

    auto live = loopback_peer_uid(accepted->fd.get());
    ASSERT_TRUE(live) << live.error().message();
    EXPECT_EQ(*live, ::geteuid());

    // The kernel keeps the closed end until the connection is over, but it has no owner any more.
    client->reset();
    auto closed = loopback_peer_uid(accepted->fd.get());
    ASSERT_FALSE(closed);
    // The lookup fails rather than naming an owner for a socket whose far end is closed.
    EXPECT_EQ(closed.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace sk
