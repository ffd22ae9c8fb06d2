// XMODEM-1K with CRC of the serial library against lrzsz over a pseudo-terminal: our sender to
// `rx -c`, `sx -k` to our receiver. Every image must arrive byte for byte.
#include "PtyPair.h"
#include "RunProgram.h"
#include "TestEnv.h"
#include "links/pcomm/Pcomm.h"
#include "links/pcomm/SerialPortList.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

// Data that never ends with the ^Z of XMODEM's padding, which no receiver can tell from data.
std::string Image(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = char(rng() & 0xFF);
    if (!s.empty() && s.back() == 0x1A) s.back() = 0x1B;
    return s;
}

const size_t kSizes[] = {0, 1, 1023, 1024, 1025, 300000};

class XmodemLrzsz : public ::testing::TestWithParam<size_t>
{
protected:
    void SetUp() override
    {
        if (testrun::FindInPath("sx").empty() || testrun::FindInPath("rx").empty())
            GTEST_SKIP() << "lrzsz is not installed (scripts/setup installs it)";
        ASSERT_TRUE(pty.Ok());
        port = CSerialPortList::Resolve(pty.SlavePath());
        ASSERT_GT(port, 0);
        ASSERT_EQ(pcomm::Open(port), 0) << pcomm::LastSystemError();
        ASSERT_EQ(pcomm::SetBaud(port, 115200), 0);
        ASSERT_EQ(pcomm::SetTimeout(port, 10000), 0);
        ASSERT_EQ(pcomm::SetReadMode(port, -1, 0), 0);
    }
    void TearDown() override
    {
        if (port > 0) pcomm::Close(port);
    }

    testenv::ConfigScope config;
    testenv::ScratchDir dir;
    testenv::PtyPair pty;
    int port = -1;
};

class XmodemLrzszStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (testrun::FindInPath("rx").empty()) GTEST_SKIP() << "lrzsz is not installed (scripts/setup installs it)";
        ASSERT_TRUE(pty.Ok());
    }

    testenv::ConfigScope config;
    testenv::ScratchDir dir;
    testenv::PtyPair pty;
};

TEST_P(XmodemLrzsz, OurSenderToRx)
{
    const std::string image = Image(GetParam(), 7);
    ASSERT_TRUE(testenv::WriteFile(dir / "image.bin", image));
    ASSERT_TRUE(pty.StartPeer({"rx", "-c", "-b", "-y", "received.bin"}, dir.Path()));
    long lastDone = -1;
    auto progress = [](long done, int, const char*, long total, void* ctx) {
        EXPECT_LE(done, total);
        *static_cast<long*>(ctx) = done;
        return 1;
    };
    const int rc = pcomm::TransmitFile(port, (dir / "image.bin").c_str(), progress, &lastDone, pcomm::kXmodem1KCrc);
    EXPECT_EQ(rc, int(image.size()));
    EXPECT_EQ(lastDone, long(image.size()));
    EXPECT_EQ(pty.WaitPeer(), 0) << pty.PeerErrors();
    // rx keeps the ^Z padding of the last block; what comes before it must be the image.
    std::string got = testenv::ReadFile(dir / "received.bin");
    while (got.size() > image.size() && got.back() == 0x1A) got.pop_back();
    EXPECT_TRUE(got == image) << "got " << got.size() << " bytes of " << image.size();
}

// rx asks at its start before the port is open: that request, already on the line, is the one
// the transfer starts on (the next would come only after rx's long wait).
TEST_F(XmodemLrzszStart, RxStartedBeforeThePortOpened)
{
    const std::string image = Image(5000, 3);
    ASSERT_TRUE(testenv::WriteFile(dir / "image.bin", image));
    ASSERT_TRUE(pty.StartPeer({"rx", "-c", "-b", "-y", "received.bin"}, dir.Path()));
    const int look = ::open(pty.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(look, 0);
    int waiting = 0;
    while (waiting < 1 && ::ioctl(look, FIONREAD, &waiting) == 0) std::this_thread::yield();
    ::close(look);
    const int port = CSerialPortList::Resolve(pty.SlavePath());
    ASSERT_EQ(pcomm::Open(port), 0) << pcomm::LastSystemError();
    ASSERT_EQ(pcomm::SetTimeout(port, 10000), 0);
    const int rc = pcomm::TransmitFile(port, (dir / "image.bin").c_str(), nullptr, nullptr, pcomm::kXmodem1KCrc);
    pcomm::Close(port);
    EXPECT_EQ(rc, int(image.size()));
    EXPECT_EQ(pty.WaitPeer(), 0) << pty.PeerErrors();
    std::string got = testenv::ReadFile(dir / "received.bin");
    while (got.size() > image.size() && got.back() == 0x1A) got.pop_back();
    EXPECT_TRUE(got == image);
}

TEST_P(XmodemLrzsz, SxToOurReceiver)
{
    const std::string image = Image(GetParam(), 11);
    ASSERT_TRUE(testenv::WriteFile(dir / "image.bin", image));
    ASSERT_TRUE(pty.StartPeer({"sx", "-k", "-b", (dir / "image.bin")}, dir.Path()));
    const int rc = pcomm::ReceiveFile(port, (dir / "received.bin").c_str(), nullptr, nullptr, pcomm::kXmodem1KCrc);
    EXPECT_EQ(rc, int(image.size()));
    EXPECT_EQ(pty.WaitPeer(), 0) << pty.PeerErrors();
    EXPECT_TRUE(testenv::ReadFile(dir / "received.bin") == image);
}

INSTANTIATE_TEST_SUITE_P(Sizes, XmodemLrzsz, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return "bytes" + std::to_string(info.param); });

} // namespace
