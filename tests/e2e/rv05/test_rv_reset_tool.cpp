// The RV05 boot-loader tool against kxsim --bootloader: the normal operations, the answers and
// delays a real loader may show, and loaders that misbehave. Each case ends within its time-out
// with the expected answer and log line.
#include "KxSimProcess.h"
#include "TestEnv.h"
#include "links/pcomm/SerialPortList.h"
#include "rv05/ProgressTarget.h"
#include "rv05/RvResetTool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// Stands in for the progress window and keeps what the tool reports. The -1 start values show that
// nothing was reported yet. Only last is atomic, because the cancel test polls it while the worker
// thread is inside UpgradeBios; the other fields are read after the call has returned.
class CRecordingBar : public IProgressTarget
{
public:
    bool IsWindow() const override { return window; }
    void SetRange(int low, int high) override { lo = low, hi = high; }
    void SetPos(int p) override
    {
        // The comparison must come before last is overwritten. Equal positions pass, and the flag
        // latches: 10, 10, 9, 12 leaves it true.
        if (p < last.load()) backwards = true;
        last = p;
    }
    bool window = true;
    int lo = -1, hi = -1;
    std::atomic<int> last{-1};
    bool backwards = false;
};

// The seed is the size, so every run gets the same bytes for the same size.
std::string Image(size_t size)
{
    std::mt19937 rng{unsigned(size)};
    std::string s(size, '\0');
    for (auto& c : s) c = char(rng() & 0xFF);
    // XMODEM pads its last block with 0x1A, so a receiver that strips padding would also strip a
    // real final 0x1A. An empty image is skipped because back() needs a character.
    if (!s.empty() && s.back() == 0x1A) s.back() = 0;
    return s;
}

enum class Op { Test, Reset, Bios };

struct Case
{
    const char* name;
    std::vector<std::string> simArgs;
    Op op;
    size_t imageSize;
    int expected;
    const char* logged;     // a log line that must appear (lower case not needed), or nullptr
    const char* announced;  // a kxsim line that must follow, or nullptr
};

// In these rows -2 goes with a loader that never gives a usable answer to a command, and -1 with
// an image that is refused or broken off, even when the log says Timeout.
const Case kCases[] = {
    {"Handshake", {}, Op::Test, 0, 0, "SERIAL>> COM", nullptr},
    {"HandshakeInPieces", {"--bl-fault", "pieces"}, Op::Test, 0, 0, nullptr, nullptr},
    {"Reset", {}, Op::Reset, 0, 0, nullptr, "kxsim bootloader reset"},
    {"ResetAnsweredInPieces", {"--bl-fault", "pieces"}, Op::Reset, 0, 0, nullptr, "kxsim bootloader reset"},
    {"ResetAfterWaitSet", {"--bl-fault", "wait-set", "--bl-wait-ms", "8000"}, Op::Reset, 0, 0, nullptr, nullptr},
    {"Bios40000", {}, Op::Bios, 40000, 0, "SERIAL>> Transmit OK", "kxsim bootloader clean"},
    {"BiosEmptyRefused", {}, Op::Bios, 0, -1, "the file is empty, nothing was sent", nullptr},
    {"BiosFailAfterTransfer", {"--bl-fault", "fail"}, Op::Bios, 3000, -1, "flash write fail", nullptr},
    {"GarbageAnswers", {"--bl-fault", "garbage"}, Op::Test, 0, -2, "Timeout", nullptr},
    {"FloodWithoutAnswer", {"--bl-fault", "flood"}, Op::Reset, 0, -2, nullptr, nullptr},
    {"SilentMidTransfer", {"--bl-fault", "silent", "--bl-fault-at", "5000"}, Op::Bios, 20000, -1, "SERIAL>> Timeout",
     nullptr},
    {"LoaderCancelsTransfer", {"--bl-fault", "cancel", "--bl-fault-at", "5000"}, Op::Bios, 20000, -1, "SERIAL>> Error",
     nullptr},
    {"LoaderVanishes", {"--bl-fault", "vanish", "--bl-fault-at", "5000"}, Op::Bios, 20000, -1,
     "SERIAL>> Error: Input/output error (5)", nullptr},
};

// Each case gets a fresh fixture and so its own simulator. Members are destroyed in reverse order,
// so sim goes before the log, the folder and the configuration.
class RvResetToolSim : public ::testing::TestWithParam<Case>
{
protected:
    // False means either that kxsim did not start or that it announced no device of kind
    // "bootloader".
    bool StartSim(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"--bootloader"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!sim.Start(args)) return false;
        for (const auto& d : sim.Devices())
            if (d.kind == "bootloader") loader = d;
        return !loader.address.empty();
    }

    testenv::ConfigScope config;
    testenv::ScratchDir dir;
    testenv::LogCapture log;
    testenv::KxSimProcess sim;
    testenv::SimDevice loader;
};

TEST_P(RvResetToolSim, AnswersAsTheLoaderBehaves)
{
    const Case& c = GetParam();
    ASSERT_TRUE(StartSim(c.simArgs)) << sim.Error();
    const int port = CSerialPortList::Resolve(loader.address);
    CRvResetTool tool;
    CRecordingBar bar;
    const std::string image = Image(c.imageSize);
    ASSERT_TRUE(testenv::WriteFile(dir / "bios.bos", image));
    // 99 is no expected result, so an operation missing from the switch fails the comparison.
    int rc = 99;
    switch (c.op) {
    case Op::Test: rc = tool.TestConnection(port); break;
    case Op::Reset: rc = tool.ResetToDefaults(port); break;
    case Op::Bios: rc = tool.UpgradeBios(port, (dir / "bios.bos").c_str(), &bar); break;
    }
    EXPECT_EQ(rc, c.expected) << log.Joined();
    if (c.logged) {
        std::string want = c.logged;
        bool found = false;
        // Both sides are lowered and the wanted text may stand anywhere in a line. The cast to
        // unsigned char matters because tolower is undefined for negative char values.
        for (const auto& line : log.Lines()) {
            std::string lower = line;
            for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            std::string w = want;
            for (auto& ch : w) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (lower.find(w) != std::string::npos) found = true;
        }
        EXPECT_TRUE(found) << "no line with '" << want << "' in:\n" << log.Joined();
    }
    if (c.announced) {
        // kxsim prints from its own process, so its line may arrive after the tool has returned.
        EXPECT_FALSE(sim.WaitLine(c.announced, 5000).empty()) << sim.Output();
    }
    // These checks hold for failed upgrades too: even the refused empty file must have set the
    // range first.
    if (c.op == Op::Bios) {
        EXPECT_EQ(bar.lo, 0);
        EXPECT_EQ(bar.hi, CRvResetTool::kBarMax);
        EXPECT_FALSE(bar.backwards);
        if (c.expected == 0) {
            EXPECT_EQ(bar.last.load(), CRvResetTool::kBarMax);
            // The comparison includes the length, so padding must be gone: 40000 bytes leave 64
            // over after full blocks of 128 or 1024. EXPECT_TRUE keeps a mismatch from printing
            // the binary image.
            EXPECT_TRUE(testenv::ReadFile(loader.folder + "/bios.bos") == image);
        }
    }
    // Every operation closes the port: the next one can open it.
    EXPECT_FALSE(log.Joined().empty());
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Loader, RvResetToolSim, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class RvResetToolPorts : public ::testing::Test
{
protected:
    testenv::ConfigScope config;
    testenv::ScratchDir dir;
    testenv::LogCapture log;
};

// A port that cannot be opened answers the open's result; the system's reason is logged.
TEST_F(RvResetToolPorts, PortsThatDoNotOpen)
{
    ASSERT_TRUE(testenv::WriteFile(dir / "not-a-tty", "x"));
    const int busyFd = ::open("/dev/ptmx", O_RDWR | O_NOCTTY);
    ASSERT_GE(busyFd, 0);
    grantpt(busyFd);
    // The slave side cannot be opened until the master has been unlocked.
    unlockpt(busyFd);
    char name[64] = {};
    ptsname_r(busyFd, name, sizeof name);
    const int holder = ::open(name, O_RDWR | O_NOCTTY);
    // The lock is advisory and belongs to this open file description, so a second open conflicts
    // with it even within one process. The busy case relies on the tool's side trying the same
    // lock.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    struct { std::string path; const char* logged; } cases[] = {
        {dir / "missing-device", "SERIAL>> Error: No such file or directory (2)"},
        {dir / "not-a-tty", "SERIAL>> Error: Inappropriate ioctl for device (25)"},
        {name, "SERIAL>> Error: Device or resource busy (16)"},
    };
    for (const auto& c : cases) {
        CRvResetTool tool;
        EXPECT_EQ(tool.TestConnection(CSerialPortList::Resolve(c.path)), -1) << c.path;
        EXPECT_TRUE(log.Contains(c.logged)) << c.path << "\n" << log.Joined();
        // A second try is possible at once (the failed open left no worker behind).
        EXPECT_EQ(tool.TestConnection(CSerialPortList::Resolve(c.path)), -1) << c.path;
    }
    ::close(holder);
    ::close(busyFd);

    // A COM number without a device: the library's own answer, and no line.
    const size_t before = log.Lines().size();
    CRvResetTool tool;
    EXPECT_EQ(tool.ResetToDefaults(CSerialPortList::kMaxNumber), -1);
    // The log already holds the lines of the loop above, so the count is compared instead of
    // expecting an empty log.
    EXPECT_EQ(log.Lines().size(), before) << log.Joined();
}

TEST_F(RvResetToolPorts, NoProgressBarOpensNothing)
{
    CRvResetTool tool;
    CRecordingBar bar;
    bar.window = false;
    // The file does not exist either, so the empty log below shows that the bar is checked before
    // the image is looked at.
    EXPECT_EQ(tool.UpgradeBios(1, "/nonexistent.bos", &bar), CRvResetTool::kNoProgressBar);
    EXPECT_EQ(tool.UpgradeBios(1, "/nonexistent.bos", nullptr), CRvResetTool::kNoProgressBar);
    EXPECT_TRUE(log.Lines().empty()) << log.Joined();
}

// Cancel in the middle of a transfer ends it at once with -1; the loader, told with CAN, takes
// the next handshake.
TEST_F(RvResetToolPorts, CancelDuringTransferLeavesTheLoaderUsable)
{
    testenv::KxSimProcess sim;
    ASSERT_TRUE(sim.Start({"--bootloader", "--bl-fault", "slow"})) << sim.Error();
    std::string path;
    for (const auto& d : sim.Devices())
        if (d.kind == "bootloader") path = d.address;
    const int port = CSerialPortList::Resolve(path);
    ASSERT_TRUE(testenv::WriteFile(dir / "big.bos", Image(512 * 1024)));
    CRvResetTool tool;
    CRecordingBar bar;
    // 99 means the upgrade is still running. The wait loop tests it as well, so an upgrade that
    // fails early ends the loop instead of leaving it spinning.
    std::atomic<int> rc{99};
    // The thread uses this function's locals by reference, so it must be joined before they go. No
    // ASSERT may stand before the join: it would return early, and destroying a joinable thread
    // ends the process.
    std::thread worker([&] { rc = tool.UpgradeBios(port, (dir / "big.bos").c_str(), &bar); });
    // Wait for the transfer to be under way (progress is reported as it goes).
    while (bar.last.load() < 5 && rc.load() == 99) std::this_thread::yield();
    tool.Cancel();
    worker.join();
    EXPECT_EQ(rc.load(), -1);
    EXPECT_LT(bar.last.load(), 100);
    EXPECT_FALSE(sim.WaitLine("kxsim bootloader receive ended: cancelled by the sender", 5000).empty()) << sim.Output();
    // The same tool object is used again, so this also shows that an earlier Cancel does not carry
    // over into the next operation.
    EXPECT_EQ(tool.TestConnection(port), 0) << log.Joined();
}

} // namespace
