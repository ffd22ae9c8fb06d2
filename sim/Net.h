// Socket helpers of the simulator: owned descriptors, IPv4 texts, bound sockets, waits that also
// end when the whole simulator stops.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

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

// Writes all bytes to a blocking socket; false on failure.
bool SendAll(int fd, const void* data, size_t len);

// Sleeps ms milliseconds unless the simulator stops first; false when it stopped.
bool SleepUnlessStopped(int ms, int stopFd);

int64_t NowMs();

} // namespace kxsim
