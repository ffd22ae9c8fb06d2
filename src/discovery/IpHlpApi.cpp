#include "discovery/IpHlpApi.h"

#include "app/CtrlInfoLog.h"
#include "base/UniqueFd.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <ctime>
#include <libmnl/libmnl.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::mutex g_instanceLock;
std::unique_ptr<CIpHlpApi> g_instance;

const char kEchoData[] = "CONNECTION_TEST#";
static_assert(sizeof kEchoData - 1 == CIpHlpApi::kEchoDataSize, "16 data bytes");

// Internet checksum over big-endian 16-bit words; the caller stores the result high byte first.
// Carries gather in the upper half of the sum and are folded back until none is left: 0x1FFFE
// becomes 0xFFFE + 1 = 0xFFFF, and its complement 0 is returned. An odd last byte counts as the
// high half of a word.
uint16_t Checksum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (length & 1) sum += uint32_t(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// One netlink request with its answers passed to cb; the messages' own errors end it with false.
struct NlSocket
{
    mnl_socket* nl = nullptr;
    NlSocket() : nl(mnl_socket_open(NETLINK_ROUTE))
    {
        // With MNL_SOCKET_AUTOPID the kernel picks the port id, so several sockets of this process
        // can be open at once. A failed bind resets nl to null, which leaves callers one failure
        // sign to test.
        if (nl && mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
            mnl_socket_close(nl);
            nl = nullptr;
        }
    }
    ~NlSocket() { if (nl) mnl_socket_close(nl); }
    NlSocket(const NlSocket&) = delete;
    NlSocket& operator=(const NlSocket&) = delete;
};

// Sends the request and reads until the callback or libmnl ends the exchange. True means a regular
// end: a STOP from cb, the end marker of a dump, or an acknowledgement with error code 0. An error
// reported by the kernel makes mnl_cb_run negative and gives false; cb may already have stored
// some entries by then.
bool NlTalk(nlmsghdr* request, mnl_cb_t cb, void* data)
{
    NlSocket s;
    if (!s.nl) return false;
    // The window and the upgrade worker may both ask at the same time.
    static std::atomic<unsigned> counter{0};
    request->nlmsg_seq = unsigned(std::time(nullptr)) + ++counter;
    unsigned portid = mnl_socket_get_portid(s.nl);
    if (mnl_socket_sendto(s.nl, request, request->nlmsg_len) < 0) return false;
    std::vector<char> buf(32768);
    for (;;) {
        ssize_t n = mnl_socket_recvfrom(s.nl, buf.data(), buf.size());
        if (n <= 0) return false;
        // The sequence number and port id let libmnl reject messages that do not answer this
        // request. A result of MNL_CB_OK means more is to come, as a dump may span several
        // datagrams.
        int rc = mnl_cb_run(buf.data(), size_t(n), request->nlmsg_seq, portid, cb, data);
        if (rc == MNL_CB_STOP) return true;
        if (rc < 0) return false;
    }
}

// Asks for the whole IPv4 part of one of the kernel's tables; its entries are passed to cb.
template <class THeader, class TFamily>
bool NlDumpIpv4(uint16_t type, TFamily THeader::*family, mnl_cb_t cb, void* data)
{
    char buf[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    auto* header = static_cast<THeader*>(mnl_nlmsg_put_extra_header(nlh, sizeof(THeader)));
    // The family field has a different name in each header type, hence the pointer to member.
    header->*family = AF_INET;
    return NlTalk(nlh, cb, data);
}

// Passes the attributes of a message (behind its family header) whose type is known up to maxType
// to onAttr; the others are passed over, as a newer kernel may send more.
template <class FAttr>
void ParseKnownAttrs(const nlmsghdr* nlh, size_t headerSize, uint16_t maxType, FAttr onAttr)
{
    // mnl_attr_parse takes a plain function pointer, so the lambda below cannot capture; the limit
    // and the handler travel through its data pointer instead. Both live on this stack frame,
    // which is enough because the parse finishes before the function returns.
    struct Context
    {
        uint16_t maxType;
        FAttr* onAttr;
    } context{maxType, &onAttr};
    mnl_attr_parse(
        nlh, unsigned(headerSize),
        [](const nlattr* attr, void* data) {
            auto* c = static_cast<Context*>(data);
            if (mnl_attr_type_valid(attr, c->maxType) >= 0) (*c->onAttr)(attr);
            return int(MNL_CB_OK);
        },
        &context);
}

struct RouteAnswer
{
    // Stays -1 when the answer names no outgoing interface, which GetBestInterfaceAddress treats
    // as failure.
    int oif = -1;
    uint32_t prefsrc = 0;
    bool hasPrefsrc = false;
};

int RouteMessage(const nlmsghdr* nlh, void* data)
{
    if (nlh->nlmsg_type != RTM_NEWROUTE) return MNL_CB_OK;
    auto* answer = static_cast<RouteAnswer*>(data);
    ParseKnownAttrs(nlh, sizeof(rtmsg), RTA_MAX, [answer](const nlattr* attr) {
        int type = mnl_attr_get_type(attr);
        if (type == RTA_OIF && mnl_attr_validate(attr, MNL_TYPE_U32) >= 0) answer->oif = int(mnl_attr_get_u32(attr));
        if (type == RTA_PREFSRC && mnl_attr_validate(attr, MNL_TYPE_U32) >= 0) {
            answer->prefsrc = mnl_attr_get_u32(attr);
            answer->hasPrefsrc = true;
        }
    });
    // A route lookup answers with one message and no end marker.
    return MNL_CB_STOP;
}

int AddrMessage(const nlmsghdr* nlh, void* data)
{
    if (nlh->nlmsg_type != RTM_NEWADDR) return MNL_CB_OK;
    auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
    if (ifa->ifa_family != AF_INET) return MNL_CB_OK;
    uint32_t local = 0, address = 0;
    bool hasLocal = false, hasAddress = false;
    ParseKnownAttrs(nlh, sizeof(ifaddrmsg), IFA_MAX, [&](const nlattr* attr) {
        if (mnl_attr_validate(attr, MNL_TYPE_U32) < 0) return;
        switch (mnl_attr_get_type(attr)) {
        case IFA_LOCAL: local = mnl_attr_get_u32(attr); hasLocal = true; break;
        case IFA_ADDRESS: address = mnl_attr_get_u32(attr); hasAddress = true; break;
        default: break;
        }
    });
    if (!hasLocal && !hasAddress) return MNL_CB_OK;
    // A prefix length above 32 would make the shift count below wrap around, so it is capped.
    unsigned len = ifa->ifa_prefixlen > 32 ? 32 : ifa->ifa_prefixlen;
    CIpHlpApi::LocalAddress a;
    a.ifIndex = int(ifa->ifa_index);
    // On a point-to-point link IFA_ADDRESS is the peer's address and IFA_LOCAL our own, so the
    // local one wins when both are there.
    a.address = hasLocal ? local : address;
    // Prefix 24 gives ~0u << 8 = 0xFFFFFF00, that is 255.255.255.0. Prefix 0 is handled apart
    // because shifting a 32-bit value by 32 is undefined.
    a.netmask = htonl(len ? ~0u << (32 - len) : 0u);
    static_cast<std::vector<CIpHlpApi::LocalAddress>*>(data)->push_back(a);
    return MNL_CB_OK;
}

int NeighMessage(const nlmsghdr* nlh, void* data)
{
    if (nlh->nlmsg_type != RTM_NEWNEIGH) return MNL_CB_OK;
    auto* ndm = static_cast<const ndmsg*>(mnl_nlmsg_get_payload(nlh));
    if (ndm->ndm_family != AF_INET) return MNL_CB_OK;
    CIpHlpApi::NeighbourEntry entry{};
    bool hasDst = false;
    entry.ifIndex = ndm->ndm_ifindex;
    ParseKnownAttrs(nlh, sizeof(ndmsg), NDA_MAX, [&](const nlattr* attr) {
        switch (mnl_attr_get_type(attr)) {
        case NDA_DST:
            if (mnl_attr_validate(attr, MNL_TYPE_U32) >= 0) {
                entry.address = mnl_attr_get_u32(attr);
                hasDst = true;
            }
            break;
        case NDA_LLADDR: {
            auto* b = static_cast<const uint8_t*>(mnl_attr_get_payload(attr));
            // The length comes from the attribute, as not every link type has 6-byte addresses. An
            // entry without this attribute, such as one still being resolved, keeps an empty
            // hwAddress.
            entry.hwAddress.assign(b, b + mnl_attr_get_payload_len(attr));
            break;
        }
        default: break;
        }
    });
    if (hasDst) static_cast<std::vector<CIpHlpApi::NeighbourEntry>*>(data)->push_back(entry);
    return MNL_CB_OK;
}

} // namespace

CIpHlpApi::CIpHlpApi() = default;
CIpHlpApi::~CIpHlpApi() = default;

int CIpHlpApi::OpenEchoSocket(bool& raw)
{
    raw = false;
    // Linux allows ICMP datagram sockets only to the groups in its ping_group_range setting, while
    // a raw socket needs a privilege; either may work where the other fails. The flag tells Ping
    // which layout the received data has.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) return fd;
    raw = true;
    return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
}

CIpHlpApi* CIpHlpApi::Instance()
{
    std::lock_guard<std::mutex> g(g_instanceLock);
    if (!g_instance) {
        bool raw;
        // The socket is opened only to learn whether echoes are possible and is closed at once;
        // Ping opens its own. A failure is not remembered, so a later call tries again.
        int fd = OpenEchoSocket(raw);
        if (fd < 0) return nullptr;
        ::close(fd);
        g_instance.reset(new CIpHlpApi());
    }
    // The pointer stays owned by g_instance and dangles after Release.
    return g_instance.get();
}

void CIpHlpApi::Release()
{
    std::lock_guard<std::mutex> g(g_instanceLock);
    g_instance.reset();
}

int CIpHlpApi::Ping(const char* address, int timeoutMs)
{
    bool raw = false;
    CUniqueFd s(OpenEchoSocket(raw));
    if (s.Get() < 0) return -1;

    int replies = 0;
    int status = 0, rttMs = 0, bytes = 0, ttl = 0;
    uint32_t from = 0;

    in_addr dest{};
    if (address && inet_pton(AF_INET, address, &dest) == 1) {
        static std::atomic<uint16_t> sequence{0};
        uint16_t seq = ++sequence;
        uint16_t id = uint16_t(::getpid());
        uint8_t packet[8 + kEchoDataSize] = {};
        packet[0] = ICMP_ECHO;
        packet[4] = uint8_t(id >> 8);
        packet[5] = uint8_t(id);
        packet[6] = uint8_t(seq >> 8);
        packet[7] = uint8_t(seq);
        std::memcpy(packet + 8, kEchoData, kEchoDataSize);
        uint16_t sum = Checksum(packet, sizeof packet);
        packet[2] = uint8_t(sum >> 8);
        packet[3] = uint8_t(sum);
        if (!raw) {
            int on = 1;
            setsockopt(s.Get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = dest;
        auto start = std::chrono::steady_clock::now();
        auto deadline = start + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
        if (::sendto(s.Get(), packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
            ssize_t(sizeof packet)) {
            while (!replies) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd p{s.Get(), POLLIN, 0};
                int pr = ::poll(&p, 1, int(left.count()));
                if (pr < 0 && errno == EINTR) continue;
                if (pr <= 0) break;
                uint8_t buf[1024];
                char control[64];
                sockaddr_in src{};
                iovec iov{buf, sizeof buf};
                msghdr msg{};
                msg.msg_name = &src;
                msg.msg_namelen = sizeof src;
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                ssize_t n = ::recvmsg(s.Get(), &msg, MSG_DONTWAIT);
                if (n <= 0) continue;
                const uint8_t* icmp = buf;
                size_t icmpLength = size_t(n);
                int gotTtl = 0;
                if (raw) {
                    size_t ihl = size_t(buf[0] & 0x0F) * 4;
                    if (ihl < 20 || icmpLength < ihl + 8) continue;
                    gotTtl = buf[8];
                    icmp = buf + ihl;
                    icmpLength -= ihl;
                } else {
                    if (icmpLength < 8) continue;
                    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int)))
                            std::memcpy(&gotTtl, CMSG_DATA(c), sizeof gotTtl);
                }
                if (icmp[0] != ICMP_ECHOREPLY) continue;
                if (uint16_t(icmp[6] << 8 | icmp[7]) != seq) continue;
                // A raw socket sees every echo reply of the system; the datagram socket's are ours.
                if (raw && uint16_t(icmp[4] << 8 | icmp[5]) != id) continue;
                replies = 1;
                status = 0;
                rttMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                   start).count());
                bytes = int(icmpLength - 8);
                ttl = gotTtl;
                from = src.sin_addr.s_addr;
            }
        }
    }

    if (replies) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&from);
        char text[20];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        LogLineF(kLogInfo, IDS_PING_REPLY, text, status, rttMs, bytes, ttl);
    } else {
        LogLine(kLogInfo, IDS_PING_TIMED_OUT);
    }
    return replies;
}

bool CIpHlpApi::ReadAddressTable(std::vector<LocalAddress>& table)
{
    table.clear();
    return NlDumpIpv4<ifaddrmsg>(RTM_GETADDR, &ifaddrmsg::ifa_family, AddrMessage, &table);
}

bool CIpHlpApi::ReadNeighbourTable(std::vector<NeighbourEntry>& table)
{
    table.clear();
    return NlDumpIpv4<ndmsg>(RTM_GETNEIGH, &ndmsg::ndm_family, NeighMessage, &table);
}

// Asks the kernel which route it would take to the address, then finds the matching local address
// in the address table. Both parameters are written only on success.
bool CIpHlpApi::GetBestInterfaceAddress(uint32_t& address, uint32_t& netmask)
{
    char buf[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_GETROUTE;
    nlh->nlmsg_flags = NLM_F_REQUEST;
    auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
    rtm->rtm_family = AF_INET;
    rtm->rtm_dst_len = 32;
    mnl_attr_put_u32(nlh, RTA_DST, address);
    RouteAnswer route;
    if (!NlTalk(nlh, RouteMessage, &route) || route.oif < 0) return false;

    std::vector<LocalAddress> table;
    if (!ReadAddressTable(table)) return false;
    // The route's own source address first; else the interface's first address.
    const LocalAddress* best = nullptr;
    // The same address may sit on several interfaces: the first match is kept, but one on the
    // route's interface replaces it and ends the search. With the address on interfaces 2 and 3
    // and the route through 3, the entry of 3 wins.
    if (route.hasPrefsrc)
        for (const auto& a : table)
            if (a.address == route.prefsrc && (a.ifIndex == route.oif || !best)) {
                best = &a;
                if (a.ifIndex == route.oif) break;
            }
    if (!best)
        for (const auto& a : table)
            if (a.ifIndex == route.oif) {
                best = &a;
                break;
            }
    if (!best) return false;
    address = best->address;
    netmask = best->netmask;
    return true;
}

bool CIpHlpApi::RemoveStaleArpEntry(uint32_t address, const uint8_t* mac, size_t macLength)
{
    std::vector<NeighbourEntry> table;
    if (!ReadNeighbourTable(table) || table.empty()) return false;
    const NeighbourEntry* entry = nullptr;
    for (const auto& e : table)
        if (e.address == address) {
            entry = &e;
            break;
        }
    if (!entry) return false;
    // The entry already has the expected hardware address and is not stale. Comparing the sizes
    // first keeps memcmp within both buffers.
    if (mac && entry->hwAddress.size() == macLength && std::memcmp(entry->hwAddress.data(), mac, macLength) == 0)
        return false;

    char buf[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_DELNEIGH;
    // Without NLM_F_ACK a successful deletion would bring no answer and NlTalk would wait for one.
    // The acknowledgement is handled inside libmnl, so the callback below has nothing to do.
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    auto* ndm = static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ndmsg)));
    ndm->ndm_family = AF_INET;
    // Neighbour entries belong to an interface, so the address alone does not identify one.
    ndm->ndm_ifindex = entry->ifIndex;
    mnl_attr_put_u32(nlh, NDA_DST, address);
    return NlTalk(nlh, [](const nlmsghdr*, void*) { return int(MNL_CB_OK); }, nullptr);
}

bool CIpHlpApi::RemoveStaleArpEntry(const char* address, const uint8_t* mac, size_t macLength)
{
    in_addr a{};
    if (!address || inet_pton(AF_INET, address, &a) != 1) return false;
    return RemoveStaleArpEntry(a.s_addr, mac, macLength);
}
