#pragma once
// What the network links share: the peer's host text, the socket and the last socket error's text.
#include "links/GenConnection.h"

#include <netinet/in.h>

class CNetConnection : public CGenConnection
{
public:
    static constexpr int kHostSize = 20;  // a dotted IPv4 address or a name, at most 19 characters

    CNetConnection() = default;

    // Copies the host text in (cut to 19 characters).
    void SetHost(const char* host);
    // Copies the host text out (at least kHostSize bytes) and answers it; with no output answers
    // the link's own text.
    const char* GetHost(char* out = nullptr) const;

    bool IsConnected() override { return m_nSocket != 0; }
    // The system's text of the last socket error (errno), at most 128 characters, line ends as
    // spaces, then " (E%ld)" with the number; kept in the error text field.
    virtual const char* GetErrorText();

protected:
    // Socket 0 means "none" to the links, so a new descriptor that happens to be 0 is moved up
    // (the 0 closed); answers the descriptor to keep, or -1 with errno.
    static int NonZeroFd(int fd);
    // The host text as an IPv4 address (a dotted address or a name); on failure logs msgId with the
    // error and answers false.
    bool ResolveHost(in_addr& out, int socktype, int msgId);
    // Closes the socket: "Channel closed", or the system's error text; -1 when there was none.
    int DoClose() override;
    // Builds the line (prefix, message, error text when `appendError`) and logs it with `kind`.
    void ReportLine(const char* prefix, int msgId, bool appendError, ELogKind kind, va_list ap);

    char m_szHost[kHostSize] = {};
    int m_nSocket = 0;  // 0 = none
};
