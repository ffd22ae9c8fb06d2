// Ping, best interface and ARP cache inside a network namespace of the test's own, with a veth pair.
#include "RunProgram.h"
#include "TestEnv.h"

#include "discovery/IpHlpApi.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

// Runs CIpHlpApi against real kernel networking in a throwaway namespace. The fixture creates a
// named namespace with a veth pair on two /24 subnets, moves the test's thread into it, and
// afterwards releases the API instance, returns home and deletes the namespace. The tests change
// neighbour entries or sysctls there with the ip tool and check return values and captured log
// lines. They need root and are skipped without it. Addr and Dotted convert between text and
// addresses in network byte order.
uint32_t Addr(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

std::string Dotted(uint32_t a)
{
    char t[INET_ADDRSTRLEN];
    in_addr in{a};
    inet_ntop(AF_INET, &in, t, sizeof t);
    return t;
}

class NetnsIpHlp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        // The process id keeps runs going on at the same time from colliding on the name.
        m_name = "dravist-disc-" + std::to_string(::getpid());
        testrun::Result r = Ip({"netns", "add", m_name});
        if (!r.started || r.status != 0) GTEST_SKIP() << "no network namespace: " << r.output;
        // TearDown also runs after a skip or a failed SetUp, so the flags and m_home record how
        // far this got.
        m_created = true;
        for (const auto& cmd : std::vector<std::vector<std::string>>{
                 {"-n", m_name, "link", "set", "lo", "up"},
                 {"-n", m_name, "link", "add", "dva", "type", "veth", "peer", "name", "dvb"},
                 {"-n", m_name, "addr", "add", "10.200.1.1/24", "dev", "dva"},
                 {"-n", m_name, "addr", "add", "10.200.2.1/24", "dev", "dvb"},
                 {"-n", m_name, "link", "set", "dva", "up"},
                 {"-n", m_name, "link", "set", "dvb", "up"}}) {
            r = Ip(cmd);
            ASSERT_EQ(r.status, 0) << r.output;
        }
        // Opened before the move, as this descriptor is the way back. O_CLOEXEC keeps it out of
        // the programs started later.
        m_home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        int ns = ::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_home, 0);
        ASSERT_GE(ns, 0);
        // Moves the calling thread only; sockets it opens and children it starts from here on
        // belong to the new namespace.
        ASSERT_EQ(::setns(ns, CLONE_NEWNET), 0);
        ::close(ns);
        m_inside = true;
    }

    // The order matters: the instance made inside is released first so the next test builds its
    // own in its own namespace, then the thread goes home, and only then is the name deleted.
    void TearDown() override
    {
        CIpHlpApi::Release();
        if (m_inside) ::setns(m_home, CLONE_NEWNET);
        if (m_home >= 0) ::close(m_home);
        if (m_created) Ip({"netns", "del", m_name});
    }

    static testrun::Result Ip(std::vector<std::string> args)
    {
        args.insert(args.begin(), "ip");
        return testrun::Run(args);
    }

    // Reads the kernel's table afresh on each call, so it shows the effect of a removal
    // independently of its return value.
    bool HasNeighbour(uint32_t address)
    {
        std::vector<CIpHlpApi::NeighbourEntry> t;
        EXPECT_TRUE(CIpHlpApi::ReadNeighbourTable(t));
        return std::any_of(t.begin(), t.end(), [&](const auto& e) { return e.address == address; });
    }

    std::string m_name;
    bool m_created = false, m_inside = false;
    int m_home = -1;
    testenv::LogCapture m_log;
};

TEST_F(NetnsIpHlp, BestInterfaceIsTheOneOnTheSubnet)
{
    CIpHlpApi* api = CIpHlpApi::Instance();
    ASSERT_TRUE(api);
    for (const auto& [target, local] : {std::pair<const char*, const char*>{"10.200.2.77", "10.200.2.1"},
                                        {"10.200.1.5", "10.200.1.1"}}) {
        uint32_t address = Addr(target), netmask = 0;
        ASSERT_TRUE(api->GetBestInterfaceAddress(address, netmask)) << target;
        EXPECT_EQ(Dotted(address), local);
        EXPECT_EQ(Dotted(netmask), "255.255.255.0");
    }
    // No default route in the namespace: nothing leads there.
    uint32_t address = Addr("192.0.2.1"), netmask = 0;
    EXPECT_FALSE(api->GetBestInterfaceAddress(address, netmask));
    // On failure the target is left in place.
    EXPECT_EQ(Dotted(address), "192.0.2.1");
}

TEST_F(NetnsIpHlp, StaleArpEntryGoesAndTheRightOneStays)
{
    CIpHlpApi* api = CIpHlpApi::Instance();
    ASSERT_TRUE(api);
    // Equal to the lladdr that add() installs, while other differs from it in the last byte.
    const uint8_t own[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x50};
    const uint8_t other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x51};
    const uint32_t adapter = Addr("10.200.1.50");
    EXPECT_FALSE(api->RemoveStaleArpEntry(adapter, nullptr, 0));  // no entry yet

    auto add = [&] {
        // A permanent entry does not age out or get probed, so only the call under test can remove
        // it.
        testrun::Result r = Ip({"-n", m_name, "neigh", "replace", "10.200.1.50", "lladdr", "02:00:00:00:00:50",
                                "dev", "dva", "nud", "permanent"});
        ASSERT_EQ(r.status, 0) << r.output;
    };
    add();
    ASSERT_TRUE(HasNeighbour(adapter));
    // False means nothing was removed: the entry already has the right hardware address.
    EXPECT_FALSE(api->RemoveStaleArpEntry(adapter, own, sizeof own));
    EXPECT_TRUE(HasNeighbour(adapter));
    // A hardware address of another length is another address.
    EXPECT_TRUE(api->RemoveStaleArpEntry(adapter, own, 5));
    EXPECT_FALSE(HasNeighbour(adapter));
    add();
    EXPECT_TRUE(api->RemoveStaleArpEntry(adapter, other, sizeof other));
    EXPECT_FALSE(HasNeighbour(adapter));
    add();
    // The text form takes a dotted address; with no hardware address to compare, whatever entry
    // exists is removed.
    EXPECT_TRUE(api->RemoveStaleArpEntry("10.200.1.50", nullptr, 0));
    EXPECT_FALSE(HasNeighbour(adapter));
    EXPECT_FALSE(api->RemoveStaleArpEntry("not an address", nullptr, 0));
}

TEST_F(NetnsIpHlp, PingAnswersAndTimesOut)
{
    CIpHlpApi* api = CIpHlpApi::Instance();
    ASSERT_TRUE(api);
    EXPECT_EQ(api->Ping("10.200.2.1", 500), 1);
    EXPECT_TRUE(m_log.Contains("PING>> Reply from 10.200.2.1: state=0, time=")) << m_log.Joined();
    EXPECT_TRUE(m_log.Contains("bytes=16, TTL=64"));

    // Nobody holds this address of the subnet.
    EXPECT_EQ(api->Ping("10.200.1.99", 500), 0);
    EXPECT_EQ(m_log.Lines().back(), "PING>> Request timed out");

    // The namespace's own loopback with echo answers switched off.
    testrun::Result r = testrun::Run({"ip", "netns", "exec", m_name, "sysctl", "-w", "net.ipv4.icmp_echo_ignore_all=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(api->Ping("127.0.0.1", 500), 0);
    EXPECT_EQ(m_log.Lines().back(), "PING>> Request timed out");
}

TEST_F(NetnsIpHlp, DatagramEchoSocketWhenTheGroupMayUseIt)
{
    testrun::Result r = testrun::Run({"ip", "netns", "exec", m_name, "sysctl", "-w",
                                      "net.ipv4.ping_group_range=0 2147483647"});
    ASSERT_EQ(r.status, 0) << r.output;
    CIpHlpApi* api = CIpHlpApi::Instance();
    ASSERT_TRUE(api);
    EXPECT_EQ(api->Ping("10.200.1.1", 500), 1);
    EXPECT_TRUE(m_log.Contains("PING>> Reply from 10.200.1.1: state=0, time=")) << m_log.Joined();
    EXPECT_TRUE(m_log.Contains("bytes=16, TTL=64")) << m_log.Joined();
}

TEST_F(NetnsIpHlp, NoInstanceWithoutAnEchoSocket)
{
    // An unprivileged user outside the ping group may open neither kind of echo socket.
    testrun::Result r = testrun::Run({"ip", "netns", "exec", m_name, "sysctl", "-w", "net.ipv4.ping_group_range=1 0"});
    // With 1 as the lowest and 0 as the highest id the range is empty, so no group qualifies.
    ASSERT_EQ(r.status, 0) << r.output;
    // Root is given up in a child because the test process could not get it back and still needs
    // it for TearDown.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since after setuid the process may no longer change it. Exit code
        // 3 marks a failed drop, 1 an unexpected instance, and _exit skips the parent's exit
        // handlers.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::_exit(CIpHlpApi::Instance() == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
