// The serial library's XMODEM sender against receivers that a boot loader may be: one that asked
// before the port opened, one whose "CCC" its caller read, one that answers a block twice, one
// that loses a block or its answer, one that never answers. The receiver is the tests' own on the
// master of a pseudo-terminal; the image must arrive whole, block by block in order.
#include "PtyPair.h"
#include "TestEnv.h"
#include "XmodemTestReceiver.h"
#include "links/pcomm/Pcomm.h"
#include "links/pcomm/SerialPortList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

using Answer = testenv::XmodemTestReceiver::Answer;

// The wait for each try's answer (the port's time-out); the receiver's silence is well above it,
// so it gives up only on a sender that stopped.
constexpr int kAnswerWaitMs = 300;
constexpr int kReceiverSilenceMs = 3000;
constexpr int kTries = 10;
// Two 1K blocks and eight short ones.
constexpr size_t kImageBytes = 3000;

enum class Start {
    BeforeOpen,   // "C" once, waiting on the line when the port opens
    ReadByCaller, // "CCC" once after the port opened, read by the caller (the tool's "ccc")
    AfterOpen     // "C" once after the port opened, for the sender to read
};

struct SAnswerAt
{
    int block, copy;
    Answer answer;
};

struct Case
{
    const char* name;
    Start start;
    std::vector<SAnswerAt> answers;
    int expected;                      // TransmitFile's answer: the size, or a failure
    std::map<int, int> copies;         // blocks that must have arrived this often
};

const std::vector<SAnswerAt> kBlockOneNeverAnswered = [] {
    std::vector<SAnswerAt> v;
    for (int copy = 1; copy <= kTries; ++copy) v.push_back({1, copy, Answer::Drop});
    return v;
}();

const Case kCases[] = {
    {"AskedBeforeThePortOpened", Start::BeforeOpen, {}, int(kImageBytes), {{1, 1}}},
    {"CccReadByTheCaller", Start::ReadByCaller, {}, int(kImageBytes), {{1, 1}}},
    {"AckTwiceThenBlockLost", Start::AfterOpen, {{1, 1, Answer::AckTwice}, {2, 1, Answer::Drop}}, int(kImageBytes),
     {{1, 1}, {2, 2}, {3, 1}}},
    {"AnswerLostOnce", Start::AfterOpen, {{3, 1, Answer::Drop}}, int(kImageBytes), {{3, 2}}},
    {"EotAnswerLostOnce", Start::AfterOpen, {{testenv::XmodemTestReceiver::kEot, 1, Answer::Drop}}, int(kImageBytes),
     {{testenv::XmodemTestReceiver::kEot, 2}}},
    {"NeverAnswered", Start::AfterOpen, kBlockOneNeverAnswered, pcomm::kFtTimeout, {{1, kTries}, {2, 0}}},
};

std::string Image()
{
    std::string s(kImageBytes, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

// Waits until `count` bytes wait in the slave's input queue; false after seconds.
bool WaitQueued(const std::string& slave, int count)
{
    const int look = ::open(slave.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (look < 0) return false;
    int waiting = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::ioctl(look, FIONREAD, &waiting) == 0 && waiting < count && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ::close(look);
    return waiting >= count;
}

class XmodemSenderPeers : public ::testing::TestWithParam<Case>
{
protected:
    void TearDown() override
    {
        if (port > 0) pcomm::Close(port);
    }
    void OpenPort()
    {
        port = CSerialPortList::Resolve(pty.SlavePath());
        ASSERT_GT(port, 0);
        ASSERT_EQ(pcomm::Open(port), 0) << pcomm::LastSystemError();
        ASSERT_EQ(pcomm::SetBaud(port, 115200), 0);
        ASSERT_EQ(pcomm::SetTimeout(port, kAnswerWaitMs), 0);
        ASSERT_EQ(pcomm::SetReadMode(port, -1, 0), 0);
    }
    void PeerWrites(const std::string& bytes) { ASSERT_EQ(::write(pty.Master(), bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    testenv::ConfigScope config;
    testenv::ScratchDir dir;
    testenv::PtyPair pty;
    int port = -1;
};

TEST_P(XmodemSenderPeers, ImageArrivesWholeOrTheSenderSaysWhy)
{
    const Case& c = GetParam();
    ASSERT_TRUE(pty.Ok());
    const std::string image = Image();
    ASSERT_TRUE(testenv::WriteFile(dir / "image.bin", image));
    testenv::XmodemTestReceiver receiver;
    for (const auto& a : c.answers) receiver.SetAnswer(a.block, a.copy, a.answer);

    if (c.start == Start::BeforeOpen) {
        PeerWrites("C");
        ASSERT_TRUE(WaitQueued(pty.SlavePath(), 1));
        ASSERT_NO_FATAL_FAILURE(OpenPort());
    } else if (c.start == Start::AfterOpen) {
        ASSERT_NO_FATAL_FAILURE(OpenPort());
        PeerWrites("C");
    } else {
        ASSERT_NO_FATAL_FAILURE(OpenPort());
        PeerWrites("CCC");
        std::string seen;
        while (seen.size() < 3 && pcomm::WaitInput(port, 5000) == 1) {
            char buf[8];
            const int n = pcomm::Read(port, buf, sizeof buf);
            ASSERT_GE(n, 0);
            seen.append(buf, size_t(n));
        }
        ASSERT_EQ(seen, "CCC");
    }

    std::atomic<bool> receiverGaveUp{false};
    testenv::XmodemReceipt got;
    int senderDone[2];
    ASSERT_EQ(::pipe2(senderDone, O_CLOEXEC), 0);
    std::thread peer([&] {
        got = receiver.Receive(pty.Master(), kReceiverSilenceMs, senderDone[0]);
        // After a whole transfer the sender may still report its progress once before it returns.
        receiverGaveUp = !got.eot;
    });
    // A sender still waiting when the receiver has given up is broken off, so that a sender that
    // waits for a request already made fails the case instead of hanging it.
    auto progress = [](long, int, const char*, long, void* ctx) {
        return static_cast<std::atomic<bool>*>(ctx)->load() ? -1 : 1;
    };
    const int rc = pcomm::TransmitFile(port, (dir / "image.bin").c_str(), progress, &receiverGaveUp, pcomm::kXmodem1KCrc);
    ::close(senderDone[1]);
    peer.join();
    ::close(senderDone[0]);

    EXPECT_EQ(rc, c.expected);
    EXPECT_TRUE(got.fault.empty()) << got.fault;
    for (const auto& [block, copies] : c.copies) EXPECT_EQ(got.copies[block], copies) << "block " << block;
    if (c.expected == int(kImageBytes)) {
        EXPECT_TRUE(got.eot);
        ASSERT_GE(got.data.size(), image.size());
        EXPECT_TRUE(got.data.compare(0, image.size(), image) == 0) << "the image arrived with a hole";
    } else {
        EXPECT_FALSE(got.eot);
    }
}

INSTANTIATE_TEST_SUITE_P(Receivers, XmodemSenderPeers, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
