/*
 * Gives tests simple network and process clients. UdpProbe sends and collects datagrams,
 * ParseLocatorReply splits a reply into its fields, TcpText gathers a connection's text in m_text,
 * and RunCommand captures a program's two output streams separately. The network waits turn their
 * time-out into one deadline on the clock in Now and poll for what is left of it, so several small
 * arrivals do not extend a wait.
 */
#include "SimClients.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace testenv {

// Milliseconds on the steady clock, so a change of the system time cannot move a deadline.
static int64_t Now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

UdpProbe::UdpProbe(const std::string& bindAddress)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Asks for 4 MiB, so that a burst of replies can queue in the socket until Collect reads it;
    // the system may grant less.
    int big = 4 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // The port stays 0, which lets the system choose a free one at bind.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, bindAddress.c_str(), &sa.sin_addr);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(m_fd);
        // Makes Ok answer false and keeps the destructor from closing the descriptor again.
        m_fd = -1;
    }
}

UdpProbe::~UdpProbe()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UdpProbe::Send(const std::string& address, uint16_t port, const std::string& data)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return false;
    return ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           ssize_t(data.size());
}

// May return fewer than count when time runs out. Datagrams beyond count stay queued in the socket
// for the next call.
std::vector<Datagram> UdpProbe::Collect(size_t count, int timeoutMs)
{
    std::vector<Datagram> out;
    int64_t end = Now() + timeoutMs;
    while (out.size() < count) {
        int64_t left = end - Now();
        if (left <= 0)
            break;
        pollfd p{m_fd, POLLIN, 0};
        // Nothing ready or an interrupted poll leads back to the deadline check, which alone ends
        // the wait early.
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        char buf[2048];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0)
            continue;
        char addr[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
        out.push_back({addr, ntohs(from.sin_port), std::string(buf, size_t(n))});
    }
    return out;
}

// A run of blanks separates once and blanks at the ends vanish, so no field is ever empty: "a  b "
// gives "a" and "b".
static std::vector<std::string> SplitBlanks(const std::string& s)
{
    std::vector<std::string> f;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        size_t j = s.find(' ', i);
        if (j == std::string::npos)
            j = s.size();
        if (j > i)
            f.push_back(s.substr(i, j - i));
        i = j;
    }
    return f;
}

// Part A runs up to the first zero byte and must hold exactly six fields for ok. Without a zero
// byte the reply comes back empty and not ok. Part B is recognised by a nonzero lead byte and a
// blank after that zero; its field count does not affect ok.
LocatorReply ParseLocatorReply(const std::string& d)
{
    LocatorReply r;
    size_t nul = d.find('\0');
    if (nul == std::string::npos)
        return r;
    r.a = SplitBlanks(d.substr(0, nul));
    r.ok = r.a.size() == 6;
    // The length test comes first because both bytes after the zero are read here. It also keeps
    // the start at nul + 3 within the string.
    if (nul + 2 < d.size() && d[nul + 1] != '\0' && d[nul + 2] == ' ') {
        r.hasB = true;
        r.bLead = d[nul + 1];
        size_t end = d.find('\0', nul + 1);
        // With the first zero at 11, the lead byte is at 12, the blank at 13 and the fields start
        // at 14; a second zero at 20 gives 20 - 11 - 3 = 6 characters. Without a second zero the
        // fields run to the end.
        r.b = SplitBlanks(d.substr(nul + 3, end == std::string::npos ? std::string::npos : end - nul - 3));
    } else if (nul + 1 != d.size()) {
        r.ok = false; // bytes after part A that are not a part B
    }
    return r;
}

TcpText::~TcpText() { Close(); }

// Can be called repeatedly. Text already received stays readable until Take or the next Connect.
void TcpText::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int TcpText::Connect(const std::string& address, uint16_t port, int timeoutMs)
{
    Close();
    m_text.clear();
    // Non-blocking just for the connect, so that timeoutMs can bound it; blocking mode is restored
    // before success is returned.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return errno;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    int rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int err = 0;
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            err = ETIMEDOUT;
        } else {
            // A writable socket only means that the attempt is over; SO_ERROR tells whether it
            // succeeded.
            socklen_t l = sizeof err;
            getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &l);
        }
    } else if (rc != 0) {
        err = errno;
    }
    if (err != 0) {
        Close();
        return err;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    return 0;
}

bool TcpText::Send(const std::string& data)
{
    // MSG_NOSIGNAL turns a connection closed by the peer into a false result where SIGPIPE would
    // end the test program.
    return m_fd >= 0 && ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL) == ssize_t(data.size());
}

bool TcpText::EndSending()
{
    return m_fd >= 0 && ::shutdown(m_fd, SHUT_WR) == 0;
}

// Takes an absolute deadline, so callers can loop over it within one limit. A receive error such
// as a reset is reported as Closed, like an orderly end.
TcpText::ERead TcpText::ReadSome(int64_t endMs)
{
    for (;;) {
        int64_t left = endMs - Now();
        if (left <= 0 || m_fd < 0)
            return ERead::TimedOut;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0)
            return ERead::Closed;
        m_text.append(buf, size_t(n));
        return ERead::More;
    }
}

bool TcpText::WaitFor(const std::string& what, int timeoutMs)
{
    int64_t end = Now() + timeoutMs;
    // The whole text is searched again after each read, so a match split over two reads is found.
    while (m_text.find(what) == std::string::npos) {
        ERead r = ReadSome(end);
        if (r == ERead::TimedOut)
            return false;
        if (r == ERead::Closed)
            return m_text.find(what) != std::string::npos;
    }
    return true;
}

// Text that arrives during the wait is kept in m_text for Received and Take.
bool TcpText::WaitClosed(int timeoutMs)
{
    int64_t end = Now() + timeoutMs;
    for (;;) {
        ERead r = ReadSome(end);
        // ReadSome also answers TimedOut when there is no connection, and that counts as closed
        // here.
        if (r == ERead::TimedOut)
            return m_fd < 0;
        if (r == ERead::Closed)
            return true;
    }
}

std::string TcpText::Take()
{
    std::string t;
    t.swap(m_text);
    return t;
}

CommandResult RunCommand(const std::vector<std::string>& args, const std::string& input)
{
    CommandResult r;
    int out[2], err[2], in[2];
    // Close-on-exec removes the pipe ends themselves from the child; the copies made by dup2 on 0,
    // 1 and 2 survive the exec.
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(in, O_CLOEXEC))
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[0]);
    if (rc == 0 && !input.empty()) {
        if (::write(in[1], input.data(), input.size()) < 0) {
        }
    }
    ::close(in[1]);
    // Both streams are polled together, since a child blocked on a full error pipe would never
    // finish its standard output, and the other way round.
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (rc == 0 && open > 0) {
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !p[i].revents)
                continue;
            char buf[65536];
            ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                // poll skips entries with a negative descriptor, so the finished stream no longer
                // wakes the loop.
                p[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, size_t(n));
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    // A failed start leaves status at -1 with both texts empty, and there is no child to wait for.
    if (rc != 0)
        return r;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace testenv
