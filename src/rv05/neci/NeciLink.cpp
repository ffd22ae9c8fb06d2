/*
 * Exchanges one request for one answer over an unconnected, non-blocking UDP socket. Open must
 * succeed before Call, which otherwise returns DSC_CONNECT. Call numbers the request, sends it and
 * hands the wait to Receive, which drops whatever does not match and returns at the deadline; Call
 * then sends the same bytes again until its tries are used up.
 */
#include "rv05/neci/NeciLink.h"

#include "rv05/neci/Neci.h"
#include "rv05/neci/NeciDatagram.h"
#include "rv05/neci/NeciKey.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    // The steady clock keeps deadlines right when the system time is changed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

CNeciLink::~CNeciLink() { Close(); }

bool CNeciLink::Open(uint32_t address, int port, int answerTimeoutMs, int tries)
{
    // Opening again replaces the old socket instead of leaking it.
    Close();
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) return false;
    m_to = sockaddr_in{};
    m_to.sin_family = AF_INET;
    m_to.sin_port = htons(uint16_t(port));
    m_to.sin_addr.s_addr = address;
    m_timeoutMs = answerTimeoutMs > 0 ? answerTimeoutMs : 500;
    m_tries = tries > 0 ? tries : 1;
    // Sequence numbers start anywhere, so that a stale answer of an earlier link is not taken.
    CNeciKey::Random(reinterpret_cast<uint8_t*>(&m_seq), sizeof m_seq);
    return true;
}

void CNeciLink::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int CNeciLink::Call(uint8_t op, uint32_t session, const uint8_t* payload, size_t length,
                    std::vector<uint8_t>& answer)
{
    if (m_fd < 0) return DSC_CONNECT;
    // One number serves all tries, so a late answer to the first send still counts during the
    // second. With 3 tries of 500 ms, silence costs about 1500 ms.
    uint32_t seq = ++m_seq;
    std::vector<uint8_t> d = CNeciDatagram::Request(op, seq, session, payload, length);
    for (int t = 0; t < m_tries; ++t) {
        ssize_t n = ::sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&m_to), sizeof m_to);
        if (n != ssize_t(d.size())) return DSC_CONNECT;
        int status = 0;
        int r = Receive(op, seq, session, NowMs() + m_timeoutMs, status, answer);
        if (r < 0) return DSC_CONNECT;
        if (r > 0) return status;
    }
    return DSC_TIMEOUT;
}

int CNeciLink::Receive(uint8_t op, uint32_t seq, uint32_t session, int64_t deadlineMs, int& status,
                       std::vector<uint8_t>& answer)
{
    // The spare byte exposes an oversized datagram: it is cut to 1401 bytes, which ParseAnswer
    // refuses.
    uint8_t buf[CNeciDatagram::kMaxSize + 1];
    for (;;) {
        // Worked out afresh on each pass, so stray datagrams cannot stretch the wait.
        int64_t left = deadlineMs - NowMs();
        if (left <= 0) return 0;
        pollfd p{m_fd, POLLIN, 0};
        int n = ::poll(&p, 1, int(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return 0;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t got = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (got < 0) {
            // A refusal counts as silence: the wait runs on to the deadline and Call may send
            // again.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED) continue;
            return -1;
        }
        // Only the converter we asked, from the port we asked.
        if (from.sin_addr.s_addr != m_to.sin_addr.s_addr || from.sin_port != m_to.sin_port) continue;
        CNeciDatagram::Answer a;
        if (!CNeciDatagram::ParseAnswer(buf, size_t(got), op, seq, session, CNeciDatagram::AnswerPayloadSize(op), a))
            continue;
        status = a.status;
        answer = std::move(a.payload);
        return 1;
    }
}
