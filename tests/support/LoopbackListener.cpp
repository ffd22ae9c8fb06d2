/*
 * Plays a link's peer on a loopback socket. m_fd is the listening or datagram socket for the
 * object's whole life, while m_conn is the one accepted TCP connection, so Write, Read and Pending
 * need a successful Accept first. For UDP, Next stores the sender in m_from and Reply sends there.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace testenv {

LoopbackListener::LoopbackListener(Kind kind)
{
    const bool tcp = kind == Kind::Tcp;
    m_fd = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname tells
    // which. If a step fails, m_port stays 0, which Ok reports.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (tcp && ::listen(m_fd, 8) != 0) ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    m_port = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    Hangup();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LoopbackListener::Accept(int timeoutMs)
{
    Hangup();
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    m_conn = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    return m_conn >= 0;
}

void LoopbackListener::Write(const std::string& s)
{
    EXPECT_EQ(::send(m_conn, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

std::string LoopbackListener::Read(size_t n, Pieces* pieces, int timeoutMs)
{
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{m_conn, POLLIN, 0};
        // A time-out or interruption goes back to the top, where the time left is worked out
        // afresh against the one deadline.
        if (::poll(&p, 1, static_cast<int>(left)) != 1)
            continue;
        char buf[256];
        // Takes no more than is still missing: with n 300 and 256 read, at most 44, so later bytes
        // stay in the socket for the next call.
        const ssize_t k = ::recv(m_conn, buf, std::min(sizeof buf, n - out.size()), 0);
        if (k <= 0)
            break;
        out.append(buf, static_cast<size_t>(k));
        if (pieces)
            pieces->emplace_back(std::string(buf, static_cast<size_t>(k)), Clock::now());
    }
    return out;
}

std::string LoopbackListener::Pending()
{
    std::string out;
    char buf[256];
    ssize_t k;
    while ((k = ::recv(m_conn, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        out.append(buf, static_cast<size_t>(k));
    return out;
}

void LoopbackListener::Hangup()
{
    if (m_conn >= 0)
        ::close(m_conn);
    m_conn = -1;
}

bool LoopbackListener::Next(std::string& data, int timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    char buf[4096];
    socklen_t len = sizeof m_from;
    const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&m_from), &len);
    // Zero is a valid empty datagram, so only a negative count fails.
    if (n < 0)
        return false;
    data.assign(buf, static_cast<size_t>(n));
    return true;
}

void LoopbackListener::Reply(const std::string& data)
{
    ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&m_from), sizeof m_from);
}

} // namespace testenv
