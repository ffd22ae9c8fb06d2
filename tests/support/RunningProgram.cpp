/*
 * Starts a child with both output streams on one pipe and gathers what it prints in m_out. WaitFor
 * and Wait both read through ReadSome, so text seen by one stays in the output for the other.
 * WaitForEnd and SubreaperScope deal with processes that this class did not start.
 */
#include "RunningProgram.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace testenv {

RunningProgram::RunningProgram(const std::vector<std::string>& argv)
{
    int p[2];
    if (::pipe(p) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addclose(&fa, p[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&m_pid, args[0], &fa, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    // The parent's write end is closed by now, so the pipe ends once the last process holding a
    // copy of it is gone.
    m_fd = p[0];
}

RunningProgram::~RunningProgram()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        Wait();
    }
    if (m_fd >= 0) ::close(m_fd);
}

bool RunningProgram::WaitFor(const std::string& part, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_out.find(part) == std::string::npos) {
        // Recomputed on each round, so a child that keeps printing cannot stretch the time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
}

int RunningProgram::Wait()
{
    // Output is drained before waitpid, because a child blocked on a full pipe would never exit.
    while (ReadSome(-1)) {}
    int st = 0;
    while (::waitpid(m_pid, &st, 0) < 0 && errno == EINTR) {}
    // The number may be reused once the child is collected; -1 keeps Signal and the destructor off
    // it.
    m_pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void RunningProgram::Signal(int sig) const
{
    if (m_pid > 0) ::kill(m_pid, sig);
}

// False stands for a time-out, an error and the end of the output alike.
bool RunningProgram::ReadSome(int timeoutMs)
{
    pollfd pfd{m_fd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n <= 0) return false;
    m_out.append(buf, static_cast<size_t>(n));
    return true;
}

SubreaperScope::SubreaperScope() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
SubreaperScope::~SubreaperScope() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

bool WaitForEnd(pid_t pid, int timeoutMs)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means the process was already gone, which counts as ended; other errors do not.
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, timeoutMs) == 1;
    ::close(fd);
    return ended;
}

} // namespace testenv
