#include "links/UdpConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Done here and not left to the base class: once this destructor has ended, virtual calls no
// longer reach the overrides of this class.
CUdpConnection::~CUdpConnection() { CloseOnDestroy(); }

int CUdpConnection::Send(const char* data, int length) { return QueueRequest(REQ_SEND, data, length); }

int CUdpConnection::Receive(char* buffer, int capacity)
{
    return QueueRequest(REQ_RECEIVE, nullptr, 0, buffer, capacity);
}

int CUdpConnection::SendReceive(const char* data, int length, char* buffer, int capacity)
{
    return QueueRequest(REQ_SENDRECEIVE, data, length, buffer, capacity);
}

void CUdpConnection::Report(int msgId, int isError, ...)
{
    va_list ap;
    va_start(ap, isError);
    ReportLine("UDP>> ", msgId, isError == 1 && msgId != IDS_LINK_TIMEOUT, ReportKind(isError), ap);
    va_end(ap);
}

int CUdpConnection::GetReceivedCount()
{
    // The count comes from the field that held the capacity when the request was queued.
    tagCONNREQ r;
    IsBusy(&r);
    return r.recvCapacity;
}

bool CUdpConnection::GetLastSender(uint32_t& address, uint16_t& port) const
{
    // The lock keeps address and port from the same datagram, since DoReceive may be storing a new
    // sender at that moment.
    std::lock_guard<std::mutex> g(m_senderLock);
    if (!m_hasSender) return false;
    address = ntohl(m_lastSender.sin_addr.s_addr);
    port = ntohs(m_lastSender.sin_port);
    return true;
}

void CUdpConnection::SetAnswerFilter(AnswerFilter filter)
{
    std::lock_guard<std::mutex> g(m_senderLock);
    m_filter = std::move(filter);
}

void CUdpConnection::DropWaiting()
{
    // Bounded: a peer that floods the socket cannot hold the send back for ever.
    for (int i = 0; i < kMaxDropped; ++i)
        if (recv(m_nSocket, m_ioBuffer, sizeof m_ioBuffer, MSG_DONTWAIT) < 0) return;
}

int CUdpConnection::Execute(int code) { return CGenConnection::Execute(code); }

int CUdpConnection::DoOpen()
{
    // The protocol by its number: a system without a protocol database (no /etc/protocols) has UDP.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        Report(IDS_CANNOT_OPEN_SOCKET, 1);
        return -1;
    }
    m_nSocket = NonZeroFd(fd);
    if (m_nSocket < 0) {
        m_nSocket = 0;
        Report(IDS_CANNOT_OPEN_SOCKET, 1);
        return -1;
    }
    Report(IDS_CHANNEL_OPENED_SOCKET, 0, m_nSocket);

    const int flags = fcntl(m_nSocket, F_GETFL, 0);
    if (flags < 0 || fcntl(m_nSocket, F_SETFL, flags | O_NONBLOCK) < 0) {
        Report(IDS_NON_BLOCKING_MODE, 1);
        return -1;
    }
    const int on = 1;
    // Without this option the system refuses to send to a broadcast address.
    if (setsockopt(m_nSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        Report(IDS_SOCKET_OPTIONS, 1);
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system choose a free local port, to which the answers then come back.
    local.sin_port = 0;
    if (bind(m_nSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        Report(IDS_BINDING, 1);
        return -1;
    }

    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(static_cast<uint16_t>(m_nPort));
    // The limited broadcast address is filled in directly and needs no name lookup.
    if (std::strcmp(m_szHost, "255.255.255.255") == 0) {
        dest.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    } else if (!ResolveHost(dest.sin_addr, SOCK_DGRAM, IDS_CANNOT_RESOLVE_RECIPIENT)) {
        return -1;
    }
    // Stored only after every step has succeeded, so a failed open leaves the former destination
    // in place.
    m_dest = dest;
    return 0;
}

bool CUdpConnection::FilterTakes(const unsigned char* data, int length, const sockaddr_in& from) const
{
    AnswerFilter filter;
    {
        std::lock_guard<std::mutex> g(m_senderLock);
        filter = m_filter;
    }
    return !filter || filter(data, length, from);
}

int CUdpConnection::DoSend()
{
    bool filtered;
    {
        std::lock_guard<std::mutex> g(m_senderLock);
        filtered = static_cast<bool>(m_filter);
    }
    if (filtered) DropWaiting();
    const ssize_t n = sendto(m_nSocket, m_req.sendData, static_cast<size_t>(m_req.sendLength > 0 ? m_req.sendLength : 0),
                             MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_dest), sizeof m_dest);
    if (n < 0) {
        Report(IDS_PACKET_NOT_SENT, 1);
        return -1;
    }
    return 0;
}

int CUdpConnection::DoReceive()
{
    m_nCapacity = m_req.recvCapacity;
    SetReceivedCount(0);

    const long long tries = static_cast<long long>(m_nTimeout) * 200;
    if (tries < 1) {
        Report(IDS_LINK_TIMEOUT, 1);
        return -2;
    }
    AnswerFilter filter;
    {
        std::lock_guard<std::mutex> g(m_senderLock);
        filter = m_filter;
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(m_nTimeout);
    for (;;) {
        if (m_nBreak.load()) return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) break;
        // Short slices so that a break is seen within 5 ms.
        pollfd p{m_nSocket, POLLIN, 0};
        const int rc = poll(&p, 1, static_cast<int>(left < 5 ? left : 5));
        if (rc < 0) {
            if (errno == EINTR) continue;
            Report(IDS_ERROR_READING, 1);
            return -1;
        }
        if (rc == 0 || !(p.revents & (POLLIN | POLLERR))) continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(m_nSocket, m_ioBuffer, sizeof m_ioBuffer, 0, reinterpret_cast<sockaddr*>(&from),
                                   &fromLen);
        if (n < 1) continue;
        if (filter && !filter(reinterpret_cast<const unsigned char*>(m_ioBuffer), static_cast<int>(n), from)) continue;
        {
            std::lock_guard<std::mutex> g(m_senderLock);
            m_lastSender = from;
            m_hasSender = true;
        }
        int count = static_cast<int>(n);
        if (count > m_nCapacity) count = m_nCapacity > 0 ? m_nCapacity : 0;
        if (count > 0 && m_req.recvBuffer) std::memcpy(m_req.recvBuffer, m_ioBuffer, static_cast<size_t>(count));
        else count = 0;
        SetReceivedCount(count);
        return 0;
    }
    Report(IDS_LINK_TIMEOUT, 1);
    return -2;
}

int CUdpConnection::DoSendReceive()
{
    if (m_nRetries < 1) return -1;
    const int capacity = m_req.recvCapacity;
    int answer = -1;
    for (int attempt = 1; attempt <= m_nRetries; ++attempt) {
        answer = DoSend();
        // A failed send goes straight to the next attempt, without waiting for an answer.
        if (answer != 0) continue;
        // Puts the capacity back for each attempt: the DoReceive before it left a count of 0
        // there, and the next answer would be cut to nothing.
        SetReceivedCount(capacity);
        answer = DoReceive();
        // A user break also answers 0, so it ends the retries as an arrived datagram does.
        if (answer == 0) break;
    }
    return answer;
}
