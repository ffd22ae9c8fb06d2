// dravist-cli ended by SIGTERM or SIGINT in the middle of its work leaves no temporary folder behind;
// one killed outright leaves it to the next start, which removes it.
#include "LoopbackListener.h"
#include "TestEnv.h"
#include "base/TmpFileManager.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> PrivateFolders(const std::string& tmp)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("dravist-", 0) == 0) found.push_back(e.path());
    return found;
}

class CliSignal : public ::testing::TestWithParam<int>
{
};

TEST_P(CliSignal, ThePrivateFolderGoesWithTheProcess)
{
    testenv::ScratchDir tmp;
    // The search's datagrams land on a socket of the test's own on loopback.
    testenv::LoopbackListener sink(testenv::LoopbackListener::Kind::Udp);
    ASSERT_TRUE(sink.Ok());

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) && std::strncmp(*e, "DRAVIST_CONFIG=", 15)) env.push_back(*e);
    env.push_back("TMPDIR=" + tmp.Path());
    env.push_back("DRAVIST_CONFIG=" + (tmp / "cfg/dravist.ini"));
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {DRAVIST_BIN_DIR "/dravist-cli", "find", "--family", "kx16", "--address",
                                     "127.0.0.1", "--port", std::to_string(sink.Port()), "--seconds",
                                     "600", "--verbose"};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);

    // The first request on the wire means the services exist and the search runs.
    std::string err;
    char buf[512];
    ssize_t n;
    while (err.find("Sent 'hello' request") == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0)
        err.append(buf, size_t(n));
    ASSERT_NE(err.find("Sent 'hello' request"), std::string::npos) << err;
    EXPECT_EQ(PrivateFolders(tmp.Path()).size(), 1u);

    ASSERT_EQ(::kill(pid, GetParam()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ::close(out[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), GetParam());
    if (GetParam() != SIGKILL) {
        EXPECT_TRUE(PrivateFolders(tmp.Path()).empty());
        return;
    }
    // Killed outright, nothing ran on the way out: the next start removes the folder, and leaves
    // the folder of a run that is still alive.
    const auto orphans = PrivateFolders(tmp.Path());
    ASSERT_EQ(orphans.size(), 1u);
    const std::string oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    CTmpFileManager alive;
    if (oldTmp.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", oldTmp.c_str(), 1);
    ASSERT_TRUE(alive.IsValid());
    EXPECT_FALSE(fs::exists(orphans[0]));
    std::vector<std::string> version = {DRAVIST_BIN_DIR "/dravist-cli", "version"};
    std::vector<char*> vargv;
    for (auto& s : version) vargv.push_back(s.data());
    vargv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, vargv[0], nullptr, nullptr, vargv.data(), envp.data()), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(PrivateFolders(tmp.Path()), std::vector<std::string>{fs::path(alive.GetTmpFolder()).parent_path()});
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal, ::testing::Values(SIGTERM, SIGINT, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == SIGTERM ? "SIGTERM" : i.param == SIGINT ? "SIGINT" : "SIGKILL");
                         });

} // namespace
