// The desktop program started from a shell: --help and --version with or without a display, the
// window mode without one refused in one line, the creator's command-line mode needing none.
#include "ArchiveKit.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::string kDravist = std::string(DRAVIST_BIN_DIR) + "/dravist";

// The program with no display at all, or with the offscreen platform standing in for one; its
// single-instance lock in a runtime folder of its own, away from the copies other tests start.
testrun::Result Start(bool display, const std::vector<std::string>& args, const std::string& config)
{
    const testenv::ScratchDir runtime;
    std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                     "DRAVIST_CONFIG=" + config, "DRAVIST_NONINTERACTIVE=1",
                                     "XDG_RUNTIME_DIR=" + runtime.Path()};
    if (display) argv.push_back("QT_QPA_PLATFORM=offscreen");
    argv.push_back(kDravist);
    argv.insert(argv.end(), args.begin(), args.end());
    return testrun::Run(argv);
}

class ProgramStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!fs::exists(kDravist)) GTEST_SKIP() << "dravist is not built (DRAVIST_BUILD_UI is off)";
    }
    testenv::ConfigScope cfg;
};

TEST_F(ProgramStart, HelpAndVersionWithAndWithoutDisplay)
{
    struct Case { const char* arg; const char* output; };
    const Case cases[] = {
        {"--help", "usage: dravist [ARCHIVE]"},
        {"-h", "usage: dravist [ARCHIVE]"},
        {"--version", "dravist 1.4.4.0\n"},
    };
    for (const bool display : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.arg) + (display ? " with a display" : " without a display"));
            const auto r = Start(display, {c.arg}, cfg.Path());
            ASSERT_TRUE(r.started);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(r.output.rfind(c.output, 0), 0u) << r.output;
            EXPECT_EQ(r.output.find("Bad format"), std::string::npos) << r.output;
        }
    }
}

TEST_F(ProgramStart, WindowModeWithoutDisplaySaysSoInOneLine)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"/nonexistent/a.kxa"}, {"--rv05-reset"}, {"--rv05-sheet", "127.0.0.1"}}) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        const auto r = Start(false, args, cfg.Path());
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(r.output.rfind("dravist: the window needs a display", 0), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
}

TEST_F(ProgramStart, CreatorCommandLineModeNeedsNoDisplay)
{
    testenv::ScratchDir dir;
    archivekit::UpgradeFolder f;
    f.files = {{"app/a.txt", "a"}};
    archivekit::MakeUpgradeFolder(dir / "in/kx16_s", f);
    const std::string archive = dir / "out.kxa";
    auto r = Start(false, {"-t:" + archive, "-l:" + (dir / "in")}, cfg.Path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_regular_file(archive)) << r.output;
    // The platform's notes stay out of a script's way.
    EXPECT_EQ(r.output.find("propagateSizeHints"), std::string::npos) << r.output;

    // A failure is the creator's code, with its message on standard error instead of a box.
    fs::create_directories(dir / "empty");
    r = Start(false, {"-t:" + (dir / "x.kxa"), "-l:" + (dir / "empty")}, cfg.Path());
    EXPECT_EQ(r.status, 256 - 2) << r.output;
    EXPECT_NE(r.output.find("Incorrect parameters of command line."), std::string::npos) << r.output;
}

} // namespace
