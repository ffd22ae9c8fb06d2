// The UDP link against datagram sockets of the test itself on 127.0.0.1.
#include "LinkSteps.h"
#include "LogWaiter.h"
#include "LoopbackListener.h"
#include "links/UdpConnection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using testenv::LoopbackListener;

// Gives each test a link already opened towards a UDP peer on the loopback address, with a
// time-out of one second and one try. Members are destroyed in reverse order, so the link goes
// first, while the peer and the log still exist.
class UdpLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        link.SetHost("127.0.0.1");
        link.SetPort(peer.Port());
        link.SetTimeout(1);
        link.SetRetries(1);
        // A 0 from Open only says that the request was accepted. WaitDone waits for it to end, and
        // GetResult then tells whether the channel really opened.
        ASSERT_EQ(link.Open(), 0);
        ASSERT_TRUE(link.WaitDone(20000));
        ASSERT_EQ(link.GetResult(), 0);
    }
    void TearDown() override { testenv::BreakAndClose(link); }
    int Finish(int queued) { return testenv::FinishQueued(link, queued); }
    // Sends "ping" from the link and lets the peer learn the link's address.
    void Introduce()
    {
        ASSERT_EQ(Finish(link.Send("ping", 4)), 0);
        std::string d;
        ASSERT_TRUE(peer.Next(d));
        ASSERT_EQ(d, "ping");
    }

    testenv::LogWaiter log;
    LoopbackListener peer{LoopbackListener::Kind::Udp};
    CUdpConnection link;
};

TEST_F(UdpLinkTest, DatagramsCarryExactlyTheBytesGiven)
{
    EXPECT_TRUE(log.Contains("UDP>> Channel opened (Socket="));
    EXPECT_TRUE(link.IsConnected());
    // The length 9 is given because the data starts with a zero byte: taken as a C string it would
    // be empty.
    const std::string hello("\x00hello\r\n\xff", 9);
    ASSERT_EQ(Finish(link.Send(hello.data(), static_cast<int>(hello.size()))), 0);
    std::string d;
    ASSERT_TRUE(peer.Next(d));
    EXPECT_EQ(d, hello);
    EXPECT_EQ(link.GetDestination().sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(link.GetDestination().sin_port), peer.Port());

    // An answer from the peer, received by the link's bound socket.
    link.SetTimeout(10);
    char buf[64] = {};
    // The receive is queued before the peer replies, and Finish(0) below waits for its end. The
    // buffer has to stay valid until then.
    ASSERT_EQ(link.Receive(buf, sizeof buf), 0);
    peer.Reply("KX16 answer");
    EXPECT_EQ(Finish(0), 0);
    EXPECT_EQ(link.GetReceivedCount(), 11);
    EXPECT_EQ(std::string(buf, 11), "KX16 answer");
    uint32_t addr = 0;
    uint16_t port = 0;
    ASSERT_TRUE(link.GetLastSender(addr, port));
    // GetLastSender gives address and port in host byte order, unlike GetDestination above, whose
    // fields need htonl and ntohs.
    EXPECT_EQ(addr, INADDR_LOOPBACK);
    EXPECT_EQ(port, peer.Port());
}

TEST_F(UdpLinkTest, LongDatagramsAreCutToTheCapacityAndTheBuffer)
{
    Introduce();
    link.SetTimeout(10);
    struct Case { size_t size; int capacity; int delivered; };
    // Each case meets another limit: 300 bytes are cut to the capacity of 255, 3000 bytes stop at
    // 2048 although the caller offers 4000, and 10 bytes arrive whole.
    for (const Case& c : {Case{300, 255, 255}, Case{3000, 4000, 2048}, Case{10, 255, 10}}) {
        // The datagram holds only letters, so a '#' still standing at index c.delivered shows that
        // writing stopped there. The 16 spare bytes keep that index inside the vector even when
        // the capacity is used up.
        std::vector<char> buf(static_cast<size_t>(c.capacity) + 16, '#');
        std::string datagram(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i) datagram[i] = static_cast<char>('a' + i % 26);
        ASSERT_EQ(link.Receive(buf.data(), c.capacity), 0);
        peer.Reply(datagram);
        EXPECT_EQ(Finish(0), 0);
        EXPECT_EQ(link.GetReceivedCount(), c.delivered) << c.size;
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(c.delivered)), datagram.substr(0, static_cast<size_t>(c.delivered)));
        EXPECT_EQ(buf[static_cast<size_t>(c.delivered)], '#');  // nothing written past the count
    }
}

TEST_F(UdpLinkTest, TimeOutAnswersMinusTwoWithoutErrorText)
{
    char buf[16];
    for (int timeout : {1, 0}) {
        link.SetTimeout(timeout);
        const int before = log.Count("UDP>> Timeout");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Finish(link.Receive(buf, sizeof buf)), -2);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (timeout == 1) { EXPECT_GE(ms, 950); }
        EXPECT_EQ(link.GetReceivedCount(), 0);
        EXPECT_EQ(log.Count("UDP>> Timeout"), before + 1);
    }
    EXPECT_EQ(log.ColourOf("UDP>> Timeout"), CCtrlInfoLog::KindColour(kLogError));
    // The link stays open after a time-out.
    EXPECT_TRUE(link.IsConnected());
    Introduce();
}

TEST_F(UdpLinkTest, BreakEndsAReceiveWithNothingAndIsClearedByTheNext)
{
    Introduce();
    link.SetTimeout(60);
    char buf[16];
    const size_t linesBefore = log.Lines().size();
    ASSERT_EQ(link.Receive(buf, sizeof buf), 0);
    // One break right after queuing is enough, whether or not the worker has taken the request up.
    link.SetBreak();
    ASSERT_TRUE(link.WaitDone(30000));
    ASSERT_FALSE(link.IsBusy());
    // IsBusy is called here to fill req, and its return value is not used. The result is 0 as
    // after a success, so the state tells the two apart: -1 after a break, 0 after the completed
    // receive further down.
    tagCONNREQ req{};
    link.IsBusy(&req);
    EXPECT_EQ(req.result, 0);
    EXPECT_EQ(req.state, -1);
    EXPECT_EQ(req.recvCapacity, 0);
    EXPECT_EQ(log.Lines().size(), linesBefore);  // no message

    link.SetTimeout(10);
    // Nothing in the test clears the break; queuing this receive has to do it, or the old break
    // would end this one too.
    ASSERT_EQ(link.Receive(buf, sizeof buf), 0);
    peer.Reply("after");
    EXPECT_EQ(Finish(0), 0);
    link.IsBusy(&req);
    EXPECT_EQ(req.state, 0);
    EXPECT_EQ(link.GetReceivedCount(), 5);
}

TEST_F(UdpLinkTest, SendReceiveRetriesAgainstASilentPeer)
{
    // The retry count is the total number of sends, not the extra ones: 3 gives three datagrams
    // and three time-out lines before the result -2.
    link.SetRetries(3);
    link.SetTimeout(1);
    char buf[16];
    EXPECT_EQ(Finish(link.SendReceive("hello", 5, buf, sizeof buf)), -2);
    std::string d;
    int sent = 0;
    while (peer.Next(d, 0)) {
        EXPECT_EQ(d, "hello");
        ++sent;
    }
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(log.Count("UDP>> Timeout"), 3);

    // With an answering peer the first answer ends it, and the capacity applies again.
    link.SetTimeout(10);
    // The peer answers from its own thread because this one is blocked in Finish until the
    // exchange ends. The 15 characters of the answer are cut to the capacity of 6, which leaves
    // "answer".
    std::thread answer([&] {
        std::string q;
        if (peer.Next(q)) peer.Reply("answer-too-long");
    });
    EXPECT_EQ(Finish(link.SendReceive("hello", 5, buf, 6)), 0);
    answer.join();
    EXPECT_EQ(link.GetReceivedCount(), 6);
    EXPECT_EQ(std::string(buf, 6), "answer");

    // Zero retries means no attempt at all: the result is -1 and the peer receives nothing.
    link.SetRetries(0);
    EXPECT_EQ(Finish(link.SendReceive("hello", 5, buf, 6)), -1);
    EXPECT_FALSE(peer.Next(d, 0));
}

TEST_F(UdpLinkTest, PendingReceiveRefusesOthersAndSkipsEmptyDatagrams)
{
    Introduce();
    link.SetTimeout(60);
    char buf[16];
    ASSERT_EQ(link.Receive(buf, sizeof buf), 0);
    // While a receive is pending, further requests are refused with -1 and Close with its own
    // code. The pending request must carry on undisturbed, which the 'z' below proves.
    EXPECT_EQ(link.Send("x", 1), -1);
    EXPECT_EQ(link.SendReceive("x", 1, buf, 16), -1);
    EXPECT_EQ(link.Close(), CGenConnection::kClosePending);
    std::string d;
    EXPECT_FALSE(peer.Next(d, 0));  // the refused send sent nothing
    peer.Reply("");                  // an empty datagram is not an answer
    // UDP can carry a datagram of length zero. The receive has to go on past it and end with this
    // one, so the count is 1.
    peer.Reply("z");
    EXPECT_EQ(Finish(0), 0);
    EXPECT_EQ(link.GetReceivedCount(), 1);
    EXPECT_EQ(buf[0], 'z');
}

// With an answer filter: what waits before the send is dropped, a refused datagram does not end the
// wait, and the wait keeps its time-out however many are refused.
TEST_F(UdpLinkTest, AnswerFilterDropsWhatWaitedAndWhatItRefuses)
{
    Introduce();
    std::atomic<int> seen{0};
    link.SetAnswerFilter([&seen](const unsigned char* data, int n, const sockaddr_in&) {
        ++seen;
        return n == 6 && std::memcmp(data, "answer", 6) == 0;
    });
    peer.Reply("stale");  // an answer to an earlier request, waiting before the send
    char buf[16];
    std::thread answer([&] {
        std::string q;
        if (!peer.Next(q)) return;
        peer.Reply("x");
        peer.Reply("answer");
    });
    link.SetTimeout(10);
    EXPECT_EQ(Finish(link.SendReceive("hello", 5, buf, sizeof buf)), 0);
    answer.join();
    EXPECT_EQ(link.GetReceivedCount(), 6);
    EXPECT_EQ(std::string(buf, 6), "answer");
    EXPECT_EQ(seen.load(), 2);  // "x" and "answer": "stale" never reached the filter

    // Refused datagrams all the while: the wait ends at its time-out. The flood goes on until the
    // wait has ended, so a wait that each refused datagram started again would never end, and
    // Finish's bound (far beyond the 1 s) would say so; no clock is read here.
    link.SetTimeout(1);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::string q;
        if (!peer.Next(q)) return;
        // Paced, so that refused datagrams keep coming over the whole wait.
        while (!stop) {
            peer.Reply("noise");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_EQ(Finish(link.SendReceive("hello", 5, buf, sizeof buf)), -2);
    stop = true;
    flood.join();
    EXPECT_EQ(link.GetReceivedCount(), 0);

    // Without the filter every datagram counts again: noise the flood sent after the wait ended
    // (still queued) comes first, then the late one.
    link.SetAnswerFilter(nullptr);
    link.SetTimeout(10);
    peer.Reply("late");
    std::string got;
    for (int i = 0; i < 1000 && got != "late"; ++i) {
        ASSERT_EQ(link.Receive(buf, sizeof buf), 0);
        ASSERT_EQ(Finish(0), 0);
        got.assign(buf, size_t(link.GetReceivedCount()));
        if (got != "late") {
            EXPECT_EQ(got, "noise");
        }
    }
    EXPECT_EQ(got, "late");
}

TEST(UdpLink, CloseReopenAndUnresolvableHost)
{
    testenv::LogWaiter log;
    LoopbackListener peer{LoopbackListener::Kind::Udp};
    CUdpConnection link;
    link.SetPort(peer.Port());
    link.SetHost("127.0.0.1");
    // The second round uses the same object without setting host or port again, so Close must
    // leave it ready for another Open.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(link.Open(), 0);
        ASSERT_TRUE(link.WaitDone(20000));
        EXPECT_EQ(link.GetResult(), 0);
        EXPECT_EQ(link.Close(), 0);
        EXPECT_FALSE(link.IsConnected());
    }
    EXPECT_EQ(log.Count("UDP>> Channel closed"), 2);
    // An empty host cannot be resolved (checked without asking any name server).
    link.SetHost("");
    ASSERT_EQ(link.Open(), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    EXPECT_EQ(link.GetResult(), -1);
    EXPECT_TRUE(log.Contains("UDP>> Cannot resolve recipient: "));
    // Close also answers 0 when the open before it failed.
    EXPECT_EQ(link.Close(), 0);
}

} // namespace
