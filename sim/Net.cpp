/*
 * Wraps the Linux socket calls so that the simulator deals with owned descriptors, host-order
 * addresses and waits that a stop descriptor can cut short. Addresses stay in host order until
 * MakeSockAddr turns them for the kernel. A service thread can build its poll set with
 * AddDatagramFds, wait in PollServiceFds and read the ready sockets with DrainLoopbackDatagrams.
 * WaitFd and SleepUnlessStopped measure against NowMs and work out the remaining time anew after a
 * signal.
 */
#include "Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kxsim {

// Closes the held descriptor before taking the new one. Called without an argument it just closes
// and leaves -1, so a second such call does nothing.
void CFd::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool ParseIpv4(std::string_view text, uint32_t& hostOrder)
{
    uint32_t value = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return false;
        unsigned part = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            part = part * 10 + unsigned(text[i] - '0');
            // Three digits at most keep part far from overflow: "256" fails on its third digit,
            // while "010" passes and counts as decimal 10.
            if (++digits > 3 || part > 255)
                return false;
            ++i;
        }
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    if (i != text.size())
        return false;
    // Written only after the whole text has passed, so a failed parse leaves the caller's value
    // alone.
    hostOrder = value;
    return true;
}

std::string FormatIpv4(uint32_t a)
{
    char buf[20];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return buf;
}

sockaddr_in MakeSockAddr(uint32_t hostOrder, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(hostOrder);
    return sa;
}

// Reads errno, so it must run straight after the failed call, before a close can change it.
static std::string ErrText(const char* what, uint32_t a, uint16_t port)
{
    return std::string(what) + " " + FormatIpv4(a) + ":" + std::to_string(port) + ": " + strerror(errno);
}

CFd BindUdp(uint32_t a, uint16_t port, std::string* error)
{
    CFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        if (error)
            *error = ErrText("socket", a, port);
        return fd;
    }
    int one = 1;
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(fd.Get(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    sockaddr_in sa = MakeSockAddr(a, port);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (error)
            *error = ErrText("bind udp", a, port);
        fd.Reset();
    }
    return fd;
}

CFd Listen(uint32_t a, uint16_t port, int backlog, std::string* error)
{
    CFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        if (error)
            *error = ErrText("socket", a, port);
        return fd;
    }
    int one = 1;
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = MakeSockAddr(a, port);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.Get(), backlog) != 0) {
        if (error)
            *error = ErrText("listen", a, port);
        fd.Reset();
    }
    return fd;
}

int WaitFd(int fd, short events, int timeoutMs, int stopFd)
{
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    // The deadline is fixed once, so signals cannot stretch the wait: with 500 ms asked and 200
    // gone at an interruption, the next poll gets 300.
    int64_t end = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            int64_t left = end - NowMs();
            wait = left > 0 ? int(left) : 0;
        }
        int n = ::poll(p, stopFd >= 0 ? 2 : 1, wait);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            return 0;
        // Stop is looked at first, so a socket that is ready all the time cannot keep its thread
        // from ending.
        if (stopFd >= 0 && p[1].revents)
            return -1;
        return 1; // readable, writable, or hung up: the caller's read tells which
    }
}

int PollServiceFds(std::vector<pollfd>& fds, int timeoutMs)
{
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0 && errno != EINTR)
        return -1;
    if (fds[0].revents)
        return -1;
    if (fds[1].revents) {
        uint64_t v;
        // An eventfd read takes the whole count, and the next one must fail for the loop to end,
        // so the wake descriptor has to be non-blocking.
        while (::read(fds[1].fd, &v, sizeof v) > 0) {
        }
    }
    return n < 0 ? 0 : n;
}

void AddDatagramFds(std::vector<pollfd>& fds, std::vector<int>& owner, const CFd& bcLoop, const CFd& bcLimit,
                    const std::vector<CFd>& devices)
{
    fds.push_back({bcLoop.Get(), POLLIN, 0});
    owner.push_back(-1);
    if (bcLimit.Valid()) {
        fds.push_back({bcLimit.Get(), POLLIN, 0});
        owner.push_back(-1);
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        // An invalid CFd goes in as -1, which poll ignores, so no check is needed here.
        fds.push_back({devices[i].Get(), POLLIN, 0});
        owner.push_back(int(i));
    }
}

void DrainLoopbackDatagrams(int fd, int most, const FDatagram& handle)
{
    uint8_t buf[2048];
    // Dropped datagrams count too, so a flood from other networks cannot hold the thread here
    // either.
    for (int guard = 0; guard < most; ++guard) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0)
            return;
        if (from.sin_family != AF_INET || !IsLoopback(ntohl(from.sin_addr.s_addr)))
            continue;
        handle(buf, size_t(n), from);
    }
}

bool SendAll(int fd, const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. send may take
        // only part of the bytes, hence the loop.
        ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= size_t(n);
    }
    return true;
}

bool SleepUnlessStopped(int ms, int stopFd)
{
    if (ms <= 0)
        return true;
    pollfd p{stopFd, POLLIN, 0};
    int64_t end = NowMs() + ms;
    for (;;) {
        int64_t left = end - NowMs();
        if (left <= 0)
            return true;
        int n = ::poll(&p, 1, int(left));
        if (n > 0)
            return false;
        if (n < 0 && errno != EINTR)
            return true;
    }
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace kxsim
