#include "rv05/neci/NeciSearch.h"

#include "rv05/neci/NeciDatagram.h"
#include "rv05/neci/NeciKey.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Socket
{
    int fd;
    explicit Socket(int f) : fd(f) {}
    ~Socket()
    {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

} // namespace

bool CNeciSearch::TakeAnswer(const uint8_t* data, size_t size, uint32_t fromAddress, uint32_t seq,
                             uint8_t entry[DSC_ENTRY_SIZE])
{
    CNeciDatagram::Answer a;
    if (!CNeciDatagram::ParseAnswer(data, size, CNeciDatagram::OpSearch, seq, 0, DSC_ENTRY_SIZE, a)) return false;
    // This must come before the payload is read, because a failure status leaves it empty.
    if (a.status != DSC_OK) return false;
    // The entry's address is where the converter is attached; it must be where the answer came from.
    if (CNeciDatagram::GetLe32(a.payload.data() + 8) != fromAddress) return false;
    std::memcpy(entry, a.payload.data(), DSC_ENTRY_SIZE);
    return true;
}

int CNeciSearch::Run(uint32_t address, int port, int timeoutMs, DscSearchProc proc)
{
    m_seen.clear();
    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0) return DSC_CONNECT;
    int one = 1;
    ::setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // A flood of answers must not be lost to a small receive buffer.
    int rcvbuf = 1 << 20;
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = address;
    uint32_t seq = 0;
    CNeciKey::Random(reinterpret_cast<uint8_t*>(&seq), sizeof seq);
    // The same sequence number goes out at each tick, so an answer to an earlier tick still
    // counts.
    std::vector<uint8_t> request = CNeciDatagram::Request(CNeciDatagram::OpSearch, seq, 0, nullptr, 0);

    // The limited broadcast or a directed one (host part all ones in its last octet) gets answers
    // from anywhere; one address only from itself.
    const bool broadcast = address == 0xFFFFFFFFu || (ntohl(address) & 0xFF) == 0xFF;
    // With a timeout of zero or less the first pass returns DSC_OK before anything is sent.
    const int64_t end = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    int64_t nextTick = NowMs();
    int quiet = 0;
    bool newSinceTick = false;
    uint8_t buf[CNeciDatagram::kMaxSize + 1];
    for (;;) {
        int64_t now = NowMs();
        if (now >= nextTick) {
            if (!m_seen.empty()) {
                // Quiet ticks count only once something was found. A single converter answering at
                // 100 ms gives 0 at the 500 ms tick, 1 at 1000 and 2 at 1500, where the search
                // ends.
                quiet = newSinceTick ? 0 : quiet + 1;
                if (quiet >= kQuietTicks) return DSC_OK;
            }
            newSinceTick = false;
            if (now >= end) return DSC_OK;
            if (::sendto(s.fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
                return DSC_CONNECT;
            // The null entry marks a tick, so the callback can stop a search that finds nothing.
            if (proc && !proc(nullptr)) return DSC_BREAK;
            nextTick += kTickMs;
            continue;
        }
        int64_t wait = std::min(nextTick, end) - now;
        pollfd p{s.fd, POLLIN, 0};
        int n = ::poll(&p, 1, int(wait > 0 ? wait : 0));
        if (n < 0 && errno != EINTR) return DSC_CONNECT;
        if (NowMs() >= end && n <= 0) return DSC_OK;
        if (n <= 0) continue;
        // Empties the queue until recvfrom fails, which relies on the socket being non-blocking.
        for (;;) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t got = ::recvfrom(s.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (got < 0) break;
            // A search of one address takes only that converter's answer.
            if (!broadcast && from.sin_addr.s_addr != address) continue;
            uint8_t entry[DSC_ENTRY_SIZE];
            if (!TakeAnswer(buf, size_t(got), from.sin_addr.s_addr, seq, entry)) continue;
            std::vector<uint8_t> mac(entry + 20, entry + 26);
            // Converters answer again at later ticks; those repeats end here.
            if (!m_seen.insert(mac).second) continue;
            // The converter that exceeds the limit is not reported to the callback.
            if (m_seen.size() > size_t(DSC_MAX_DEVICES)) return DSC_TOO_MANY;
            newSinceTick = true;
            if (proc && !proc(entry)) return DSC_BREAK;
        }
    }
}

bool CNeciSearch::TakeNew(const uint8_t* data, size_t size, uint32_t from, uint32_t seq, uint8_t entry[DSC_ENTRY_SIZE])
{
    if (!TakeAnswer(data, size, from, seq, entry)) return false;
    return m_seen.insert(std::vector<uint8_t>(entry + 20, entry + 26)).second;
}

int CNeciSearch::RunList(const std::vector<uint32_t>& addresses, int port, int perSecond, int tailMs,
                         DscSearchProc proc)
{
    m_seen.clear();
    if (addresses.empty() || perSecond < 1 || perSecond > kMaxRate || tailMs < 0) return DSC_PARAM;
    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0) return DSC_CONNECT;
    int rcvbuf = 1 << 20;
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    uint32_t seq = 0;
    CNeciKey::Random(reinterpret_cast<uint8_t*>(&seq), sizeof seq);
    const std::vector<uint8_t> request = CNeciDatagram::Request(CNeciDatagram::OpSearch, seq, 0, nullptr, 0);
    // An answer counts only from an address the search was sent to, and from the port asked.
    const std::unordered_set<uint32_t> asked(addresses.begin(), addresses.end());

    const int64_t start = NowMs();
    int64_t nextTick = start;
    int64_t end = -1;  // known once the last request is out
    size_t sent = 0;
    uint8_t buf[CNeciDatagram::kMaxSize + 1];
    for (;;) {
        const int64_t now = NowMs();
        if (sent < addresses.size()) {
            // The rate holds over the whole search: never more than perSecond in any second.
            const uint64_t due = std::min<uint64_t>(addresses.size(), 1 + uint64_t(now - start) * uint64_t(perSecond) / 1000);
            for (; sent < due; ++sent) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(uint16_t(port));
                to.sin_addr.s_addr = addresses[sent];
                // One address that cannot be reached is no reason to give up the others; only the
                // first request failing means the search cannot be sent at all.
                if (::sendto(s.fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0 &&
                    sent == 0)
                    return DSC_CONNECT;
            }
            if (sent == addresses.size()) end = NowMs() + tailMs;
        }
        if (now >= nextTick) {
            if (proc && !proc(nullptr)) return DSC_BREAK;
            nextTick += kTickMs;
        }
        if (end >= 0 && NowMs() >= end) return DSC_OK;
        // Wake for the next request due, the next tick or the end, whichever comes first.
        int64_t wake = nextTick;
        if (sent < addresses.size()) wake = std::min<int64_t>(wake, start + int64_t(sent) * 1000 / perSecond + 1);
        if (end >= 0) wake = std::min(wake, end);
        const int64_t wait = wake - NowMs();
        pollfd p{s.fd, POLLIN, 0};
        const int n = ::poll(&p, 1, int(wait > 0 ? wait : 0));
        if (n < 0 && errno != EINTR) return DSC_CONNECT;
        if (n <= 0) continue;
        for (;;) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t got = ::recvfrom(s.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (got < 0) break;
            if (!asked.count(from.sin_addr.s_addr) || from.sin_port != htons(uint16_t(port))) continue;
            uint8_t entry[DSC_ENTRY_SIZE];
            if (!TakeNew(buf, size_t(got), from.sin_addr.s_addr, seq, entry)) continue;
            if (m_seen.size() > size_t(DSC_MAX_DEVICES)) return DSC_TOO_MANY;
            if (proc && !proc(entry)) return DSC_BREAK;
        }
    }
}
