#include "rv05/RvConfigCheck.h"

#include "rv05/NEUpgTools.h"

#include <cstdio>
#include <cstring>

namespace {

// IP modes: static, DHCP, BOOTP, DHCP and BOOTP.
constexpr int kLastIpMode = 3;
constexpr uint8_t kParities[] = {0, 8, 24, 40, 56};
constexpr uint8_t kLastFlow = 3;
// Known block versions: major below 2, minor below 3.
constexpr uint8_t kMajorLimit = 2, kMinorLimit = 3;
constexpr char kSignature[] = "Varnok-RV05Conf";

uint32_t HostOrder(uint32_t v)
{
    return (v & 0xFF) << 24 | ((v >> 8) & 0xFF) << 16 | ((v >> 16) & 0xFF) << 8 | (v >> 24);
}

std::string Named(const char* field, unsigned value) { return std::string(field) + " " + std::to_string(value); }

std::string Address(const char* field, uint32_t value)
{
    char text[20];
    CRv05FoundInfo::FormatAddress(value, text, sizeof text);
    return std::string(field) + " " + text;
}

// An address a converter can have: not in 0.0.0.0/8, not multicast or above.
bool IsHostAddress(uint32_t host) { return (host >> 24) != 0 && (host >> 24) < 224; }

std::string CheckNetwork(const CRv05FoundInfo& r)
{
    if (r.m_ipMode < 0 || r.m_ipMode > kLastIpMode) return "IP mode " + std::to_string(r.m_ipMode);
    const uint32_t ip = HostOrder(r.m_ipValue), mask = HostOrder(r.m_netmaskValue), gw = HostOrder(r.m_gatewayValue);
    // A netmask is ones then zeros, and not all zeros.
    if (mask == 0 || (~mask & (~mask + 1)) != 0) return Address("netmask", r.m_netmaskValue);
    if (!IsHostAddress(ip)) return Address("IP address", r.m_ipValue);
    // Below a /31 the network's first and last addresses are no host's.
    if (~mask > 1 && ((ip & ~mask) == 0 || (ip & ~mask) == ~mask)) return Address("IP address", r.m_ipValue);
    if (gw != 0 && !IsHostAddress(gw)) return Address("gateway", r.m_gatewayValue);
    return {};
}

std::string CheckPort(int n, const tagRVPORTSETTINGS& p)
{
    char field[32];
    auto name = [&](const char* what) {
        std::snprintf(field, sizeof field, "port %d %s", n, what);
        return field;
    };
    // The converter's own list, not its fallback: an unlisted rate would become 2400 unasked.
    constexpr uint32_t kFallbackRate = 2400;
    const bool listed = CNEUpgTools::BaudIndex(kFallbackRate) != CNEUpgTools::BaudIndex(p.baudRate) ||
                        p.baudRate == kFallbackRate;
    if (!listed) return Named(name("baud rate"), p.baudRate);
    bool parity = false;
    for (uint8_t v : kParities) parity = parity || p.parity == v;
    if (!parity) return Named(name("parity"), p.parity);
    if (p.dataBits < 5 || p.dataBits > 8) return Named(name("data bits"), p.dataBits);
    if (p.stopBits != 1 && p.stopBits != 2) return Named(name("stop bits"), p.stopBits);
    if (p.flow > kLastFlow) return Named(name("flow control"), p.flow);
    return {};
}

} // namespace

std::string FirstBadConfigValue(const CRv05FoundInfo& r, bool network)
{
    if (network) {
        std::string bad = CheckNetwork(r);
        if (!bad.empty()) return bad;
    }
    for (int port = 1; port <= 2; ++port) {
        std::string bad = CheckPort(port, *r.GetPortSettings(port));
        if (!bad.empty()) return bad;
    }
    const uint8_t* block = r.m_userConfig;
    if (block[0] >= kMajorLimit || block[1] >= kMinorLimit)
        return "configuration block version " + std::to_string(block[0]) + "." + std::to_string(block[1]);
    if (std::memcmp(block + 2, kSignature, sizeof kSignature - 1) != 0) return "configuration block signature";
    return {};
}
