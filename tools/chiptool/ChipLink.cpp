/*
 * Carries framed requests over a non-blocking IPv4 TCP socket and hands back one answer for each.
 * Connect opens the socket; Request then builds a frame, pushes it out through SendAll and
 * collects the header and payload through ReadExact. The socket calls are tried first, and poll is
 * used when they would block, with the time left until a deadline on the monotonic clock. Answers
 * carry no number that ties them to a request, so order alone pairs them and one request must be
 * finished before the next. Failures come back as false with a text in error.
 */
#include "ChipLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace chiptool {

namespace {

// The monotonic clock does not jump when the system time is set, so deadlines built on it stay
// right.
long long NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Never negative, because poll takes a negative time-out as "wait for ever". A deadline that has
// passed gives 0, which makes poll look once and return.
int Left(long long deadline)
{
    long long l = deadline - NowMs();
    return l < 0 ? 0 : static_cast<int>(l);
}

// Waits for the socket; 1 ready, 0 time-out, -1 error.
int WaitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r;
        // Also reached when poll reports an error or hang-up on the socket; the caller's next
        // socket call then finds the actual cause.
        return 1;
    }
}

} // namespace

// Also closes the socket of a Connect that failed after opening it, since m_fd stays set on those
// paths.
CChipLink::~CChipLink()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool CChipLink::Connect(const std::string& address, uint16_t port, int timeoutMs, std::string& error)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        error = "bad address " + address;
        return false;
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        error = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // On a non-blocking socket EINPROGRESS is the normal start of a connection, not a failure.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            error = "no connection to " + address + ": " + std::strerror(errno);
            return false;
        }
        // Becoming writable only says that the attempt is over; SO_ERROR tells whether it
        // succeeded. On a time-out (w is 0) getsockopt is skipped, soErr stays 0 and the text is
        // "no answer".
        int w = WaitFor(m_fd, POLLOUT, timeoutMs);
        int soErr = 0;
        socklen_t len = sizeof soErr;
        if (w <= 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0 || soErr != 0) {
            error = "no connection to " + address + ": " +
                    (w == 0 ? std::string("no answer") : std::string(std::strerror(soErr ? soErr : errno)));
            return false;
        }
    }
    return true;
}

bool CChipLink::SendAll(const void* data, size_t size, int timeoutMs, std::string& error)
{
    // One deadline for the whole buffer, so a peer that takes a few bytes at a time cannot stretch
    // the wait.
    const long long deadline = NowMs() + timeoutMs;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // May take just a part of the buffer, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return instead of a SIGPIPE.
        ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitFor(m_fd, POLLOUT, Left(deadline)) > 0) continue;
            error = "the adapter does not take data";
            return false;
        }
        error = std::string("connection lost: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Takes a point in time, not a duration, so that the header and payload of an answer share one
// limit. On false, data may be partly filled.
bool CChipLink::ReadExact(void* data, size_t size, long long deadline, std::string& error)
{
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::recv(m_fd, p, size, 0);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            error = "the adapter closed the connection";
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            int w = WaitFor(m_fd, POLLIN, Left(deadline));
            if (w > 0) continue;
            error = w == 0 ? "no answer from the adapter" : "connection lost";
            return false;
        }
        error = std::string("connection lost: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool CChipLink::Request(uint8_t type, const std::vector<uint8_t>& payload, SFrame& answer, int timeoutMs,
                        std::string& error)
{
    if (m_fd < 0 || payload.size() > kMaxPayload) {
        error = "not connected";
        return false;
    }
    // Eight header bytes: the mark, a 1, the type and the payload length with its high byte first.
    // A payload of 4100 bytes (0x1004) gives 0x10, 0x04.
    std::vector<uint8_t> frame{'C', 'H', 'T', 'L', 1, type, static_cast<uint8_t>(payload.size() >> 8),
                               static_cast<uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    if (!SendAll(frame.data(), frame.size(), timeoutMs, error)) return false;

    // The answer gets a fresh timeoutMs after the sending, so a whole call can last about twice
    // that long.
    const long long deadline = NowMs() + timeoutMs;
    uint8_t head[8];
    if (!ReadExact(head, sizeof head, deadline, error)) return false;
    if (std::memcmp(head, "CHTL", 4) != 0 || head[4] != 1) {
        error = "the adapter does not speak this protocol";
        return false;
    }
    size_t len = static_cast<size_t>(head[6]) << 8 | head[7];
    // Two length bytes can say up to 65535, so the limit is checked before the buffer is sized
    // from them.
    if (len > kMaxPayload) {
        error = "bad answer from the adapter";
        return false;
    }
    // The caller's frame is overwritten before the payload has arrived, so it is valid only when
    // true is returned.
    answer.type = head[5];
    answer.payload.assign(len, 0);
    return len == 0 || ReadExact(answer.payload.data(), len, deadline, error);
}

} // namespace chiptool
