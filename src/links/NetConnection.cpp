#include "links/NetConnection.h"

#include "app/CtrlInfoLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netdb.h>

int CNetConnection::NonZeroFd(int fd)
{
    if (fd != 0) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    // close may overwrite errno, and the caller needs the one from fcntl.
    const int err = errno;
    close(fd);
    errno = err;
    return moved;
}

void CNetConnection::SetHost(const char* host)
{
    std::snprintf(m_szHost, sizeof m_szHost, "%s", host ? host : "");
}

const char* CNetConnection::GetHost(char* out) const
{
    if (!out) return m_szHost;
    std::memcpy(out, m_szHost, sizeof m_szHost);
    return out;
}

bool CNetConnection::ResolveHost(in_addr& out, int socktype, int msgId)
{
    if (inet_pton(AF_INET, m_szHost, &out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = socktype;
    addrinfo* res = nullptr;
    const int rc = m_szHost[0] ? getaddrinfo(m_szHost, nullptr, &hints, &res) : EAI_NONAME;
    if (rc != 0 || !res) {
        // getaddrinfo sets errno only for EAI_SYSTEM; for its other codes a value is chosen so
        // that the log line has an error text.
        if (rc != EAI_SYSTEM) errno = EHOSTUNREACH;
        Report(msgId, 1);
        return false;
    }
    out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

int CNetConnection::DoClose()
{
    if (m_nSocket == 0) return -1;
    const int rc = close(m_nSocket);
    m_nSocket = 0;
    if (rc != 0) {
        Log(GetErrorText(), kLogError);
        return -1;
    }
    Report(IDS_CHANNEL_CLOSED, 0);
    return 0;
}

const char* CNetConnection::GetErrorText()
{
    const int err = errno;
    char sys[129];
    // The GNU variant answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(err, sys, sizeof sys);
    char msg[129];
    std::snprintf(msg, sizeof msg, "%s", text ? text : "");
    for (char* p = msg; *p; ++p)
        if (*p == '\n' || *p == '\r') *p = ' ';
    std::snprintf(m_szErrorText, sizeof m_szErrorText, "%s (E%ld)", msg, static_cast<long>(err));
    return m_szErrorText;
}

void CNetConnection::ReportLine(const char* prefix, int msgId, bool appendError, ELogKind kind, va_list ap)
{
    const int err = errno;
    char line[CCtrlInfoLog::kMaxLine + 1];
    int n = FormatMessage(line, sizeof line, prefix, msgId, ap);
    if (appendError) {
        errno = err;
        std::snprintf(line + n, sizeof line - n, "%s", GetErrorText());
    }
    Log(line, kind);
    errno = err;
}
