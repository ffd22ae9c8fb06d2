// The link base: one request at a time on the link's worker, refusals while one is pending, the
// break state, reopening, the completion wait, log kinds and socket error texts.
#include "LogWaiter.h"
#include "links/NetConnection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

// A link whose requests end when the test lets them (gate) and answer what the test chose.
class GateLink : public CNetConnection
{
public:
    CdEvent gate{false, false};
    CdEvent entered{false, false};
    int answer = 0;
    // While true, Execute holds each request at the gate. The worker reads it, so the tests set it
    // before queueing the request it is meant for.
    bool block = true;
    std::atomic<int> executed{0};
    std::atomic<int> lastCode{-99};
    std::thread::id workerId;
    int closeFromWorker = 0;

    void Report(int msgId, int isError, ...) override
    {
        va_list ap;
        va_start(ap, isError);
        ReportLine("GATE>> ", msgId, isError == 1, ReportKind(isError), ap);
        va_end(ap);
    }
    int QueueUnknown() { return QueueCode(6); }
    int SendReceiveHere() { return RunHere(REQ_SENDRECEIVE, "x", 1, nullptr, 0); }
    int OpenHere() { return RunHere(REQ_OPEN, nullptr, 0, nullptr, 0); }

protected:
    // Runs on the worker for every queued request, the close included. The thread id and code are
    // stored before entered is signalled, so a test that has waited for entered may read them
    // while the request is still held.
    int Execute(int code) override
    {
        workerId = std::this_thread::get_id();
        lastCode = code;
        entered.Set();
        if (block) Wait(&gate, WAIT_INFINITE_MS);
        ++executed;
        const int r = CGenConnection::Execute(code);
        // A -1 from the base passes through, otherwise an unknown code would look like a success.
        // Any other result gives way to the answer the test chose.
        return r == -1 ? -1 : answer;
    }
    // No socket is opened. The non-zero number is enough for IsConnected() to answer true, until
    // DoClose puts 0 back.
    int DoOpen() override { m_nSocket = 5; return 0; }
    int DoClose() override { m_nSocket = 0; return 0; }
    // Calls Close() on the worker itself, in the middle of a request. The test reads what it
    // answered once the send is done.
    int DoSend() override
    {
        closeFromWorker = Close();
        return 0;
    }
    int DoReceive() override { return 0; }
    int DoSendReceive() override { return 0; }
};

class GenConnectionTest : public ::testing::Test
{
protected:
    // The order matters: a held request must be let go and finished first, because Close() is
    // refused while one is pending. Clearing block also keeps the close request from stopping at
    // the gate.
    void TearDown() override
    {
        link.block = false;
        link.gate.Set();
        link.WaitDone(WAIT_INFINITE_MS);
        link.Close();
    }
    // Declared before the link, so it is destroyed after it.
    testenv::LogWaiter log;
    GateLink link;
};

TEST_F(GenConnectionTest, PendingRequestRefusesOthersAndLeavesItUntouched)
{
    link.answer = 7;
    ASSERT_EQ(link.Open(), 0);
    // From here on the open request is known to be running and held at the gate, so the refusals
    // below do not depend on timing.
    ASSERT_EQ(Wait(&link.entered, 20000), WAIT_OBJECT_0_CODE);

    tagCONNREQ req{};
    EXPECT_TRUE(link.IsBusy(&req));
    EXPECT_EQ(req.state, 1);
    EXPECT_EQ(req.code, CGenConnection::REQ_OPEN);
    EXPECT_EQ(link.Send("x", 1), -1);
    EXPECT_EQ(link.Receive(nullptr, 0), -1);
    EXPECT_EQ(link.SendReceive("x", 1, nullptr, 0), -1);
    EXPECT_EQ(link.Open(), -1);
    // Close and Disconnect answer a pending request with their own code, not with the -1 of the
    // other calls.
    EXPECT_EQ(link.Close(), CGenConnection::kClosePending);
    EXPECT_EQ(link.Disconnect(), CGenConnection::kClosePending);
    EXPECT_FALSE(link.WaitDone(0));
    EXPECT_FALSE(link.WaitDone(20));

    link.gate.Set();
    EXPECT_TRUE(link.WaitDone(20000));
    EXPECT_TRUE(link.IsBusy(&req) == false);
    EXPECT_EQ(req.state, 0);
    EXPECT_EQ(req.result, 7);
    EXPECT_EQ(req.code, CGenConnection::REQ_OPEN);
    // One execution, and the code still REQ_OPEN above, show that the refused calls were neither
    // queued nor written over the pending request.
    EXPECT_EQ(link.executed.load(), 1);
    EXPECT_TRUE(link.IsConnected());
    // The request ran on the link's own thread.
    EXPECT_NE(link.workerId, std::this_thread::get_id());
}

// A request run on the caller's thread: done when the call answers, with its result, and still one
// request at a time (refused while the worker has one pending; open and close stay the worker's).
TEST_F(GenConnectionTest, RequestRunHereEndsOnTheCallersThreadOneAtATime)
{
    link.block = false;
    EXPECT_EQ(link.SendReceiveHere(), -1);  // not open: nothing to run it for
    ASSERT_EQ(link.Open(), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    const int before = link.executed.load();

    link.answer = 9;
    ASSERT_EQ(link.SendReceiveHere(), 0);
    EXPECT_EQ(link.executed.load(), before + 1);
    EXPECT_EQ(link.workerId, std::this_thread::get_id());
    EXPECT_EQ(link.lastCode.load(), CGenConnection::REQ_SENDRECEIVE);
    tagCONNREQ req{};
    EXPECT_FALSE(link.IsBusy(&req));
    EXPECT_EQ(req.state, 0);
    EXPECT_EQ(req.result, 9);
    EXPECT_TRUE(link.WaitDone(0));
    EXPECT_EQ(link.OpenHere(), -1);

    // With the worker's request pending, nothing runs here.
    link.block = true;
    link.entered.Reset();
    ASSERT_EQ(link.Receive(nullptr, 0), 0);
    ASSERT_EQ(Wait(&link.entered, 20000), WAIT_OBJECT_0_CODE);
    EXPECT_EQ(link.SendReceiveHere(), -1);
    EXPECT_EQ(link.lastCode.load(), CGenConnection::REQ_RECEIVE);
    link.gate.Set();
    EXPECT_TRUE(link.WaitDone(20000));
    EXPECT_NE(link.workerId, std::this_thread::get_id());
    EXPECT_EQ(link.executed.load(), before + 2);
}

TEST_F(GenConnectionTest, BreakLeavesStateMinusOneAndKeepsTheResult)
{
    link.block = false;
    link.answer = 3;
    ASSERT_EQ(link.Open(), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    link.block = true;
    link.entered.Reset();  // the open request's signal
    char buf[4];
    ASSERT_EQ(link.Receive(buf, sizeof buf), 0);
    // Waits until the receive is running, so that the break meets a request in progress.
    ASSERT_EQ(Wait(&link.entered, 20000), WAIT_OBJECT_0_CODE);
    link.SetBreak();
    link.gate.Set();
    ASSERT_TRUE(link.WaitDone(20000));
    tagCONNREQ req{};
    link.IsBusy(&req);
    EXPECT_EQ(req.state, -1);
    EXPECT_EQ(req.result, 3);
    EXPECT_EQ(req.recvBuffer, buf);
    EXPECT_EQ(req.recvCapacity, 4);
    EXPECT_FALSE(link.IsBusy());
    link.SetBreak(false);
}

TEST_F(GenConnectionTest, CloseEndsTheWorkerAndTheLinkOpensAgain)
{
    link.block = false;
    // No worker: nothing to close, nothing to queue.
    EXPECT_EQ(link.Close(), 0);
    EXPECT_EQ(link.Send("x", 1), -1);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(link.Open(), 0) << round;
        ASSERT_TRUE(link.WaitDone(20000));
        EXPECT_EQ(link.GetResult(), 0);
        // A second open while the worker exists is refused.
        EXPECT_EQ(link.Open(), -1);
        // Close returns only after its request has run: lastCode is read right after it, without a
        // WaitDone.
        EXPECT_EQ(link.Close(), 0);
        EXPECT_EQ(link.lastCode.load(), CGenConnection::REQ_CLOSE);
        EXPECT_FALSE(link.IsConnected());
        EXPECT_EQ(link.Send("x", 1), -1);
    }
}

TEST_F(GenConnectionTest, UnknownCodeAnswersMinusOneAndCloseFromTheWorkerIsRefused)
{
    link.block = false;
    ASSERT_EQ(link.Open(), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    ASSERT_EQ(link.QueueUnknown(), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    EXPECT_EQ(link.GetResult(), -1);
    ASSERT_EQ(link.Send("x", 1), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    EXPECT_EQ(link.closeFromWorker, CGenConnection::kClosePending);
}

TEST_F(GenConnectionTest, CompletionWaitWakesEveryWaiterAtTheEnd)
{
    ASSERT_EQ(link.Open(), 0);
    ASSERT_EQ(Wait(&link.entered, 20000), WAIT_OBJECT_0_CODE);
    // Atomic because three threads count in it; it is read after they have all been joined.
    std::atomic<int> seen{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (link.WaitDone(60000)) ++seen;
        });
    // The request is still held at the gate, so the event must not be signalled yet.
    EXPECT_EQ(Wait(&link.DoneEvent(), 30), WAIT_TIMEOUT_CODE);
    link.gate.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(seen.load(), 3);
    EXPECT_EQ(Wait(&link.DoneEvent(), 0), WAIT_OBJECT_0_CODE);
    // Done stays signalled until the next request is queued.
    EXPECT_TRUE(link.WaitDone(0));
}

// Requests back to back, as the KX12 blocks go: each wait must end with its own request's result,
// never with the signal or the result of the one before, however the caller waits.
TEST_F(GenConnectionTest, BackToBackRequestsEachEndWithTheirOwnResult)
{
    struct Case
    {
        const char* name;
        uint32_t waitMs;
    };
    const Case cases[] = {
        {"polls without waiting", 0},
        {"waits with a limit", 20000},
        {"waits without a limit", WAIT_INFINITE_MS},
    };
    link.block = false;
    ASSERT_EQ(link.Open(), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    // Many rounds, because a signal left over from the request before would show only when the
    // timing is right.
    constexpr int kRequests = 3000;
    char buffer[4];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int wrong = 0;
        for (int i = 1; i <= kRequests && wrong == 0; ++i) {
            // Each request gets its own number, so a stale result is recognised: request 5
            // answering 4 counts as wrong. The worker is idle here, as the wait before has ended.
            link.answer = i;
            ASSERT_EQ(link.SendReceive("x", 1, buffer, sizeof buffer), 0);
            if (c.waitMs == 0) {
                while (!link.WaitDone(0)) {
                }
            } else {
                ASSERT_TRUE(link.WaitDone(c.waitMs));
            }
            // A wait that ends too early shows either as an older result or as a link that is
            // still busy.
            if (link.GetResult() != i || link.IsBusy()) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(GenConnectionTest, LogKindsAndErrorText)
{
    link.Log("info", kLogInfo);
    link.Log("error", kLogError);
    link.Log("device", kLogReceived);
    link.Log("echo", kLogSent);
    EXPECT_EQ(log.ColourOf("info"), CCtrlInfoLog::KindColour(kLogInfo));
    EXPECT_EQ(log.ColourOf("error"), CCtrlInfoLog::KindColour(kLogError));
    EXPECT_EQ(log.ColourOf("device"), CCtrlInfoLog::KindColour(kLogReceived));
    EXPECT_EQ(log.ColourOf("echo"), CCtrlInfoLog::KindColour(kLogSent));

    errno = ECONNREFUSED;
    EXPECT_STREQ(link.GetErrorText(), "Connection refused (E111)");
    errno = ECONNREFUSED;
    link.Report(109, 1);
    EXPECT_EQ(log.ColourOf("GATE>> Not connected: Connection refused (E111)"), CCtrlInfoLog::KindColour(kLogError));
    link.Report(110, 0, "10.1.2.3");
    EXPECT_EQ(log.ColourOf("GATE>> Connected to 10.1.2.3"), CCtrlInfoLog::KindColour(kLogInfo));
}

TEST(NetConnectionHost, HostIsCutTo19Characters)
{
    GateLink link;
    link.SetHost("adapter-with-a-long-name.example");
    EXPECT_STREQ(link.GetHost(), "adapter-with-a-long");
    char out[CNetConnection::kHostSize];
    EXPECT_STREQ(link.GetHost(out), "adapter-with-a-long");
    // A shorter name must leave nothing of the longer one behind it.
    link.SetHost("127.0.0.1");
    EXPECT_STREQ(link.GetHost(), "127.0.0.1");
    EXPECT_FALSE(link.IsConnected());
}

} // namespace
