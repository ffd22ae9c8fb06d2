// The locator link's reply taken on the caller's thread: waiting replies come in order, an empty
// datagram is skipped, a long one is cut to the buffer, nothing waiting answers at once, and a
// request pending with the worker keeps the socket the worker's.
#include "LinkSteps.h"
#include "LoopbackListener.h"
#include "discovery/LocatorLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using testenv::LoopbackListener;

TEST(LocatorLink, WaitingRepliesAreTakenOnTheCallersThread)
{
    LoopbackListener peer{LoopbackListener::Kind::Udp};
    CLocatorLink link;
    link.SetHost("127.0.0.1");
    link.SetPort(peer.Port());
    link.SetTimeout(10);
    ASSERT_EQ(link.Open(), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    ASSERT_EQ(link.GetResult(), 0);
    // The peer learns the link's address from its hello.
    ASSERT_EQ(testenv::FinishQueued(link, link.Send("0 1 A", 5)), 0);
    std::string hello;
    ASSERT_TRUE(peer.Next(hello));

    char buf[16] = {};
    EXPECT_EQ(link.ReceiveWaiting(buf, sizeof buf), 0);  // nothing yet, and no waiting for it
    peer.Reply("first");
    peer.Reply("");
    peer.Reply(std::string(40, 'L'));
    peer.Reply("second");
    std::vector<std::string> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < 3 && std::chrono::steady_clock::now() < end) {
        link.WaitDatagram(1000);
        const int n = link.ReceiveWaiting(buf, sizeof buf);
        ASSERT_GE(n, 0);
        if (n > 0) got.emplace_back(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"first", std::string(sizeof buf, 'L'), "second"}));
    EXPECT_EQ(link.ReceiveWaiting(buf, sizeof buf), 0);

    // While the worker has a receive pending the socket is its own.
    char workerBuf[16] = {};
    ASSERT_EQ(link.Receive(workerBuf, sizeof workerBuf), 0);
    EXPECT_EQ(link.ReceiveWaiting(buf, sizeof buf), -1);
    peer.Reply("third");
    EXPECT_EQ(testenv::FinishQueued(link, 0), 0);
    EXPECT_EQ(std::string(workerBuf, 5), "third");
    testenv::BreakAndClose(link);
}

}  // namespace
