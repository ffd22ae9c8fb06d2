// dravist-cli as a script runs it: its first start writes the time-out defaults, whatever the command.
#include "RunProgram.h"
#include "TestEnv.h"

#include "app/Settings.h"
#include "base/IniFile.h"

#include <gtest/gtest.h>

namespace {

const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";

// Each case is a separate process with a configuration of its own, so each one is a first start
// and must leave the default time-outs behind, also when the command is refused with status 2.
TEST(CliStart, VersionHelpAndUnknownCommand)
{
    // The output field is a piece of text to be found anywhere in the output, so a case need not
    // give the whole help text.
    struct Case { std::vector<std::string> args; int status; const char* output; };
    const Case cases[] = {
        {{"version"}, 0, "1.4.4.0\n"},
        {{"--help"}, 0, "upgrade --archive"},
        {{"nosuch"}, 2, "unknown command 'nosuch'"},
        // The password need not stand in the process list, and help says when it does.
        {{"--help"}, 0, "--password P is\n                              visible to other users"},
        {{"upgrade", "--archive", "/nonexistent/a.kxa", "--address", "127.0.0.1", "--password-file", "/nonexistent/pw"},
         2, "cannot read the password file /nonexistent/pw"},
        {{"upgrade", "--archive", "/nonexistent/a.kxa", "--address", "127.0.0.1", "--password", "p", "--password-file",
          "/nonexistent/pw"},
         2, "give either --password or --password-file"},
        // The same three forms for rv05 and for the fleet run.
        {{"--help"}, 0, "locate; --password P is\n                              visible to other users"},
        {{"rv05", "show", "--address", "127.0.0.1", "--password-file", "/nonexistent/pw"},
         2, "cannot read the password file /nonexistent/pw"},
        {{"rv05", "save", "--address", "127.0.0.1", "--file", "/nonexistent/c", "--password", "p", "--password-file",
          "/nonexistent/pw"},
         2, "give either --password or --password-file"},
        {{"upgrade", "--archive", "/nonexistent/a.kxa", "--address", "127.0.0.1", "--address", "127.0.0.2",
          "--password-file", "/nonexistent/pw"},
         2, "cannot read the password file /nonexistent/pw"},
        {{"upgrade", "--archive", "/nonexistent/a.kxa", "--address", "127.0.0.1", "--address", "127.0.0.2",
          "--password", "two\nlines"},
         2, "the password holds a line end"},
    };
    for (const auto& c : cases) {
        // Made anew in each round: with one shared configuration the values written by the first
        // case would satisfy the check for the later ones.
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
        // The fallback text "missing" differs from each expected value, so an absent key fails the
        // comparison instead of passing for a default.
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
        // env sets the variables for the child alone, so the test process keeps its own temporary
        // folder, and then becomes the program, whose exit status is therefore the one seen.
        std::vector<std::string> argv = {"env", "TMPDIR=" + missing, "DRAVIST_CONFIG=" + cfg.Path(), kCli};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = testrun::Run(argv);
        ASSERT_TRUE(r.started);
        // Run reports -1 for a program ended by a signal. That would pass the check for a nonzero
        // status below, so it is ruled out separately.
        EXPECT_NE(r.status, -1) << args[0] << ": ended by a signal\n" << r.output;
        EXPECT_NE(r.status, 0) << args[0];
        const bool said = r.output.find("could not create the process services") != std::string::npos ||
                          r.output.find("Cannot create a temporary file") != std::string::npos;
        EXPECT_TRUE(said) << args[0] << "\n" << r.output;
    }
}

// The password from a file or from standard input (not a terminal here: read without a prompt).
TEST(CliStart, PasswordFromFileOrStandardInput)
{
    testenv::ConfigScope cfg;
    testenv::ScratchDir dir;
    ASSERT_TRUE(testenv::WriteFile(dir / "pw", "secret\n"));
    const std::vector<std::string> upgrade = {"upgrade", "--archive", dir / "none.kxa", "--address", "127.0.0.1"};
    std::vector<std::string> fromFile = {kCli};
    fromFile.insert(fromFile.end(), upgrade.begin(), upgrade.end());
    fromFile.insert(fromFile.end(), {"--password-file", dir / "pw"});
    auto r = testrun::Run(fromFile);
    // none.kxa is never created, so the upgrade cannot succeed. Status 1 with a result line shows
    // that the run got beyond the reading of the password, where an unreadable file gives status
    // 2.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Result: ER"), std::string::npos) << r.output;

    // Builds the shell command: after -c and its text, the shell takes the next arguments as $0,
    // $1 and so on. Here $0 is the program, $1 the password file and $2 to $6 the five upgrade
    // arguments; i = 0 gives $2. The quotes keep each argument whole, and exec lets the program's
    // own exit status come back.
    std::string line = "exec \"$0\"";
    for (size_t i = 0; i < upgrade.size(); ++i) line += " \"$" + std::to_string(i + 2) + "\"";
    line += " --password - < \"$1\"";
    // The order has to match the numbering above: program, password file, then the upgrade
    // arguments.
    std::vector<std::string> fromStdin = {"/bin/sh", "-c", line, kCli, dir / "pw"};
    fromStdin.insert(fromStdin.end(), upgrade.begin(), upgrade.end());
    r = testrun::Run(fromStdin);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Result: ER"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Password:"), std::string::npos) << r.output;  // no prompt off a terminal
    EXPECT_EQ(r.output.find("secret"), std::string::npos) << r.output;
}

} // namespace
