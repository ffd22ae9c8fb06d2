// The limited broadcast of the UDP link, tried only inside a network namespace that this test
// creates: the test binary runs itself again inside it ("ip netns exec"), where a veth pair stands
// in for the LAN.
#include "LogWaiter.h"
#include "RunProgram.h"
#include "links/UdpConnection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

// Marks the inner run: the outer test sets it just before starting itself again, the child
// inherits it, and the test body uses it to choose between setting up the namespace and sending
// the broadcast.
constexpr const char* kInnerVar = "DRAVIST_LINKS_NETNS_INNER";

// The path by which the test starts itself again. readlink writes no terminating zero, so the
// string is built from the returned length; a failed call gives an empty string.
std::string SelfPath()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// What runs inside the namespace.
void BroadcastInside()
{
    // The order matters: the pair must exist before it gets addresses, and the route comes last
    // because the kernel refuses one through a device that is down or with a source address it
    // does not own. Without that route the limited broadcast has no way out of the new namespace.
    for (const std::vector<std::string>& cmd :
         {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
          {"ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
          {"ip", "addr", "add", "10.77.0.1/24", "dev", "lan0"},
          {"ip", "addr", "add", "10.77.0.2/24", "dev", "lan1"},
          {"ip", "link", "set", "lan0", "up"},
          {"ip", "link", "set", "lan1", "up"},
          {"ip", "route", "add", "255.255.255.255/32", "dev", "lan0", "src", "10.77.0.1"}}) {
        const auto r = testrun::Run(cmd);
        ASSERT_EQ(r.status, 0) << cmd[1] << " " << cmd[2] << ": " << r.output;
    }

    // An adapter's socket: any address, the locator's kind of port.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0 here, so bind picks a free one and getsockname reads it back for the link
    // to aim at.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);

    testenv::LogWaiter log;
    CUdpConnection link;
    link.SetHost("255.255.255.255");
    link.SetPort(port);
    link.SetTimeout(10);
    // The link works asynchronously: a call returning 0 has started, WaitDone waits for its end,
    // and GetResult then tells how it went. Send and Receive below follow the same three steps.
    ASSERT_EQ(link.Open(), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    ASSERT_EQ(link.GetResult(), 0) << log.Joined();
    EXPECT_EQ(link.GetDestination().sin_addr.s_addr, htonl(INADDR_BROADCAST));
    EXPECT_EQ(ntohs(link.GetDestination().sin_port), port);

    ASSERT_EQ(link.Send("0 1 A", 5), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    EXPECT_EQ(link.GetResult(), 0) << log.Joined();
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char buf[64];
    sockaddr_in from{};
    len = sizeof from;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    ASSERT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "0 1 A");

    // The adapter answers the sender; the link takes it whatever its source.
    char answer[64] = {};
    // The receive is started before the answer is sent, and answer must stay in place until
    // WaitDone returns.
    ASSERT_EQ(link.Receive(answer, sizeof answer), 0);
    sendto(fd, "KX16 reply", 10, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    ASSERT_TRUE(link.WaitDone(20000));
    EXPECT_EQ(link.GetResult(), 0);
    EXPECT_EQ(std::string(answer, 10), "KX16 reply");
    EXPECT_EQ(link.Close(), 0);
    close(fd);
}

TEST(UdpBroadcastNetns, LimitedBroadcastGoesOutOnTheLinksPort)
{
    // This check comes first, or the inner run would go on to create a namespace of its own.
    if (std::getenv(kInnerVar)) {
        BroadcastInside();
        return;
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
    if (testrun::FindInPath("ip").empty()) GTEST_SKIP() << "no ip command";
    const std::string name = "dravist-links-" + std::to_string(getpid());
    const auto add = testrun::Run({"ip", "netns", "add", name});
    if (add.status != 0) GTEST_SKIP() << "cannot create a network namespace: " << add.output;
    setenv(kInnerVar, "1", 1);
    const auto inner = testrun::Run({"ip", "netns", "exec", name, SelfPath(),
                                     "--gtest_filter=UdpBroadcastNetns.LimitedBroadcastGoesOutOnTheLinksPort"});
    unsetenv(kInnerVar);
    testrun::Run({"ip", "netns", "delete", name});
    EXPECT_EQ(inner.status, 0) << inner.output;
    // An exit status of 0 is not enough: Google Test also ends with 0 when the inner test was
    // skipped or the filter matched nothing, so the summary must report one passed test.
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
}

} // namespace
