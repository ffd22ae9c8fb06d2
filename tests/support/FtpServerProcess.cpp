#include "FtpServerProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testenv {

FtpServerProcess::~FtpServerProcess() { Stop(); }

bool FtpServerProcess::Start(const std::string& root, const std::string& user, const std::string& password)
{
    Stop();
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/dravist-ftplog-XXXXXX";
    const int lfd = mkstemp(tmpl.data());
    if (lfd < 0) { m_error = "no command log"; return false; }
    close(lfd);
    m_logPath = tmpl;

    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) { m_error = "pipe"; return false; }
    if (pipe2(in, O_CLOEXEC) != 0) { close(out[0]); close(out[1]); m_error = "pipe"; return false; }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string script = std::string(DRAVIST_SOURCE_DIR) + "/tests/support/ftp_server.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, "--root", root, "--user", user,
                                     "--password", password, "--cmdlog", m_logPath,
                                     "--send-limit", std::to_string(m_sendLimit), "--rename", m_rename,
                                     "--reading", m_reading};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    m_stdin = in[1];
    if (rc != 0) {
        m_pid = -1;
        close(out[0]);
        m_error = std::string("spawn: ") + std::strerror(rc);
        return false;
    }
    // Wait for "ready <port>" (the server prints it once it listens).
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (line.rfind("ready ", 0) != 0) {
        m_error = "server did not start: " + line;
        Stop();
        return false;
    }
    m_port = std::atoi(line.c_str() + 6);
    return m_port > 0;
}

void FtpServerProcess::Stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status;
        // The child is reaped before its log is removed, so it is no longer writing there; a wait
        // interrupted by a signal is repeated.
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        m_pid = -1;
    }
    if (m_stdin >= 0) { close(m_stdin); m_stdin = -1; }
    if (!m_logPath.empty()) { unlink(m_logPath.c_str()); m_logPath.clear(); }
    m_port = 0;
}

std::vector<std::string> FtpServerProcess::Commands() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_logPath, std::ios::binary);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
}

void FtpServerProcess::ClearCommands() const
{
    // Opening with trunc empties the file and the temporary stream closes at once; the file keeps
    // its name, which the server was given.
    if (!m_logPath.empty()) std::ofstream(m_logPath, std::ios::binary | std::ios::trunc);
}

} // namespace testenv
