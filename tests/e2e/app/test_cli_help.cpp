// What a user of the shell expects of the programs: every command answers --help on standard output,
// the versions are printed, a bad address is refused before anything is sent, and bash completion
// knows every command, subcommand and option the help names.
#include "RunProgram.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace {

// Runs the built command-line programs as child processes and compares what they print and how
// they exit with the manual page and the bash completion file. The program's own help is the
// reference: Commands takes the command names from it and Options takes the option names from a
// command's help text, so a newly listed command is covered by the help, manual and completion
// tests without editing them. Complete drives the completion function in a separate bash and
// returns its offers as a set. The tests share only the two path constants and can run in any
// order.
const std::string kBin = DRAVIST_BIN_DIR;
const std::string kCli = kBin + "/dravist-cli";

// Standard output only (standard error dropped).
testrun::Result RunStdout(std::vector<std::string> argv)
{
    // With sh -c, the first argument after the script becomes $0 and the rest $@, so the program
    // path and its arguments pass through quoted and unsplit. The exec replaces the shell, which
    // makes the exit status the program's own.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null"});
    return testrun::Run(argv);
}

// The commands that `dravist-cli --help` lists.
std::vector<std::string> Commands()
{
    const auto r = RunStdout({kCli, "--help"});
    std::vector<std::string> out;
    std::istringstream in(r.output);
    // Exactly two spaces and then a lower-case letter mark a command. Deeper indented continuation
    // lines, option lines and unindented headings do not match.
    const std::regex line("^  ([a-z][a-z0-9-]*)( .*)?$");
    std::set<std::string> seen;
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        // A command listed on several lines, one for each form of its arguments, is kept once, at
        // its first place.
        if (std::regex_match(l, m, line) && seen.insert(m[1]).second) out.push_back(m[1]);
    }
    return out;
}

std::set<std::string> Options(const std::string& text)
{
    std::set<std::string> out;
    // The match ends at the first character outside a-z, 0-9 and the hyphen, so "--address=ADDR"
    // yields "--address".
    const std::regex option("--[a-z][a-z0-9-]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

TEST(CliHelp, EveryCommandAnswersHelpOnStandardOutput)
{
    testenv::ConfigScope cfg;
    const auto commands = Commands();
    // These names also guard the loop below: if the help layout changed and Commands returned
    // nothing, the loop would pass without testing a command.
    for (const char* expected : {"version", "find", "pack", "unpack", "info", "check", "upgrade", "rv05", "rv05-serial"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected;
    for (const auto& c : commands) {
        for (const char* flag : {"--help", "-h"}) {
            SCOPED_TRACE(c + " " + flag);
            const auto r = RunStdout({kCli, c, flag});
            ASSERT_TRUE(r.started);
            EXPECT_EQ(r.status, 0) << r.output;
            // rfind with position 0 can match only at the start, so the usage line must be the
            // very first output.
            EXPECT_EQ(r.output.rfind("usage: dravist-cli " + c, 0), 0u) << r.output;
        }
        // After other arguments too, and before anything is checked or done.
        const auto r = RunStdout({kCli, c, "/nonexistent/x.kxa", "--help"});
        EXPECT_EQ(r.status, 0) << c << ": " << r.output;
    }
}

TEST(CliHelp, Versions)
{
    testenv::ConfigScope cfg;
    struct Case { std::vector<std::string> argv; const char* output; };
    const Case cases[] = {
        {{kCli, "--version"}, "1.4.4.0\n"},
        {{kCli, "version"}, "1.4.4.0\n"},
        {{kBin + "/kxsim", "--version"}, "kxsim 1.4.4.0\n"},
    };
    for (const auto& c : cases) {
        const auto r = RunStdout(c.argv);
        EXPECT_EQ(r.status, 0) << c.argv[1];
        EXPECT_EQ(r.output, c.output) << c.argv[0];
    }
}

// Each of these would be read as 127.0.0.1 by the lenient parsers (inet_aton), so even a program
// that took them would send only to loopback.
TEST(CliHelp, AddressThatIsNotDottedIpv4IsRefusedBeforeAnythingIsSent)
{
    testenv::ConfigScope cfg;
    const std::vector<std::vector<std::string>> commands = {
        {"upgrade", "--archive", "/nonexistent/a.kxa", "--address", "127.1"},
        {"upgrade", "--archive", "/nonexistent/a.kxa", "--address", "127.0.0.2", "--address=127.0.1"},
        {"find", "--family", "kx16", "--address", "127.0.0.01"},
        {"find", "--family", "rv05", "--address=0x7f.0.0.1"},
        {"rv05", "show", "--address", "127.1"},
    };
    for (const auto& args : commands) {
        // The refused address is the last argument in each row. The second row puts a valid
        // address before it, so one good address must not let the run begin.
        SCOPED_TRACE(args[0] + " " + args.back());
        std::vector<std::string> argv = {kCli};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = testrun::Run(argv);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("is not a dotted IPv4 address"), std::string::npos) << r.output;
        // Nothing was tried: no result line, no search summary.
        EXPECT_EQ(r.output.find("Result:"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Found"), std::string::npos) << r.output;
    }
}

// The manual page names every command and every option that the commands' help names.
TEST(CliHelp, ManualCoversEveryCommandAndOption)
{
    testenv::ConfigScope cfg;
    const std::string man = testenv::ReadFile(std::string(DRAVIST_SOURCE_DIR) + "/res/man/dravist-cli.1");
    ASSERT_FALSE(man.empty());
    for (const auto& c : Commands()) {
        SCOPED_TRACE(c);
        // An entry is the bare name or a quoted string that starts with it. The space after the
        // name keeps "rv05" from being satisfied by an entry for "rv05-serial".
        const bool entry = man.find("\n.BR " + c + " ") != std::string::npos ||
                           man.find("\n.BR \"" + c + " ") != std::string::npos;
        EXPECT_TRUE(entry) << "no entry for " << c;
        for (std::string o : Options(RunStdout({kCli, c, "--help"}).output)) {
            std::string roff;
            // The manual's source writes an option's hyphens escaped, so "--password-file" is
            // looked up as "\-\-password\-file".
            for (char ch : o) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
            EXPECT_NE(man.find(roff), std::string::npos) << o;
        }
    }
}

// What bash offers for the words typed so far (the last one is being completed).
std::set<std::string> Complete(const std::string& completion, const std::vector<std::string>& words)
{
    std::string array;
    // Single quotes keep an empty last word as an array element of its own. A word must not itself
    // contain a single quote.
    for (const auto& w : words) array += " '" + w + "'";
    // Sets by hand the variables bash fills when Tab is pressed. For the words "dravist-cli" and
    // "", COMP_CWORD is 1, COMP_LINE is "dravist-cli " and COMP_POINT is 12, the end of the line.
    // The word list must not be empty, as the index is its size less one.
    const std::string script = "source /usr/share/bash-completion/bash_completion; source '" + completion +
                               "'; COMP_WORDS=(" + array + "); COMP_CWORD=" + std::to_string(words.size() - 1) +
                               "; COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}; "
                               "_dravist_cli dravist-cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const auto r = testrun::Run({"env", "PATH=" + kBin + ":/usr/bin:/bin", "bash", "-c", script});
    std::set<std::string> out;
    std::istringstream in(r.output);
    // printf prints one blank line even when COMPREPLY is empty; dropping it makes "no offers" an
    // empty set.
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.insert(l);
    return out;
}

TEST(CliHelp, BashCompletionKnowsEveryCommandAndOption)
{
    struct stat st{};
    if (::stat("/usr/share/bash-completion/bash_completion", &st) != 0)
        GTEST_SKIP() << "bash-completion is not installed (scripts/setup installs it)";
    testenv::ConfigScope cfg;
    const std::string completion = std::string(DRAVIST_SOURCE_DIR) + "/res/completion/dravist-cli";
    const auto commands = Commands();
    const auto offered = Complete(completion, {"dravist-cli", ""});
    for (const auto& c : commands) EXPECT_TRUE(offered.count(c)) << c;
    for (const auto& c : commands) {
        SCOPED_TRACE(c);
        const auto help = RunStdout({kCli, c, "--help"});
        const auto options = Complete(completion, {"dravist-cli", c, "--"});
        for (const auto& o : Options(help.output)) EXPECT_TRUE(options.count(o)) << o;
    }
    struct Case { std::vector<std::string> words; std::set<std::string> expected; };
    // Here the offers must equal the expected set, so a surplus word fails too; the loops above
    // accept extra offers.
    const Case cases[] = {
        {{"dravist-cli", "rv05", ""}, {"show", "save", "load", "locate"}},
        {{"dravist-cli", "rv05-serial", ""}, {"test", "reset", "bios"}},
        {{"dravist-cli", "report", ""}, {"merge"}},
        {{"dravist-cli", "find", "--family", ""}, {"kx16", "kx160", "rv05"}},
        {{"dravist-cli", "rv05-serial", "test", "--port", "CO"}, {"COM1", "COM2", "COM3", "COM4"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Complete(completion, c.words), c.expected) << c.words[1];
    // The package's helpers parse cleanly.
    for (const char* f : {"dravist", "kxsim"}) {
        // With -n bash only checks the syntax and runs nothing from the file.
        const auto r = testrun::Run({"bash", "-n", std::string(DRAVIST_SOURCE_DIR) + "/res/completion/" + f});
        EXPECT_EQ(r.status, 0) << f << r.output;
    }
}

} // namespace
