// dravist-cli as a script runs it: its first start writes the time-out defaults, whatever the command.
#include "RunProgram.h"
#include "TestEnv.h"

#include "app/Settings.h"
#include "base/IniFile.h"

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

} // namespace
