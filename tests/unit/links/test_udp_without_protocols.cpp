// The UDP link on a system without a protocol database (/etc/protocols missing): every lookup of a
// protocol by name fails here, as it does there, and the link must work all the same.
#include "LogWaiter.h"
#include "links/UdpConnection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int> g_lookups{0};
}

// This program's own definitions take the place of the C library's.
extern "C" int getprotobyname_r(const char*, struct protoent*, char*, size_t, struct protoent** result)
{
    ++g_lookups;
    *result = nullptr;
    return ENOENT;
}

extern "C" struct protoent* getprotobyname(const char*)
{
    ++g_lookups;
    return nullptr;
}

namespace {

TEST(UdpLinkWithoutProtocolDatabase, OpensSendsAndReceives)
{
    testenv::LogWaiter log;
    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len);

    CUdpConnection link;
    link.SetHost("127.0.0.1");
    link.SetPort(ntohs(a.sin_port));
    link.SetTimeout(10);
    link.SetRetries(1);
    ASSERT_EQ(link.Open(), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    EXPECT_EQ(link.GetResult(), 0) << log.Joined();
    EXPECT_TRUE(log.Contains("UDP>> Channel opened (Socket="));

    ASSERT_EQ(link.Send("hello", 5), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    EXPECT_EQ(link.GetResult(), 0);
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    char buf[16] = {};
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    EXPECT_EQ(recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(g_lookups.load(), 0);

    link.Close();
    close(peer);
}

} // namespace
