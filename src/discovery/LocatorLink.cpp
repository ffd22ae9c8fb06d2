#include "discovery/LocatorLink.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

CLocatorLink::~CLocatorLink()
{
    // The worker calls DoOpen of this class: it must end before this part of the object goes.
    CloseOnDestroy();
}

int CLocatorLink::DoOpen()
{
    int rc = CUdpConnection::DoOpen();
    if (rc != 0 || m_nSocket <= 0) return rc;
    int want = kReceiveBufferBytes;
    // Beyond the system's limit only with the privilege to force it; otherwise as much as allowed.
    if (setsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
        setsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    int got = 0;
    socklen_t len = sizeof got;
    if (getsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &got, &len) == 0) m_grantedBuffer = got;
    return rc;
}

bool CLocatorLink::WaitDatagram(uint32_t ms)
{
    if (m_nSocket <= 0 || IsBusy()) return false;
    pollfd p{m_nSocket, POLLIN, 0};
    int wait = ms > uint32_t(INT32_MAX) ? INT32_MAX : int(ms);
    return ::poll(&p, 1, wait) > 0 && (p.revents & POLLIN);
}

int CLocatorLink::ReceiveWaiting(char* buffer, int capacity)
{
    if (m_nSocket <= 0 || IsBusy() || !buffer || capacity <= 0) return -1;
    // A flood the filter refuses ends this step; the rest waits for the next.
    for (int dropped = 0; dropped < kMaxRefusedPerCall;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            ::recvfrom(m_nSocket, buffer, size_t(capacity), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n > 0) {
            if (FilterTakes(reinterpret_cast<const unsigned char*>(buffer), int(n), from)) return int(n);
            ++dropped;
            continue;
        }
        if (n == 0 || errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    return 0;
}

bool CLocatorLink::SendTo(uint32_t address, uint16_t port, const char* data, int length)
{
    if (m_nSocket <= 0 || length < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return ::sendto(m_nSocket, data, size_t(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           length;
}
