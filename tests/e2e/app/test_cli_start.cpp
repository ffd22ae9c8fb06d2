// dravist-cli as a script runs it: its first start writes the time-out defaults, whatever the command.
#include "RunProgram.h"
#include "TestEnv.h"

#include "app/Settings.h"
#include "archive/IniFile.h"

#include <gtest/gtest.h>

namespace {

const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";

TEST(CliStart, VersionHelpAndUnknownCommand)
{
    struct Case { std::vector<std::string> args; int status; const char* output; };
    const Case cases[] = {
        {{"version"}, 0, "1.4.4.0\n"},
        {{"--help"}, 0, "upgrade --archive"},
        {{"nosuch"}, 2, "unknown command 'nosuch'"},
    };
    for (const auto& c : cases) {
        testenv::ConfigScope cfg;
        std::vector<std::string> argv = {kCli};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testrun::Run(argv);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
        // The first start made the time-out section with its seven values.
        const std::pair<const char*, const char*> values[] = {{"TelnetTimeout", "6"}, {"TelnetRetry", "1"},
                                                              {"FtpTimeout", "3"},    {"FtpRetry", "2"},
                                                              {"FtpPassiveMode", "0"}, {"UdpTimeout", "4"},
                                                              {"UdpRetry", "1"}};
        for (const auto& [name, value] : values)
            EXPECT_EQ(ini::GetString(cfg.Path(), CSettings::kTimeoutsSection, name, "missing"), value)
                << c.args[0] << " " << name;
    }
}

// Without a temporary folder to work in, the commands that need one say so and fail; none crashes.
TEST(CliStart, NoTemporaryFolderIsAClearFailure)
{
    testenv::ConfigScope cfg;
    testenv::ScratchDir scratch;
    const std::string missing = scratch / "no-such-folder";
    const std::vector<std::vector<std::string>> commands = {
        {"info", "x.kxa"},
        {"upgrade", "--archive", "x.kxa", "--address", "127.0.0.1"},
    };
    for (const auto& args : commands) {
        std::vector<std::string> argv = {"env", "TMPDIR=" + missing, "DRAVIST_CONFIG=" + cfg.Path(), kCli};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = testrun::Run(argv);
        ASSERT_TRUE(r.started);
        EXPECT_NE(r.status, -1) << args[0] << ": ended by a signal\n" << r.output;
        EXPECT_NE(r.status, 0) << args[0];
        const bool said = r.output.find("could not create the process services") != std::string::npos ||
                          r.output.find("Cannot create a temporary file") != std::string::npos;
        EXPECT_TRUE(said) << args[0] << "\n" << r.output;
    }
}

} // namespace
