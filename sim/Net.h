// Socket helpers of the simulator: owned descriptors, IPv4 texts, bound sockets, waits that also
// end when the whole simulator stops.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kxsim {

// An owned file descriptor.
class CFd {
public:
    CFd() = default;
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() { Reset(); }
    CFd(CFd&& o) noexcept : m_fd(o.Release()) {}
    CFd& operator=(CFd&& o) noexcept
    {
        if (this != &o)
            Reset(o.Release());
        return *this;
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// Host-order IPv4 address from dotted text; false when the text is not exactly a dotted address.
bool ParseIpv4(std::string_view text, uint32_t& hostOrder);
std::string FormatIpv4(uint32_t hostOrder);
inline bool IsLoopback(uint32_t hostOrder) { return (hostOrder >> 24) == 127; }
sockaddr_in MakeSockAddr(uint32_t hostOrder, uint16_t port);

// UDP socket bound to address:port with SO_REUSEADDR (several adapters and the broadcast
// receivers share the port), non-blocking, broadcast allowed, destination address reported.
CFd BindUdp(uint32_t hostOrder, uint16_t port, std::string* error);
// Non-blocking TCP listener on address:port.
CFd Listen(uint32_t hostOrder, uint16_t port, int backlog, std::string* error);

// Waits until fd is readable (events = POLLIN) or writable (POLLOUT). Answers 1 when ready,
// 0 on time-out, -1 when the simulator stops or the wait failed. timeoutMs < 0 waits without limit.
int WaitFd(int fd, short events, int timeoutMs, int stopFd);

// One wait of a service thread whose fds[0] is the simulator's stop descriptor and fds[1] its own
// wake eventfd (emptied here, so that a change of the socket set wakes the wait only once).
// Answers the number of ready descriptors (0 after a signal), or -1 when the thread is to end.
int PollServiceFds(std::vector<pollfd>& fds, int timeoutMs);

// Adds a datagram service's sockets to its poll set: the loopback and (when bound) the limited
// broadcast receivers with owner -1, then each device's socket with the device's index.
void AddDatagramFds(std::vector<pollfd>& fds, std::vector<int>& owner, const CFd& bcLoop, const CFd& bcLimit,
                    const std::vector<CFd>& devices);

// Reads up to `most` datagrams waiting on a non-blocking UDP socket and hands those sent from the
// loopback network to handle; the others are dropped, as a simulator must answer nothing else.
using FDatagram = std::function<void(const uint8_t* data, size_t size, const sockaddr_in& from)>;
void DrainLoopbackDatagrams(int fd, int most, const FDatagram& handle);

// Writes all bytes to a blocking socket; false on failure.
bool SendAll(int fd, const void* data, size_t len);

// Sleeps ms milliseconds unless the simulator stops first; false when it stopped.
bool SleepUnlessStopped(int ms, int stopFd);

int64_t NowMs();

} // namespace kxsim
