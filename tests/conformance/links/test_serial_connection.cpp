// The serial link over a pseudo-terminal: the test writes the converter's side on the master,
// lrzsz's rx receives the transmitted file.
#include "PtyPair.h"
#include "RunProgram.h"
#include "TestEnv.h"
#include "links/SerialConnection.h"
#include "links/pcomm/SerialPortList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Only a safety net: a transfer over the pseudo-terminal takes well under a second.
constexpr uint32_t kTransferSafetyMs = 60000;
// Only a safety net for a wait on an event (a receive's end, bytes on the line): far beyond the
// link time-outs of these tests.
constexpr uint32_t kEndBoundMs = 60000;

// The fixture joins a CSerialConnection to the slave end of a pseudo-terminal, and a test plays
// the remote side on the master. The link's requests run in the background: a call returns 0 when
// the request is accepted, and its outcome is read with GetResult once WaitDone has returned.
class SerialConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        link.SetPort(CSerialPortList::Resolve(pty.SlavePath()));
        link.SetBaudRate(115200);
    }
    void TearDown() override
    {
        // Close answers kClosePending while a request runs, so the wait comes first. It has no
        // limit: a test that starts a request which would not end by itself has to break it off
        // with SetBreak.
        link.WaitDone(WAIT_INFINITE_MS);
        link.Close();
    }
    int Finish()
    {
        link.WaitDone(WAIT_INFINITE_MS);
        return link.GetResult();
    }
    void OpenLink()
    {
        // A 0 here only says that the open has started; OpenFailures gets the same 0 for ports
        // that cannot be opened, and the failure shows in Finish.
        ASSERT_EQ(link.Open(), 0);
        ASSERT_EQ(Finish(), 0) << log.Joined();
    }
    void PeerWrites(const std::string& bytes) { ASSERT_EQ(::write(pty.Master(), bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    testenv::ConfigScope config;
    testenv::ScratchDir dir;
    testenv::LogCapture log;
    testenv::PtyPair pty;
    // Declared last, so it is destroyed first, while the pseudo-terminal and the log capture still
    // exist.
    CSerialConnection link;
};

TEST_F(SerialConnection, OpenAndCloseAreLoggedWithStatus)
{
    OpenLink();
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(link.Close(), 0);
    EXPECT_FALSE(link.IsConnected());
    const std::string n = std::to_string(link.GetPort());
    EXPECT_TRUE(log.Contains("SERIAL>> COM " + n + " opened"));
    EXPECT_TRUE(log.Contains("SERIAL>> COM " + n + " closed"));
    std::vector<std::string> status;
    for (const auto& e : log.Entries())
        if (e.destination == 1) status.push_back(e.text);
    // The list must match exactly, one text for the open and one for the close, so it is compared
    // before the link is opened a second time.
    EXPECT_EQ(status, (std::vector<std::string>{"Connected", "No connection"}));
    // Opened again on the same link.
    OpenLink();
}

TEST_F(SerialConnection, OpenFailures)
{
    // The library's own refusal (no device for the number): its code, nothing logged.
    link.SetPort(CSerialPortList::kMaxNumber);
    ASSERT_EQ(link.Open(), 0);
    EXPECT_EQ(Finish(), -1);
    EXPECT_TRUE(log.Lines().empty()) << log.Joined();
    link.Close();
    // A system error: its text and number.
    link.SetPort(CSerialPortList::Resolve(dir / "ttyNone"));
    ASSERT_EQ(link.Open(), 0);
    EXPECT_EQ(Finish(), -1);
    EXPECT_TRUE(log.Contains("SERIAL>> Error: No such file or directory (2)")) << log.Joined();
}

// An answer longer than the caller's buffer is handed over in pieces, nothing dropped: the boot
// loader's prompt often comes at its end.
TEST_F(SerialConnection, ReceiveDeliversAtMostTheCapacityAndKeepsTheRest)
{
    OpenLink();
    std::string answer;
    for (int i = 0; answer.size() < 1498; ++i) answer += char('a' + i % 26);
    answer += "\\>";
    PeerWrites(answer);
    // All 1500 bytes wait on the line before the receive starts.
    const int look = ::open(pty.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    int waiting = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndBoundMs);
    while (waiting < 1500 && ::ioctl(look, FIONREAD, &waiting) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ::close(look);
    ASSERT_GE(waiting, 1500) << "the peer's answer never reached the line";
    std::string got;
    for (const int capacity : {1152, 100, 1152}) {
        std::string buf(2048, '\0');
        ASSERT_EQ(link.Receive(buf.data(), capacity), 0);
        ASSERT_EQ(Finish(), 0) << "after " << got.size() << " bytes";
        const int n = link.GetReceivedCount();
        EXPECT_LE(n, capacity);
        got.append(buf.data(), size_t(n));
    }
    EXPECT_EQ(got, answer);
}

TEST_F(SerialConnection, SilentPeerTimesOutWithoutAMessage)
{
    link.SetTimeout(2);
    OpenLink();
    const size_t before = log.Lines().size();
    char buf[64];
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(link.Receive(buf, sizeof buf), 0);
    // The end of the receive is the event; its bound is far beyond the 2 s, so that a slow machine
    // is not taken for a time-out that never fires.
    ASSERT_TRUE(link.WaitDone(kEndBoundMs)) << "the receive did not end at its time-out";
    EXPECT_EQ(link.GetResult(), -1);
    // Not before its time-out: a clock that can only run late here.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 1900);
    EXPECT_EQ(log.Lines().size(), before) << log.Joined();
    EXPECT_EQ(link.GetReceivedCount(), 0);
}

TEST_F(SerialConnection, BreakEndsAReceive)
{
    // Far longer than the 5000 ms allowed to WaitDone below, so a receive that ends in that time
    // was ended by SetBreak and not by its time-out.
    link.SetTimeout(30);
    OpenLink();
    char buf[64];
    ASSERT_EQ(link.Receive(buf, sizeof buf), 0);
    EXPECT_EQ(link.Send("x", 1), -1);  // one request at a time
    EXPECT_EQ(link.Close(), CGenConnection::kClosePending);
    link.SetBreak();
    EXPECT_TRUE(link.WaitDone(5000));
    EXPECT_EQ(link.GetResult(), -1);
    EXPECT_EQ(link.GetProgress(), -1);
}

TEST_F(SerialConnection, SendReachesThePeerAndSendReceiveIsRefused)
{
    OpenLink();
    ASSERT_EQ(link.Send("H", 1), 0);
    EXPECT_EQ(Finish(), 0);
    char c = 0;
    pollfd p{pty.Master(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ASSERT_EQ(::read(pty.Master(), &c, 1), 1);
    EXPECT_EQ(c, 'H');
    char buf[8];
    EXPECT_EQ(link.SendReceive("H", 1, buf, sizeof buf), -1);
}

TEST_F(SerialConnection, TransmitCountsItsProgress)
{
    if (testrun::FindInPath("rx").empty()) GTEST_SKIP() << "lrzsz is not installed";
    OpenLink();
    const std::string image(40000, 'q');
    ASSERT_TRUE(testenv::WriteFile(dir / "image.bin", image));
    // Sampled whenever the receiver answers a block: the sender waits for that answer, so the
    // percentage it shows then is the one of the blocks acknowledged so far, whatever the timing.
    std::mutex seenLock;
    std::vector<int> seen;
    pty.BeforeEachAnswer([&] {
        const int p = link.GetProgress();
        std::lock_guard<std::mutex> g(seenLock);
        // Zero and repeats are left out: samples 0, 1, 1, 4 leave 1, 4 in the list.
        if (p > 0 && (seen.empty() || seen.back() != p)) seen.push_back(p);
    });
    ASSERT_TRUE(pty.StartPeer({"rx", "-c", "-b", "-y", "got.bin"}, dir.Path()));
    ASSERT_EQ(link.TransmitFile((dir / "image.bin").c_str()), 0);
    ASSERT_TRUE(link.WaitDone(kTransferSafetyMs));
    EXPECT_EQ(link.GetResult(), 0) << log.Joined();
    EXPECT_EQ(pty.WaitPeer(), 0) << pty.PeerErrors();
    std::lock_guard<std::mutex> g(seenLock);
    EXPECT_EQ(link.GetProgress(), 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_GE(seen.front(), 1);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_LE(seen.back(), 100);
    // XMODEM blocks hold at most 1024 bytes, so 40000 bytes need at least 40 of them, enough
    // answers for more than three different values.
    EXPECT_GT(seen.size(), 3u) << "the percentage should climb in steps";
    EXPECT_TRUE(log.Contains("SERIAL>> Transmiting file  " + (dir / "image.bin")));
    EXPECT_TRUE(log.Contains("SERIAL>> Transmit OK"));
}

TEST_F(SerialConnection, TransmitWithoutReceiverCanBeBrokenOff)
{
    OpenLink();
    ASSERT_TRUE(testenv::WriteFile(dir / "image.bin", std::string(5000, 'q')));
    ASSERT_EQ(link.TransmitFile((dir / "image.bin").c_str()), 0);
    EXPECT_FALSE(link.WaitDone(300));  // waits for a receiver's "C"
    // No peer was started, so no block has been acknowledged; the progress already stands at 1 and
    // turns to -1 when the request fails.
    EXPECT_EQ(link.GetProgress(), 1);
    link.SetBreak();
    EXPECT_TRUE(link.WaitDone(5000));
    EXPECT_EQ(link.GetResult(), -1);
    EXPECT_EQ(link.GetProgress(), -1);
    EXPECT_TRUE(log.Contains("SERIAL>> Error")) << log.Joined();
}

} // namespace
