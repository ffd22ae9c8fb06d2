// The RV05 boot-loader tool against a loader of the tests' own on a pseudo-terminal, for what
// kxsim's loader does not do: a banner longer than the tool's read buffer before the prompt, a
// "CCC" sent once at the start of the transfer and never again, and images that must be refused
// before anything reaches the converter.
#include "PtyPair.h"
#include "TestEnv.h"
#include "XmodemTestReceiver.h"
#include "links/pcomm/SerialPortList.h"
#include "rv05/ProgressTarget.h"
#include "rv05/RvResetTool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kLoaderSilenceMs = 3000;
constexpr size_t kLongBanner = 1400;  // more than the tool's 1152-byte reads
constexpr const char* kPrompt = "\r\n\\>";

class CBar : public IProgressTarget
{
public:
    bool IsWindow() const override { return true; }
    void SetRange(int, int) override {}
    void SetPos(int p) override { last = p; }
    int last = -1;
};

// Answers the commands as a boot loader does; on "0" it asks with "CCC" once and receives.
class CScriptedLoader
{
public:
    CScriptedLoader(int master, std::string banner) : m_master(master), m_banner(std::move(banner))
    {
        if (::pipe2(m_stop, O_CLOEXEC) == 0) m_thread = std::thread([this] { Run(); });
    }
    ~CScriptedLoader()
    {
        if (m_stop[1] >= 0) ::close(m_stop[1]);
        if (m_thread.joinable()) m_thread.join();
        if (m_stop[0] >= 0) ::close(m_stop[0]);
    }
    std::string Commands()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_commands;
    }
    testenv::XmodemReceipt Receipt()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_receipt;
    }

private:
    void Say(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(m_master, text.data() + done, text.size() - done);
            if (n > 0) done += size_t(n);
            else if (n < 0 && errno != EINTR) return;
        }
    }
    void OnCommand(char c)
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_commands.push_back(c);
        }
        switch (c) {
        case 'H': Say(m_banner + kPrompt); break;
        case 'T': Say("\r\nDefaults OK" + std::string(kPrompt)); break;
        case '0': {
            Say("\r\nSend BIOS image now\r\nCCC");
            const testenv::XmodemReceipt r = testenv::XmodemTestReceiver().Receive(m_master, kLoaderSilenceMs, m_stop[0]);
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_receipt = r;
            }
            Say(r.eot ? "\r\nBIOS programmed. Select mode: " : std::string(kPrompt));
            break;
        }
        case 'I': Say("\r\nClean MP and settings? [1=yes]\r\n"); break;
        case '1': Say("\r\nMemory cleaned OK" + std::string(kPrompt)); break;
        default: Say("\r\n?" + std::string(kPrompt));
        }
    }
    void Run()
    {
        char buf[256];
        for (;;) {
            pollfd p[2] = {{m_master, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
            if (p[1].revents) return;
            if (!(p[0].revents & POLLIN)) continue;
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i) OnCommand(buf[i]);
        }
    }

    int m_master;
    std::string m_banner;
    int m_stop[2] = {-1, -1};
    std::mutex m_lock;
    std::string m_commands;
    testenv::XmodemReceipt m_receipt;
    std::thread m_thread;
};

std::string Image(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char((i * 13 + 5) & 0xFF);
    return s;
}

enum class Op { Test, Bios };

struct Case
{
    const char* name;
    size_t bannerBytes;
    Op op;
    const char* image;  // "", "empty", "missing" or "3000"
    int expected;
    const char* commands;  // what the loader received, in order
    const char* logged;    // a log line part, or nullptr
};

const Case kCases[] = {
    {"PromptAfterALongBanner", kLongBanner, Op::Test, "", 0, "H", nullptr},
    {"CccSentOnce", 20, Op::Bios, "3000", 0, "H0I1", "SERIAL>> Transmit OK"},
    {"EmptyImageSendsNothing", 20, Op::Bios, "empty", -1, "", "the file is empty, nothing was sent"},
    {"MissingImageSendsNothing", 20, Op::Bios, "missing", -1, "", "No such file or directory, nothing was sent"},
};

class RvResetToolPeers : public ::testing::TestWithParam<Case>
{
protected:
    testenv::ConfigScope config;
    testenv::ScratchDir dir;
    testenv::LogCapture log;
    testenv::PtyPair pty;
};

TEST_P(RvResetToolPeers, AnswersAsTheLoaderBehaves)
{
    const Case& c = GetParam();
    ASSERT_TRUE(pty.Ok());
    std::string banner = "\r\nRV05 boot loader ";
    while (banner.size() < c.bannerBytes) banner += "- line of the loader's banner -\r\n";
    CScriptedLoader loader(pty.Master(), banner);
    const std::string imagePath = dir / "bios.bos";
    const std::string image = std::string(c.image) == "3000" ? Image(3000) : std::string();
    if (std::string(c.image) != "missing") {
        ASSERT_TRUE(testenv::WriteFile(imagePath, image));
    }

    CRvResetTool tool;
    CBar bar;
    const int port = CSerialPortList::Resolve(pty.SlavePath());
    const int rc = c.op == Op::Test ? tool.TestConnection(port) : tool.UpgradeBios(port, imagePath.c_str(), &bar);
    EXPECT_EQ(rc, c.expected) << log.Joined();
    if (c.logged) {
        EXPECT_TRUE(log.Contains(c.logged)) << log.Joined();
    }
    // The loader's commands are all in once the tool has closed the port after its last answer.
    EXPECT_EQ(loader.Commands(), c.commands);
    if (!image.empty()) {
        const testenv::XmodemReceipt r = loader.Receipt();
        EXPECT_TRUE(r.eot) << r.fault;
        ASSERT_GE(r.data.size(), image.size());
        EXPECT_TRUE(r.data.compare(0, image.size(), image) == 0);
        EXPECT_EQ(bar.last, CRvResetTool::kBarMax);
    }
}

INSTANTIATE_TEST_SUITE_P(Loader, RvResetToolPeers, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
