// dravist-cli pack, info and unpack, and the program's own command-line mode, as a user runs them,
// each its own process.
#include "ArchiveKit.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using archivekit::RunProgram;

namespace {

const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";
const std::string kApp = std::string(DRAVIST_BIN_DIR) + "/dravist";

// Gives each test two upgrade folders under in, kx16_s and kx16_t, which differ in model, devices
// and files, so that a mix-up between the two archives of one package would show.
class CliArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        archivekit::UpgradeFolder s, t;
        s.version = "1.20";
        s.versionEx = "Build 7";
        s.devices = "ups1,ups2";
        // Written with commas here; info shows it with dots, as 1.4.0.0.
        s.minRequired = "1,4,0,0";
        s.files = {{"Main Files/bin/app.bin", std::string(300000, 'q')}, {"Main Files/cfg.ini", "[x]\n"}};
        t.model = "T";
        t.devices = "ups1";
        t.files = {{"web/index.htm", "<p>"}};
        archivekit::MakeUpgradeFolder(dir / "in/kx16_s", s);
        archivekit::MakeUpgradeFolder(dir / "in/kx16_t", t);
    }
    testenv::ConfigScope config;
    testenv::ScratchDir dir;
};

TEST_F(CliArchiveTest, PackInfoUnpack)
{
    std::string out;
    // out.kxa and in are relative and resolve against the working folder given as the last
    // argument.
    ASSERT_EQ(RunProgram({kCli, "pack", "-t:out.kxa", "-l:in"}, &out, dir.Path()), 0) << out;
    ASSERT_TRUE(fs::exists(dir / "out.kxa"));

    ASSERT_EQ(RunProgram({kCli, "info", dir / "out.kxa"}, &out), 0) << out;
    for (const char* line : {"adapter: kx16 (type 2)", "creator version: 1.4.4.0", "minimum version: 1.4.0.0",
                             "archives: 2", "kx16_s.bin", "version: 1.20", "version_ex: Build 7",
                             "UPS2 (model S)", "UPS1 (model T)"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    ASSERT_EQ(RunProgram({kCli, "unpack", dir / "out.kxa", dir / "back"}, &out), 0) << out;
    EXPECT_NE(out.find("Unpacked 2 archives"), std::string::npos) << out;
    auto back = archivekit::ReadTree(dir / "back");
    // Unpacking brings a crc.ini into each folder that the input never had. erase returns the
    // number of entries removed, so the sum of 2 proves that both were there, and without them the
    // trees can be compared whole.
    EXPECT_EQ(back.erase("kx16_s/crc.ini") + back.erase("kx16_t/crc.ini"), 2u);
    EXPECT_EQ(back, archivekit::ReadTree(dir / "in"));
}

// "dravist -t:ARCHIVE -l:FOLDER" without a display or a user: the same archive, the result as exit status.
TEST_F(CliArchiveTest, ProgramCommandLineMode)
{
    if (!fs::exists(kApp)) GTEST_SKIP() << "the program is not built (a build without the window layer)";
    fs::create_directories(dir / "run");
    // Qt complains about a runtime folder that others can enter, and its message would land in the
    // output.
    fs::permissions(dir / "run", fs::perms::owner_all);
    const std::vector<std::string> app = {"env", "QT_QPA_PLATFORM=offscreen", "DRAVIST_NONINTERACTIVE=1",
                                          "XDG_RUNTIME_DIR=" + (dir / "run"), kApp};
    auto run = [&](std::vector<std::string> args, std::string& out) {
        std::vector<std::string> argv = app;
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, &out, dir.Path());
    };
    // A crc.ini the user keeps in a folder is there again afterwards.
    testenv::WriteFile(dir / "in/kx16_t/crc.ini", "; mine\n");
    // Taken after the user's crc.ini is written, so the comparison below covers that file as well
    // as the packed ones.
    const auto before = archivekit::ReadTree(dir / "in");
    std::string out;
    ASSERT_EQ(run({"-t:out.kxa", "-l:in"}, out), 0) << out;
    EXPECT_EQ(archivekit::ReadTree(dir / "in"), before);
    ASSERT_EQ(RunProgram({kCli, "unpack", dir / "out.kxa", dir / "back"}, &out), 0) << out;
    auto back = archivekit::ReadTree(dir / "back");
    EXPECT_NE(back["kx16_t/crc.ini"], "; mine\n");  // the archive holds the creator's own
    // The unpacked tree is brought to the state of the input: kx16_s had no crc.ini, and kx16_t
    // had the user's text.
    back.erase("kx16_s/crc.ini");
    back["kx16_t/crc.ini"] = "; mine\n";
    EXPECT_EQ(back, before);

    fs::create_directories(dir / "empty");
    // An exit status keeps only the low 8 bits, so -2 becomes 256 - 2 = 254 and -1 becomes 255.
    EXPECT_EQ(run({"-t:x.kxa", "-l:empty"}, out), 254) << out;  // -2
    EXPECT_NE(out.find("Incorrect parameters of command line."), std::string::npos) << out;
    EXPECT_EQ(run({"-l:in", "-t:"}, out), 255) << out;  // -1
    EXPECT_FALSE(fs::exists(dir / "x.kxa"));
}

TEST_F(CliArchiveTest, FailuresGiveTheResultAsExitStatus)
{
    std::string out;
    // Without -l there is no folder to pack, which counts as a wrong command line; an existing but
    // empty folder gets a result of its own, -2.
    EXPECT_EQ(RunProgram({kCli, "pack", "-t:out.kxa"}, &out, dir.Path()), 255) << out;  // -1
    EXPECT_NE(out.find("Incorrect parameters of command line."), std::string::npos);
    fs::create_directories(dir / "empty");
    EXPECT_EQ(RunProgram({kCli, "pack", "-t:out.kxa", "-l:empty"}, &out, dir.Path()), 254) << out;  // -2
    EXPECT_NE(out.find("No upgrade folder in empty\nResult: -2\n"), std::string::npos) << out;  // the reason too
    EXPECT_EQ(RunProgram({kCli, "info", dir / "missing.kxa"}, &out), 255) << out;
    testenv::WriteFile(dir / "junk.kxa", "not an archive");
    EXPECT_EQ(RunProgram({kCli, "unpack", dir / "junk.kxa", dir / "back"}, &out), 255) << out;
    // The count is printed after a failure too, so the output tells that nothing was unpacked.
    EXPECT_NE(out.find("Unpacked 0 archives"), std::string::npos) << out;
}

}  // namespace
