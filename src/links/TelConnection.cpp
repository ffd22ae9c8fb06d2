#include "links/TelConnection.h"

#include "app/Settings.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int kReadWaitMs = 2000;

// Replaces the first occurrence of `secret` in `line` by stars: the shell's echo of it.
void MaskSecret(char* line, const char* secret)
{
    const size_t n = secret ? std::strlen(secret) : 0;
    if (n == 0) return;
    if (char* p = std::strstr(line, secret)) std::memset(p, '*', n);
}
}

CTelConnection::CTelConnection()
{
    const int port = CSettings::TelnetPort();
    m_nPort = port > 0 ? port : 23;
    m_nTimeout = 10;
}

CTelConnection::~CTelConnection() { CloseOnDestroy(); }

void CTelConnection::SetLogin(const char* user, const char* password)
{
    std::snprintf(m_szUser, sizeof m_szUser, "%s", user ? user : "");
    std::snprintf(m_szPassword, sizeof m_szPassword, "%s", password ? password : "");
}

int CTelConnection::GetReceivedLength()
{
    tagCONNREQ r;
    IsBusy(&r);
    return r.recvCapacity;
}

void CTelConnection::NoteSent(const char* command)
{
    m_bSecretSent = false;
    m_szSecretBytes[0] = 0;
    if (m_control.IsNullCommand()) return;
    if (m_control.IsSecret()) {
        // What the shell would echo of a secret command: its bytes without the line end.
        int n = m_control.GetCommandLength();
        const char* b = m_control.GetCommandBytes();
        while (n > 0 && (b[n - 1] == '\r' || b[n - 1] == '\n')) --n;
        std::snprintf(m_szSecretBytes, sizeof m_szSecretBytes, "%.*s", n, b);
    } else if (command && std::strstr(command, "$passwd")) {
        // No more of the password goes out than a prepared command holds.
        std::snprintf(m_szSecretBytes, sizeof m_szSecretBytes, "%.*s", int(sizeof m_szSecretBytes - 1), m_szPassword);
    }
    m_bSecretSent = m_szSecretBytes[0] != 0;
}

void CTelConnection::Report(int msgId, int isError, ...)
{
    va_list ap;
    va_start(ap, isError);
    const bool withError = isError == 1 && msgId != IDS_COMMAND_NOT_SENT && msgId != IDS_INCORRECT_RESPONSE &&
                           msgId != IDS_INPUT_BUFFER_OVERFLOW;
    ReportLine("TEL>> ", msgId, withError, msgId == IDS_COMMAND_SENT ? kLogSent : ReportKind(isError), ap);
    va_end(ap);
}

int CTelConnection::SendCommand(const char* command)
{
    // The control and the send copy belong to the worker while a request runs.
    if (IsBusy()) return -1;
    if (m_control.PrepareCommand(command, m_szUser, m_szPassword) != 0) {
        Report(IDS_COMMAND_NOT_SENT, 1);
        return -1;
    }
    // Nothing is queued, so WaitDone answers at once and GetResult still gives the previous
    // request's result.
    if (m_control.IsNullCommand()) return 0;
    NoteSent(command);
    m_nSendBytes = m_control.GetCommandLength();
    // The request block keeps just a pointer, so the bytes go to a member that stays unchanged
    // until the worker is done. The copy takes the full size of m_sendBytes, so the control's
    // buffer must be at least that large.
    std::memcpy(m_sendBytes, m_control.GetCommandBytes(), sizeof m_sendBytes);
    Report(IDS_COMMAND_SENT, 0, m_control.GetDisplayText());
    return QueueRequest(REQ_SEND, m_sendBytes, m_nSendBytes);
}

int CTelConnection::SendCommandExpect(const char* command, const char* expected)
{
    if (IsBusy()) return -1;
    if (m_control.PrepareCommand(command, m_szUser, m_szPassword) != 0) {
        Report(IDS_COMMAND_NOT_SENT, 1);
        return -1;
    }
    std::memset(m_ioBuffer, 0, sizeof m_ioBuffer);
    // With length 0 DoSend returns 0 at once, so a null command just waits for the expected
    // answer.
    m_nSendBytes = m_control.IsNullCommand() ? 0 : m_control.GetCommandLength();
    std::memcpy(m_sendBytes, m_control.GetCommandBytes(), sizeof m_sendBytes);
    m_control.SetExpected(expected);
    NoteSent(command);
    Report(IDS_COMMAND_SENT, 0, m_control.GetDisplayText());
    return QueueRequest(REQ_SENDRECEIVE, m_sendBytes, m_nSendBytes);
}

int CTelConnection::Execute(int code) { return CGenConnection::Execute(code); }

int CTelConnection::DoOpen()
{
    if (m_control.GetAllocResult() != 0) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) fd = NonZeroFd(fd);
    if (fd < 0) {
        m_nSocket = 0;
        Report(IDS_CANNOT_OPEN_CHANNEL, 1);
        return -1;
    }
    // Kept even when resolving or connecting fails below; DoClose then releases it.
    m_nSocket = fd;
    Report(IDS_CHANNEL_OPENED_SOCKET, 0, m_nSocket);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_nPort));
    if (!ResolveHost(addr.sin_addr, SOCK_STREAM, IDS_UNABLE_RESOLVE_SERVER)) return -1;
    if (connect(m_nSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        Report(IDS_CONNECTED_TO, 0, m_szHost);
        return 0;
    }
    if (errno == EINPROGRESS || errno == EWOULDBLOCK) return 0;
    Report(IDS_NOT_CONNECTED, 1);
    return -1;
}

int CTelConnection::DoSend()
{
    const char* data = m_req.sendData;
    const int length = m_req.sendLength;
    if (length < 1 || !data) return 0;
    auto sendAll = [this](const char* p, int n) {
        while (n > 0) {
            // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE, which by
            // default ends the process. send may take fewer bytes than asked, hence the loop.
            const ssize_t k = send(m_nSocket, p, static_cast<size_t>(n), MSG_NOSIGNAL);
            if (k < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += k;
            n -= static_cast<int>(k);
        }
        return true;
    };
    if (m_nCharDelay < 1) {
        if (!sendAll(data, length)) {
            Report(IDS_PACKET_NOT_SENT, 1);
            return -1;
        }
        return 0;
    }
    // Typed out as a person would: the shell of the older adapters drops bytes that come too fast.
    for (int i = 0; i < length;) {
        // A CR goes out together with the byte after it: l, s, CR, LF takes three sends and three
        // pauses.
        const int n = (data[i] == 13 && i + 1 < length) ? 2 : 1;
        if (!sendAll(data + i, n)) {
            Report(IDS_PACKET_NOT_SENT, 1);
            return -1;
        }
        i += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_nCharDelay));
    }
    return 0;
}

// Answers the byte count, -1 when poll fails, and 0 when nothing came; a failed or closed recv
// also gives 0 but may set m_bPeerClosed, which ReceiveUntilMatch checks on its next round.
int CTelConnection::ReadSome(char* at, int capacity, int waitMs)
{
    pollfd p{m_nSocket, POLLIN, 0};
    int rc;
    do rc = poll(&p, 1, waitMs);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        Report(IDS_ERROR_READING, 1);
        return -1;
    }
    if (rc == 0) return 0;
    if (capacity < 1) return 0;
    const ssize_t n = recv(m_nSocket, at, static_cast<size_t>(capacity), 0);
    if (n <= 0) {
        // A peer that closed stays readable; do not spin on it.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) m_bPeerClosed = true;
        return 0;
    }
    return static_cast<int>(n);
}

void CTelConnection::FlushLine()
{
    if (m_nLineLength == 0) return;
    m_szLine[m_nLineLength] = 0;
    // The shell echoes what is typed, on the first line after it: a secret must not reach the log
    // that way. The adapter's own output stays as it came.
    if (m_bSecretSent) MaskSecret(m_szLine, m_szSecretBytes);
    m_bSecretSent = false;
    Log(m_szLine, kLogReceived);
    m_nLineLength = 0;
    m_szLine[0] = 0;
}

// Answers 1 on a match, 0 on time-out or break, -1 when poll fails or the buffer fills up without
// a match. The text is gathered in m_ioBuffer over as many reads as needed and cleaned in place.
int CTelConnection::ReceiveUntilMatch()
{
    constexpr int kLimit = kIoBufferSize - 1;
    std::memset(m_ioBuffer, 0, sizeof m_ioBuffer);
    m_nLineLength = 0;
    m_szLine[0] = 0;
    m_bPeerClosed = false;
    int total = 0;
    SetReceivedCount(0);

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const long long limitMs = static_cast<long long>(m_nTimeout) * 1000;
    int answer = 0;
    bool matched = false, ended = false;
    for (;;) {
        const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
        if (elapsed >= limitMs) break;
        if (m_nBreak.load()) {
            Report(IDS_USER_BREAK, 0);
            ended = true;
            break;
        }
        const long long left = limitMs - elapsed;
        // A wait lasts at most 2 seconds, so a break is noticed in about that time; with 500 ms
        // left it lasts 500.
        const int waitMs = m_bPeerClosed ? 100 : static_cast<int>(left < kReadWaitMs ? left : kReadWaitMs);
        if (m_bPeerClosed) {
            // Nothing more can come; wait out the time-out in short steps that a break can end.
            std::this_thread::sleep_for(std::chrono::milliseconds(left < waitMs ? left : waitMs));
            continue;
        }
        int n = ReadSome(m_ioBuffer + total, kLimit - total, waitMs);
        if (n < 0) {
            FlushLine();
            SetReceivedCount(total);
            return n;
        }
        for (int i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(m_ioBuffer[total + i]);
            // Fewer than 3 characters do not make a log line: ab, CR, LF, cd goes on as abcd.
            if (c == 13 && m_nLineLength >= 3) FlushLine();
            if (c >= 0x20 && c <= 0x7E && m_nLineLength < kLimit) m_szLine[m_nLineLength++] = static_cast<char>(c);
            // Blanks replace control bytes, zeros among them, so the buffer stays one string:
            // Login:, CR, LF becomes login: and two blanks after lower-casing.
            if (std::isspace(c) || c < 0x20 || c > 0x7E) m_ioBuffer[total + i] = ' ';
        }
        if (total + n > kIoBufferSize) n = kLimit - total;
        for (int i = 0; i < n; ++i)
            m_ioBuffer[total + i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m_ioBuffer[total + i])));
        m_ioBuffer[total + n] = 0;
        total += n;
        // Gets the whole text since the start, so an answer split over two reads is complete here.
        if (m_control.MatchResponse(m_ioBuffer)) {
            matched = true;
            answer = 1;
            break;
        }
        // Tested after the match, so an answer that fills the buffer still counts.
        if (total >= kLimit) {
            Report(IDS_INPUT_BUFFER_OVERFLOW, 1);
            FlushLine();
            SetReceivedCount(total);
            return -1;
        }
    }
    if (!matched && !ended) {
        // A break set after the last check in the loop is reported here instead of as a wrong
        // answer.
        if (m_nBreak.load()) Report(IDS_USER_BREAK, 0);
        else Report(IDS_INCORRECT_RESPONSE, 1);
    }
    if (matched && m_nBreak.load()) Report(IDS_USER_BREAK, 0);
    // Logs what is left since the last flushed line, such as a prompt without a line end.
    FlushLine();
    SetReceivedCount(total);
    return answer;
}

int CTelConnection::DoReceive() { return ReceiveUntilMatch(); }

int CTelConnection::DoSendReceive()
{
    const int sent = DoSend();
    // After a failed send no answer is awaited.
    if (sent != 0) return sent;
    return ReceiveUntilMatch();
}
