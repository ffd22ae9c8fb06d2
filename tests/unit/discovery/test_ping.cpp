// The ICMP echo on this machine's loopback.
#include "TestEnv.h"

#include "discovery/IpHlpApi.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(Ping, LoopbackAnswersOnceWithAReplyLine)
{
    testenv::LogCapture log;
    CIpHlpApi* api = CIpHlpApi::Instance();
    if (!api) GTEST_SKIP() << "no ICMP echo socket may be opened here";
    EXPECT_EQ(api->Ping("127.0.0.1"), 1);
    ASSERT_EQ(log.Lines().size(), 1u);
    const std::string line = log.Lines()[0];
    EXPECT_EQ(line.rfind("PING>> Reply from 127.0.0.1: state=0, time=", 0), 0u) << line;
    EXPECT_NE(line.find("ms, bytes=16, TTL="), std::string::npos) << line;
    EXPECT_EQ(log.Entries()[0].colour, CCtrlInfoLog::KindColour(kLogInfo));

    // Text that is no address gets no echo.
    EXPECT_EQ(api->Ping("127.0.0.300", 100), 0);
    EXPECT_EQ(log.Lines().back(), "PING>> Request timed out");

    CIpHlpApi::Release();
    ASSERT_TRUE(CIpHlpApi::Instance());
    CIpHlpApi::Release();
}

TEST(BestInterface, LoopbackAddressIsReachedThroughLoopback)
{
    CIpHlpApi* api = CIpHlpApi::Instance();
    if (!api) GTEST_SKIP() << "no ICMP echo socket may be opened here";
    // The address goes in as the destination and comes back as the interface's own address, both
    // in network byte order.
    uint32_t address = htonl(0x7F000005), netmask = 0;  // 127.0.0.5
    ASSERT_TRUE(api->GetBestInterfaceAddress(address, netmask));
    EXPECT_EQ(address, htonl(0x7F000001));
    EXPECT_EQ(netmask, htonl(0xFF000000));
    CIpHlpApi::Release();
}

TEST(BestInterface, AskedFromSeveralThreadsAtOnce)
{
    // The window and the upgrade worker may look up routes and the ARP cache at the same time.
    CIpHlpApi* api = CIpHlpApi::Instance();
    if (!api) GTEST_SKIP() << "no ICMP echo socket may be opened here";
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // Set afresh in each round because the call overwrites it with 127.0.0.1.
                uint32_t address = htonl(0x7F000005), netmask = 0;
                if (api->GetBestInterfaceAddress(address, netmask) && address == htonl(0x7F000001)) ++found;
                api->RemoveStaleArpEntry("127.0.0.5", nullptr, 0);
            }
        });
    // The threads use api directly, so all of them must end before Release.
    for (auto& th : threads) th.join();
    EXPECT_EQ(found.load(), 100);
    CIpHlpApi::Release();
}

} // namespace
