/*
 * Joins a raw pseudo-terminal to a child process through pipes. StartPeer forks the program and
 * starts a relay thread that copies both ways between the master and the child's pipes, noting
 * times; WaitPeer drains standard error, reaps the child, then stops and joins the relay. The
 * destructor kills a peer still running and goes through WaitPeer too, so the thread is gone
 * before the master is closed.
 */
#include "PtyPair.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace testenv {

PtyPair::PtyPair()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) return;
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        ::close(m_master);
        m_master = -1;
        return;
    }
    char name[128] = {};
    ::ptsname_r(m_master, name, sizeof name);
    m_slavePath = name;
    m_keepSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    // Raw mode belongs to the terminal, not to this descriptor, so it holds for a later opener of
    // the slave path until someone sets it anew.
    if (m_keepSlave >= 0 && ::tcgetattr(m_keepSlave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(m_keepSlave, TCSANOW, &t);
    }
}

PtyPair::~PtyPair()
{
    if (m_peer > 0) {
        ::kill(m_peer, SIGKILL);
        WaitPeer();
    }
    if (m_keepSlave >= 0) ::close(m_keepSlave);
    if (m_master >= 0) ::close(m_master);
}

namespace {

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Copies what is readable on from to to; false when from has ended.
bool Pump(int from, int to)
{
    char buf[8192];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
    // A write may take only part: if 5000 of 8192 bytes go, the next call offers the remaining
    // 3192.
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(to, buf + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p{to, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (w <= 0) return false;
        done += w;
    }
    return true;
}

} // namespace

bool PtyPair::StartPeer(const std::vector<std::string>& argv, const std::string& workDir)
{
    int err[2], in[2], out[2];
    if (argv.empty() || ::pipe2(err, O_CLOEXEC) != 0) return false;
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(m_relayStop, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Status 126 or 127 reaches the test through WaitPeer, as the fork has already succeeded
        // by then.
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(err[1]);
    ::close(in[0]);
    ::close(out[1]);
    m_errPipe = err[0];
    m_peer = pid;
    // The pipe ends pass to the relay thread, which closes both when its loop ends; master and
    // stop stay with the object.
    const int toPeer = in[1], fromPeer = out[0], master = m_master, stop = m_relayStop[0];
    m_firstToPeer = 0;
    m_lastFromPeer = 0;
    m_lastToPeer = 0;
    m_relay = std::thread([=, this] {
        for (;;) {
            pollfd p[3] = {{master, POLLIN, 0}, {fromPeer, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(p, 3, -1) < 0 && errno != EINTR) break;
            if (p[2].revents) break;
            if (p[0].revents & POLLIN) {
                if (m_firstToPeer.load() == 0) m_firstToPeer = NowNs();
                if (!Pump(master, toPeer)) break;
                m_lastToPeer = NowNs();
            }
            // POLLHUP without POLLIN means the peer closed its output; Pump then reads zero and
            // the loop ends.
            if (p[1].revents & (POLLIN | POLLHUP)) {
                if (m_beforeAnswer) m_beforeAnswer();
                if (!Pump(fromPeer, master)) break;
                m_lastFromPeer = NowNs();
            }
        }
        ::close(toPeer);
        ::close(fromPeer);
    });
    return true;
}

int PtyPair::WaitPeer()
{
    if (m_peer <= 0) return -1;
    // Drained before waitpid, because a peer blocked on a full error pipe would never exit.
    if (m_errPipe >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_errPipe, buf, sizeof buf)) > 0) m_errors.append(buf, size_t(n));
        ::close(m_errPipe);
        m_errPipe = -1;
    }
    int status = 0;
    ::waitpid(m_peer, &status, 0);
    m_peer = -1;
    if (m_relay.joinable()) {
        // The relay polls without a time-out, so this byte wakes it if it still runs; the pipe is
        // closed only after the join.
        char c = 1;
        if (::write(m_relayStop[1], &c, 1) < 0) {}
        m_relay.join();
        ::close(m_relayStop[0]);
        ::close(m_relayStop[1]);
        m_relayStop[0] = m_relayStop[1] = -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testenv
