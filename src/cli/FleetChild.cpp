#include "cli/FleetChild.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// Longest line kept whole; a child that prints more without a line end has it cut into pieces.
constexpr size_t kMaxLine = 64 * 1024;

// A pipe's two ends, closed when it goes.
struct Pipe
{
    int fd[2] = {-1, -1};
    ~Pipe()
    {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void Close(int end)
    {
        if (fd[end] >= 0) ::close(fd[end]);
        fd[end] = -1;
    }
};

// The exit status of a child whose parent had already gone when it started.
constexpr int kExitParentGone = 1;
// What ends a child whose parent dies: its signal cleanup removes its temporary folder on the way.
constexpr int kParentDeathSignal = SIGTERM;

bool g_isChild = false;

// Writes all of text without blocking; false when the pipe does not take it at once.
bool WriteNow(int fd, const char* text, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The read end of a pipe that already holds line and its line end, the writing end closed.
bool InputPipe(const std::string& line, Pipe& in, std::string& why)
{
    if (::pipe2(in.fd, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    // The child reads its standard input blocking, as from a file.
    ::fcntl(in.fd[0], F_SETFL, ::fcntl(in.fd[0], F_GETFL) & ~O_NONBLOCK);
    if (!WriteNow(in.fd[1], line.data(), line.size()) || !WriteNow(in.fd[1], "\n", 1)) {
        why = "the input of the child does not fit in a pipe";
        return false;
    }
    in.Close(1);
    return true;
}

} // namespace

bool CFleetChild::FollowParent()
{
    const char* value = std::getenv(kFleetParentEnv);
    if (!value) return false;
    const pid_t parent = static_cast<pid_t>(std::strtol(value, nullptr, 10));
    // Not handed on: what this child starts is no fleet child.
    ::unsetenv(kFleetParentEnv);
    ::prctl(PR_SET_PDEATHSIG, kParentDeathSignal);
    // A parent that died before the line above has no signal sent for it: its child is another
    // process's now.
    if (::getppid() != parent) ::_exit(kExitParentGone);
    g_isChild = true;
    return true;
}

bool CFleetChild::IsChild() { return g_isChild; }

CFleetChild::~CFleetChild()
{
    // Never left running behind the run: it ends with its parent's object.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int st = 0;
        while (::waitpid(m_pid, &st, 0) < 0 && errno == EINTR) {}
    }
    CloseOutput();
}

bool CFleetChild::Start(const std::string& program, const std::vector<std::string>& args, const std::string& tmpDir,
                        const std::string* input, std::string& why)
{
    Pipe in;
    if (input && !InputPipe(*input, in, why)) return false;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        why = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, kFleetParentEnv, std::strlen(kFleetParentEnv)) != 0)
            env.emplace_back(*e);
    env.push_back("TMPDIR=" + tmpDir);
    env.push_back(std::string(kFleetParentEnv) + "=" + std::to_string(::getpid()));
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = args;
    for (auto& a : argCopy) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (input) posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    // The child starts with the default handlers and no signal blocked, whatever the run set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigemptyset(&all);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&all, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(p[1]);
    if (rc != 0) {
        ::close(p[0]);
        why = program + ": " + std::strerror(rc);
        return false;
    }
    m_pid = pid;
    m_fd = p[0];
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool CFleetChild::ReadLines(const std::function<void(const std::string&)>& onLine)
{
    if (m_fd < 0) return false;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) break;
        m_pending.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = m_pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = m_pending.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            onLine(line);
        }
        m_pending.erase(0, start);
        if (m_pending.size() > kMaxLine) {
            onLine(m_pending);
            m_pending.clear();
        }
    }
    if (!m_pending.empty()) onLine(m_pending);
    m_pending.clear();
    CloseOutput();
    return false;
}

void CFleetChild::Signal(int sig) const
{
    if (m_pid > 0) ::kill(m_pid, sig);
}

bool CFleetChild::TryReap(int& status)
{
    if (m_pid <= 0) return false;
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(m_pid, &st, WNOHANG)) < 0 && errno == EINTR) {}
    if (r == 0) return false;
    status = (r > 0 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    m_pid = -1;
    return true;
}

void CFleetChild::CloseOutput()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}
