// The limited broadcast 255.255.255.255 reaches every simulated adapter; tried only inside a
// network namespace of this test's own (a thread of the test enters it, kxsim is started from
// that thread and so lives in it too).
#include "KxSimProcess.h"
#include "SimClients.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

using namespace testenv;

namespace {

bool LoopbackUp(std::string& why)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (!ok)
        why = std::string("lo up: ") + std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Runs body on a thread inside a new network namespace; answers a reason to skip, or "".
std::string InNamespace(const std::function<void()>& body)
{
    if (::geteuid() != 0)
        return "needs root for a network namespace";
    std::string skip;
    std::thread t([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skip = std::string("cannot make a network namespace: ") + std::strerror(errno);
            return;
        }
        if (!LoopbackUp(skip))
            return;
        body();
    });
    t.join();
    return skip;
}

} // namespace

TEST(KxSimNetns, LimitedBroadcastReachesEveryAdapter)
{
    std::string skip = InNamespace([] {
        KxSimProcess sim;
        ASSERT_TRUE(sim.Start({"--kx16", "3", "--kx160", "2", "--locator-port", "8001", "--first-ip", "127.0.0.10"}))
            << sim.Error();
        UdpProbe probe; // bound to 127.0.0.1: the namespace has no other route
        ASSERT_TRUE(probe.Ok());
        ASSERT_TRUE(probe.Send("255.255.255.255", 8001, "0 1 A")) << std::strerror(errno);
        auto replies = probe.Collect(5, 10000);
        ASSERT_EQ(replies.size(), 5u);
        std::set<std::string> from;
        for (auto& r : replies) {
            ASSERT_NE(sim.FindAddress(r.from), nullptr) << r.from;
            EXPECT_EQ(ParseLocatorReply(r.data).a.at(2), r.from);
            from.insert(r.from);
        }
        EXPECT_EQ(from.size(), 5u);

        // An address change by limited broadcast reaches its adapter.
        const SimDevice& d = sim.Devices()[2];
        probe.Send("255.255.255.255", 8001, "0" + d.serial + " 5 0 127.0.0.99 255.0.0.0 127.0.0.1 ");
        EXPECT_EQ(sim.WaitLine("kxsim changed " + d.serial), "kxsim changed " + d.serial + " 127.0.0.99 127.0.0.99");
        probe.Send("255.255.255.255", 8001, "0 1 A");
        auto again = probe.Collect(5, 10000);
        ASSERT_EQ(again.size(), 5u);
        std::set<std::string> now;
        for (auto& r : again)
            now.insert(r.from);
        EXPECT_EQ(now.count("127.0.0.99"), 1u);
        EXPECT_EQ(now.count(d.address), 0u);
        EXPECT_EQ(sim.Stop(), 0);
    });
    if (!skip.empty())
        GTEST_SKIP() << skip;
}
