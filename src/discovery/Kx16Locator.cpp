#include "discovery/Kx16Locator.h"

#include "app/CtrlInfoLog.h"
#include "discovery/Kx16Reply.h"
#include "discovery/LocatorLink.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const char kHello[] = "0 1 A";
constexpr int kHelloLength = 5;
// How often a range search sends its next hellos.
constexpr std::chrono::milliseconds kRangeStep{10};
// What the link's receive answers when nothing came within its time-out.
constexpr int kReceiveTimedOut = -2;

} // namespace

CKx16Locator::CAsked::CAsked(const std::vector<uint32_t>& addresses)
{
    m_byAddress.reserve(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) m_byAddress.emplace_back(addresses[i], i);
    // An address listed twice is asked at its first place.
    std::sort(m_byAddress.begin(), m_byAddress.end());
}

bool CKx16Locator::CAsked::WasAsked(uint32_t address) const
{
    auto it = std::lower_bound(m_byAddress.begin(), m_byAddress.end(), std::make_pair(address, size_t(0)));
    return it != m_byAddress.end() && it->first == address && it->second < m_sent.load(std::memory_order_acquire);
}

CKx16Locator::CKx16Locator() = default;

CKx16Locator::~CKx16Locator() = default;

int CKx16Locator::ReceiveBufferBytes() const
{
    return m_link ? m_link->ReceiveBufferBytes() : 0;
}

void CKx16Locator::BreakOff()
{
    // The link clears the break when a receive is queued, not when its worker takes it up, so a
    // break set now also ends a receive the worker has not begun yet; it sees it within 5 ms.
    m_link->SetBreak();
    m_link->WaitDone(WAIT_INFINITE_MS);
}

bool CKx16Locator::HelloDue() const
{
    // A range search says hello to each address once.
    if (m_range.active) return false;
    return std::chrono::steady_clock::now() - m_helloTime >= std::chrono::milliseconds(kHelloIntervalMs);
}

int CKx16Locator::WaitIdle(uint32_t interval)
{
    if (!m_link) return -1;
    if (interval != 0)
        while (!m_link->WaitDone(interval)) {
        }
    m_link->IsBusy(&m_lastReq);
    m_receivedCount = m_lastReq.recvCapacity;
    return m_lastReq.result;
}

void CKx16Locator::WaitNextStep(uint32_t ms)
{
    using namespace std::chrono;
    auto bound = milliseconds(ms);
    // The next hellos of a range search are due within a few milliseconds.
    if (RangeLeft() > 0 && bound > kRangeStep) bound = kRangeStep;
    if (m_searching && !m_range.active) {
        auto untilHello = duration_cast<milliseconds>(m_helloTime + milliseconds(kHelloIntervalMs) - steady_clock::now());
        if (untilHello < bound) bound = untilHello < milliseconds(0) ? milliseconds(0) : untilHello;
    }
    if (m_link && m_link->IsBusy()) m_link->WaitDone(uint32_t(bound.count()));
    // No receive pending (just after a hello): the socket itself tells when the first reply is in.
    else if (m_link && m_searching && m_link->IsConnected()) m_link->WaitDatagram(uint32_t(bound.count()));
    else std::this_thread::sleep_for(bound);
}

bool CKx16Locator::OpenLink(const char* address)
{
    if (!m_link) m_link = std::make_unique<CLocatorLink>();
    // Whatever the link was last used for, a broadcast's replies may come from anyone.
    m_link->SetAnswerFilter({});
    m_receivedCount = 0;
    m_helloCount = 0;
    if (m_link->IsConnected()) {
        // The link keeps the address it was opened with.
        m_link->SetTimeout(kLinkTimeout);
        return true;
    }
    m_link->SetHost(address ? address : "");
    m_link->SetPort(m_port);
    m_link->SetTimeout(kLinkTimeout);
    if (m_link->Open() != 0) return false;
    if (WaitIdle(250) == 0) return true;
    m_link->Disconnect();
    return false;
}

int CKx16Locator::CloseLink()
{
    if (!m_link) return 0;
    int rc = m_link->Close();
    if (rc != 0) return rc;
    return WaitIdle(250);
}

int CKx16Locator::SendHello()
{
    m_helloTime = std::chrono::steady_clock::now();
    // While a request is pending the reply buffer may be the worker's, and the send is refused anyway.
    if (!m_link || m_link->IsBusy()) return -1;
    std::memset(m_reply, 0, sizeof m_reply);
    if (m_link->Send(kHello, kHelloLength) != 0) return -1;
    if (WaitIdle(200) != 0) return -1;
    ++m_helloCount;
    LogLineF(kLogInfo, IDS_HELLO_SENT, m_helloCount);
    return 0;
}

int CKx16Locator::Start(const char* address)
{
    if (!address) address = "";
    if (!OpenLink(address)) return -1;
    if (theInfoLog) {
        theInfoLog->SetStatusText(IDS_SEARCHING);
        LogLineF(kLogPlain, IDS_SEARCHING_IN, address);
    }
    m_searching = 1;
    int rc = SendHello();
    // A search whose first hello did not go out is not running.
    if (rc != 0) m_searching = 0;
    return rc;
}

int CKx16Locator::StartRange(uint32_t first, uint32_t count, int perSecond, const char* label)
{
    if (count == 0 || uint64_t(first) + count > (uint64_t(1) << 32)) return -1;
    std::vector<uint32_t> addresses(count);
    for (uint32_t i = 0; i < count; ++i) addresses[i] = first + i;
    return StartList(std::move(addresses), perSecond, label);
}

int CKx16Locator::StartList(std::vector<uint32_t> addresses, int perSecond, const char* label)
{
    if (addresses.empty() || perSecond < 1 || perSecond > kMaxRangeRate) return -1;
    in_addr a{htonl(addresses.front())};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    m_range = Range{};
    if (!OpenLink(text)) return -1;
    if (theInfoLog) {
        theInfoLog->SetStatusText(IDS_SEARCHING);
        LogLineF(kLogPlain, IDS_SEARCHING_IN, label ? label : text);
    }
    m_searching = 1;
    // The first hello goes through the link, as in a broadcast search; the others straight to
    // the socket, while the link waits for replies.
    if (SendHello() != 0) {
        m_searching = 0;
        return -1;
    }
    m_range.active = true;
    m_range.addresses = std::move(addresses);
    m_range.next = 1;
    m_range.perSecond = perSecond;
    m_range.start = std::chrono::steady_clock::now();
    // A reply from anyone else answers no hello of this search: the worker drops it and goes on
    // waiting. Set after the first hello, so that the send drops nothing.
    m_range.asked = std::make_shared<CAsked>(m_range.addresses);
    m_range.asked->SetSent(1);
    const uint16_t port = uint16_t(m_port);
    m_link->SetAnswerFilter([asked = m_range.asked, port](const unsigned char*, int, const sockaddr_in& from) {
        return ntohs(from.sin_port) == port && asked->WasAsked(ntohl(from.sin_addr.s_addr));
    });
    return 0;
}

void CKx16Locator::SendRangeHellos()
{
    if (RangeLeft() == 0) return;
    using namespace std::chrono;
    const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - m_range.start).count();
    // The rate holds over the whole search: never more than perSecond in any second.
    const size_t count = m_range.addresses.size();
    const uint64_t due = std::min<uint64_t>(count, 1 + uint64_t(elapsed) * uint64_t(m_range.perSecond) / 1000);
    // Marked before they go out: an answer can be in before SendTo returns.
    if (m_range.next < due) m_range.asked->SetSent(size_t(due));
    for (; m_range.next < due; ++m_range.next)
        m_link->SendTo(m_range.addresses[m_range.next], uint16_t(m_port), kHello, kHelloLength);
    if (RangeLeft() == 0) LogTextF(kLogInfo, "Sent 'hello' requests to %zu addresses", count);
}

int CKx16Locator::Poll()
{
    // Only a running search has a link with a worker to poll.
    if (!m_link || !m_searching || !m_link->IsConnected()) return 0;
    SendRangeHellos();
    if (HelloDue()) {
        // Ends a receive still waiting; the adapters answer the new hello.
        BreakOff();
        WaitIdle(250);
        return SendHello();
    }
    // A receive still waiting has nothing yet, and its buffer is the worker's.
    if (m_link->IsBusy()) return 0;
    const int result = WaitIdle(0);
    // A range search sends no new hello to wake it: after a quiet spell as long as the link's
    // time-out it listens on, for the answers of hellos still to come or late ones.
    if (result != 0 && !(m_range.active && result == kReceiveTimedOut)) return 0;
    if (result == 0) ParseReply();
    // Every other reply waiting is taken now, here: between two steps a whole network may have
    // answered, and handing each reply to the worker and waiting for it cost more than the reply.
    // The link's answer filter judges these as it judges the worker's.
    for (int handled = 1; handled < kMaxRepliesPerPoll; ++handled) {
        std::memset(m_reply, 0, sizeof m_reply);
        m_receivedCount = 0;
        if (HelloDue()) return 0;
        const int length = m_link->ReceiveWaiting(m_reply, kReplySize);
        if (length <= 0) break;
        m_receivedCount = length;
        ParseReply();
    }
    std::memset(m_reply, 0, sizeof m_reply);
    m_receivedCount = 0;
    // Nothing waiting: the worker waits for the next reply while the caller steps on.
    return m_link->Receive(m_reply, kReplySize);
}

int CKx16Locator::ParseReply()
{
    int length = m_receivedCount;
    if (length < 0) length = 0;
    if (length > kReplySize) length = kReplySize;
    std::unique_ptr<CKx16FoundInfo> record = CKx16Reply::Parse(m_reply, size_t(length));
    if (!record || m_chipFilter.empty()) return 0;
    const bool unnamed = m_listUnnamed && !record->m_hasInfo;
    if (!unnamed && !std::strstr(record->m_target, m_chipFilter.c_str())) return 0;
    // The list keeps an adapter it already holds and drops this record.
    if (theInfoLog) theInfoLog->ReportFoundAdapter(std::move(record), false);
    return 1;
}

void CKx16Locator::Stop()
{
    m_range.active = false;
    if (!m_link || !m_link->IsConnected()) return;
    BreakOff();
    WaitIdle(250);
    m_searching = 0;
    if (theInfoLog) theInfoLog->SetStatusText(IDS_STATUS_NO_CONNECTION);
    CloseLink();
}

int CKx16Locator::SendIpConfig(const char* address, const char* serial, const char* ip, const char* netmask,
                               const char* gateway, int dhcp)
{
    auto text = [](const char* s) { return s ? s : ""; };
    bool open = OpenLink(text(address));
    char command[80];
    std::snprintf(command, sizeof command, "%s 5 %d %s %s %s ", text(serial), dhcp, text(ip), text(netmask),
                  text(gateway));
    int answer = -1;
    if (open && m_link->Send(command, int(std::strlen(command))) == 0) {
        if (WaitIdle(200) == 0) {
            LogLineF(kLogPlain, IDS_NEW_IP_SENT, text(address), text(ip), text(netmask), text(gateway),
                     dhcp);
            answer = 0;
        }
    }
    CloseLink();
    return answer;
}
