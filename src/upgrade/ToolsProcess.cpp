// Outside programs started by the upgrade: spawned with an argument vector (never a shell), their
// output read through a pipe, their end seen through a process descriptor, the wait bounded.
#include "upgrade/Tools.h"

#include "app/CtrlInfoLog.h"
#include "base/Text.h"
#include "base/UniqueFd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kMaxLineBytes = 4096;
constexpr int kTermGraceMs = 2000;

// A descriptor that becomes readable when the process ends (-1 when the kernel has none).
int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    return -1;
#endif
}

long long NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct RunResult
{
    bool started = false;
    bool stopped = false;   // ran longer than allowed and was ended
    int status = 0;         // as waitpid reports it
};

// Splits the output into lines (at "\n" or "\r", so in-place progress counts arrive one by one).
class CLineSplitter
{
public:
    explicit CLineSplitter(const std::function<void(const std::string&)>& onLine) : m_onLine(onLine) {}
    void Feed(const char* data, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            char c = data[i];
            if (c == '\n' || c == '\r') {
                Emit();
            } else {
                m_line.push_back(c);
                if (m_line.size() >= kMaxLineBytes) Emit();
            }
        }
    }
    void Finish() { Emit(); }

private:
    void Emit()
    {
        if (!m_line.empty() && m_onLine) m_onLine(m_line);
        m_line.clear();
    }
    const std::function<void(const std::string&)>& m_onLine;
    std::string m_line;
};

// Reads what is there without blocking; false at the end of the pipe.
bool DrainPipe(int fd, CLineSplitter& lines)
{
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            lines.Feed(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Waits for the descriptor to become readable for at most ms; true when it did.
bool WaitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// What ends a tool whose starter dies (killed, crashed, ended by a signal): a tool left behind would
// go on loading an adapter the run has reported as ended, next to the next tool. Not one the tool
// could catch or ignore.
constexpr int kToolDeathSignal = SIGKILL;
// The exit status of a new process that did not become the tool.
constexpr int kExitNoTool = 127;

// The signals that come to the tool with their default action, whatever this process does with them.
constexpr int kDefaultSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD};

// The lowest descriptor the tool finds closed; the exec's error pipe waits there until the exec.
constexpr int kFirstClosedFd = 3;

// In the new process, between fork and exec: only async-signal-safe calls (the parent has threads).
// False, errno set, when a step failed.
bool PrepareTool(int writeFd, int& errFd, pid_t starter)
{
    // Out of the way of the standard descriptors set below.
    const int err = ::fcntl(errFd, F_DUPFD_CLOEXEC, kFirstClosedFd);
    if (err < 0) return false;
    errFd = err;
    // Its own process group, so that a tool that has to be stopped is stopped with its children.
    if (::setpgid(0, 0) != 0) return false;
    // The kernel sends the signal when the starting thread ends; that thread waits for the tool.
    if (::prctl(PR_SET_PDEATHSIG, kToolDeathSignal) != 0) return false;
    // A starter that died before the line above sent nothing: this process is another's child now.
    if (::getppid() != starter) ::_exit(kExitNoTool);
    // Output to the pipe, input from /dev/null; the pipe's end first moved above 2, where a dup2
    // onto itself would keep its close-on-exec flag.
    const int out = ::fcntl(writeFd, F_DUPFD, kFirstClosedFd);
    const int in = out < 0 ? -1 : ::open("/dev/null", O_RDONLY);
    if (in < 0) return false;
    if (in != 0 && (::dup2(in, 0) < 0 || ::close(in) != 0)) return false;
    if (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) return false;
    // Nothing else of this process (sockets of the links, other pipes) reaches the tool.
    if (::dup2(errFd, kFirstClosedFd) < 0 || ::fcntl(kFirstClosedFd, F_SETFD, FD_CLOEXEC) != 0) return false;
    errFd = kFirstClosedFd;
    ::closefrom(kFirstClosedFd + 1);
    return true;
}

// The new process: becomes the tool, or writes errno to errFd and ends. Never returns.
[[noreturn]] void BecomeTool(char* const argv[], int writeFd, int errFd, pid_t starter)
{
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s : kDefaultSignals) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (PrepareTool(writeFd, errFd, starter)) ::execve(argv[0], argv, environ);
    const int e = errno;
    [[maybe_unused]] const ssize_t n = ::write(errFd, &e, sizeof e);
    ::_exit(kExitNoTool);
}

// The tool, started with its standard output and error on writeFd and its input on /dev/null, in a
// process group of its own, with a clean signal state, ended by the kernel when this thread ends;
// -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& args, int writeFd)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The exec's outcome: the pipe closes on a good exec, or brings the errno of the failed step.
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return -1;
    CUniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);

    // No handler of this process runs in the new one before it has its default handlers.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t starter = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) BecomeTool(argv.data(), writeFd, errWrite.Get(), starter);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) return -1;
    errWrite.Reset();

    int childErrno = 0;
    ssize_t n;
    while ((n = ::read(errRead.Get(), &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
    }
    if (n == 0) return pid;
    // It never became the tool: collect it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

// The process groups of the tools running now, for KillRunningTools.
std::mutex g_runningLock;
std::vector<pid_t> g_running;

// A started tool: its group on the list of the running from its start until it is reaped (or
// this holder goes), taken off in the same step as the reap, so that a group id the system has
// handed on is never signalled.
class CRunningTool
{
public:
    explicit CRunningTool(pid_t pid) : m_pid(pid)
    {
        std::lock_guard<std::mutex> lock(g_runningLock);
        g_running.push_back(pid);
    }
    ~CRunningTool()
    {
        std::lock_guard<std::mutex> lock(g_runningLock);
        if (m_listed) Unlist();
    }
    CRunningTool(const CRunningTool&) = delete;
    CRunningTool& operator=(const CRunningTool&) = delete;
    pid_t Pid() const { return m_pid; }

    // Reaps the tool once it has ended (wait: waits for its end first, without reaping it): true
    // then, with its status.
    bool Reap(bool wait, int& status)
    {
        if (wait) {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
        }
        std::lock_guard<std::mutex> lock(g_runningLock);
        pid_t w;
        while ((w = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        // ECHILD: reaped already, by a SIGCHLD ignored.
        if (w != m_pid && !(w < 0 && errno == ECHILD)) return false;
        if (m_listed) Unlist();
        return true;
    }

private:
    // With g_runningLock held.
    void Unlist()
    {
        const auto it = std::find(g_running.begin(), g_running.end(), m_pid);
        if (it != g_running.end()) g_running.erase(it);
        m_listed = false;
    }

    pid_t m_pid;
    bool m_listed = true;
};

// Reads the tool's output into lines until it ends or the deadline passes (LLONG_MAX: no
// deadline). True when it ended (status then holds its exit); pipeOpen tells whether the output
// may still hold bytes.
bool WaitForEnd(CRunningTool& tool, int pidFd, int readFd, long long deadline, CLineSplitter& lines, bool& pipeOpen,
                int& status)
{
    while (true) {
        const long long left = deadline - NowMs();
        if (left <= 0) return false;
        const int waitMs = deadline == LLONG_MAX || left > INT_MAX ? -1 : static_cast<int>(left);

        pollfd p[2];
        int n = 0;
        if (pidFd >= 0) p[n++] = {pidFd, POLLIN, 0};
        if (pipeOpen) p[n++] = {readFd, POLLIN, 0};
        if (n == 0) {
            // No process descriptor and the tool closed its output: wait for its end itself.
            return tool.Reap(true, status);
        }
        const int r = ::poll(p, static_cast<nfds_t>(n), waitMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bool exited = false;
        for (int i = 0; i < n; ++i) {
            if (!p[i].revents) continue;
            if (p[i].fd == readFd) {
                if (!DrainPipe(readFd, lines)) pipeOpen = false;
            } else if (tool.Reap(false, status)) {
                exited = true;
            }
        }
        if (exited) return true;
    }
}

// A tool that overran its time: asked to end with its group, then made to; status gets its end.
void Stop(CRunningTool& tool, int pidFd, int& status)
{
    const pid_t pid = tool.Pid();
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    if (pidFd >= 0 && WaitReadable(pidFd, kTermGraceMs) && tool.Reap(false, status)) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    tool.Reap(true, status);
}

RunResult Run(const std::vector<std::string>& args, int maxWaitMs,
              const std::function<void(const std::string&)>& onLine)
{
    RunResult res;
    if (args.empty() || args[0].empty()) return res;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return res;
    CUniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    const pid_t pid = Spawn(args, writeEnd.Get());
    writeEnd.Reset();
    if (pid < 0) return res;
    res.started = true;
    CRunningTool tool(pid);

    CUniqueFd pidFd(OpenPidFd(pid));
    ::fcntl(readEnd.Get(), F_SETFL, ::fcntl(readEnd.Get(), F_GETFL) | O_NONBLOCK);
    CLineSplitter lines(onLine);
    const long long deadline = maxWaitMs >= 0 ? NowMs() + maxWaitMs : LLONG_MAX;
    bool pipeOpen = true;
    if (!WaitForEnd(tool, pidFd.Get(), readEnd.Get(), deadline, lines, pipeOpen, res.status)) {
        res.stopped = true;
        Stop(tool, pidFd.Get(), res.status);
    }
    // What the tool wrote just before its end; a child it left behind may hold the pipe, so
    // only what is there already is read.
    if (pipeOpen) DrainPipe(readEnd.Get(), lines);
    lines.Finish();
    return res;
}

using text::Lower;

// The percentage of a progress line ("... 42%"), or -1.
int ProgressOf(const std::string& line)
{
    size_t pct = line.rfind('%');
    if (pct == std::string::npos || pct == 0) return -1;
    size_t i = pct;
    while (i > 0 && std::isdigit(static_cast<unsigned char>(line[i - 1])) && pct - i < 3) --i;
    if (i == pct) return -1;
    int v = std::atoi(line.substr(i, pct - i).c_str());
    return v <= 100 ? v : -1;
}

} // namespace

void CTools::KillRunningTools()
{
    std::lock_guard<std::mutex> lock(g_runningLock);
    for (pid_t group : g_running) ::kill(-group, SIGKILL);
}

int CTools::RunChipTool(const std::vector<std::string>& args, int maxWaitMs)
{
    if (args.empty() || ::access(args[0].c_str(), X_OK) != 0) return -1;
    bool failed = false;
    auto onLine = [&](const std::string& line) {
        std::string l = Lower(line);
        if (l.find("transfer aborted") != std::string::npos || l.find("transfer failed") != std::string::npos)
            failed = true;
        int pct = ProgressOf(line);
        if (pct >= 0 && theInfoLog) theInfoLog->SetDataProgress(pct);
    };
    RunResult r = Run(args, maxWaitMs, onLine);
    if (!r.started) return -1;
    if (r.stopped) failed = true;
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) failed = true;
    return failed ? 1 : 0;
}

int CTools::RunAndWait(const std::vector<std::string>& args, int maxWaitMs,
                       const std::function<void(const std::string&)>& onLine)
{
    RunResult r = Run(args, maxWaitMs, onLine);
    if (!r.started || r.stopped) return -1;
    return 0;
}

long CTools::FindBytes(const void* memory, size_t length, const void* pattern, size_t patternLength)
{
    if (!memory || !pattern || patternLength == 0 || patternLength > length) return -1;
    const auto* text = static_cast<const unsigned char*>(memory);
    const auto* pat = static_cast<const unsigned char*>(pattern);

    size_t shift[256];
    for (size_t& s : shift) s = patternLength;
    for (size_t i = 0; i + 1 < patternLength; ++i) shift[pat[i]] = patternLength - 1 - i;

    const size_t last = patternLength - 1;
    size_t pos = 0;
    while (length - pos >= patternLength) {
        unsigned char c = text[pos + last];
        if (c == pat[last] && std::memcmp(text + pos, pat, last) == 0) return static_cast<long>(pos);
        pos += shift[c];
        if (pos > length) break;
    }
    return -1;
}

std::string CTools::GetAppDirectory()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
