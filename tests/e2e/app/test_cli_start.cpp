// dravist-cli as a script runs it: its first start writes the time-out defaults, whatever the command.
#include "RunProgram.h"
#include "TestEnv.h"

#include "app/Settings.h"
#include "base/IniFile.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

extern char** environ;

namespace {

const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";

TEST(CliStart, VersionHelpAndUnknownCommand)
{
    testenv::ScratchDir dir;
    const std::string kLongPassword = dir / "long-password";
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
        // A password file without a line end is read no further than a password can be long.
        {{"upgrade", "--archive", "/nonexistent/a.kxa", "--address", "127.0.0.1", "--password-file", "/dev/zero"},
         2, "cannot read the password file /dev/zero: the password holds a NUL byte"},
        {{"upgrade", "--archive", "/nonexistent/a.kxa", "--address", "127.0.0.1", "--address", "127.0.0.2",
          "--password-file", "/dev/zero"},
         2, "cannot read the password file /dev/zero: the password holds a NUL byte"},
        {{"rv05", "show", "--address", "127.0.0.1", "--password-file", kLongPassword},
         2, "the password is longer than 512 bytes"},
    };
    ASSERT_TRUE(testenv::WriteFile(kLongPassword, std::string(513, 'x') + "\n"));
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
        // Which folder, and why.
        EXPECT_NE(r.output.find("the temporary folder " + missing + " (TMPDIR) cannot be used: No such file or directory"),
                  std::string::npos)
            << args[0] << "\n" << r.output;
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

// The owner of /proc/PID/status: the process's own user while it is dumpable, root once it is not.
uid_t ProcOwner(pid_t pid)
{
    struct stat st{};
    return ::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// While a password is in memory the process is not dumpable: no core file, no debugger of its
// user. Each command reads its password from a FIFO; while it waits for the line, it is looked at.
TEST(CliStart, NotDumpableWhileAPasswordIsHeld)
{
    // Root owns /proc/PID/status of every process it runs: the command runs as another user then.
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    testenv::ScratchDir dir;
    ::chmod(dir.Path().c_str(), 0777);
    const std::string pw = dir / "pw", tmp = dir / "tmp";
    ASSERT_EQ(::mkfifo(pw.c_str(), 0666), 0);
    ::chmod(pw.c_str(), 0666);
    std::filesystem::create_directory(tmp);
    ::chmod(tmp.c_str(), 0777);
    std::vector<std::string> env = {"TMPDIR=" + tmp, "DRAVIST_CONFIG=" + (dir / "dravist.ini")};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) && std::strncmp(*e, "DRAVIST_CONFIG=", 15)) env.emplace_back(*e);

    const std::string archive = dir / "none.kxa";
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"one upgrade", {"upgrade", "--archive", archive, "--address", "127.0.0.1"}},
        {"fleet", {"upgrade", "--archive", archive, "--address", "127.0.0.1", "--address", "127.0.0.2"}},
        {"rv05", {"rv05", "show", "--address", "127.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {kCli};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"--password-file", pw});
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (user != ::geteuid() && (::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(126);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        // Open for writing once the command opens it for reading; it then waits for the line.
        auto opened = std::async(std::launch::async, [&] { return ::open(pw.c_str(), O_WRONLY | O_CLOEXEC); });
        const bool waiting = opened.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!waiting) {
            ::kill(pid, SIGKILL);
            ::close(::open(pw.c_str(), O_RDONLY | O_NONBLOCK));
        }
        const int fd = opened.get();
        EXPECT_TRUE(waiting) << "the command never opened its password file";
        if (waiting) { EXPECT_EQ(ProcOwner(pid), 0u) << "dumpable while it reads the password"; }
        // What it does next is not this test's business.
        ::kill(pid, SIGKILL);
        if (fd >= 0) ::close(fd);
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    }
}

// What the program makes for the user takes the user's umask, as the files of any tool do.
TEST(CliStart, UnpackedFilesTakeTheUsersUmask)
{
    testenv::ConfigScope cfg;
    testenv::ScratchDir dir;
    const std::string archive = dir / "kx16.kxa", folders = dir / "src";
    std::filesystem::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16", folders,
                          std::filesystem::copy_options::recursive);
    ASSERT_EQ(testrun::Run({kCli, "pack", "-t:" + archive, "-l:" + folders}).status, 0);
    const struct
    {
        const char* text;
        mode_t mask;
    } masks[] = {{"002", 002}, {"027", 027}};
    for (const auto& [text, mask] : masks) {
        SCOPED_TRACE(text);
        const std::string out = dir / (std::string("out") + text);
        auto r = testrun::Run({"/bin/sh", "-c", std::string("umask ") + text + " && exec \"$@\"", "sh", kCli, "unpack",
                               archive, out});
        ASSERT_EQ(r.status, 0) << r.output;
        int files = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
            struct stat st{};
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
            const mode_t want = (S_ISDIR(st.st_mode) ? 0777 : 0666) & ~mask;
            EXPECT_EQ(st.st_mode & 07777, want) << e.path();
            files += S_ISREG(st.st_mode);
        }
        EXPECT_GT(files, 10);
    }
}

} // namespace