// What a loaded configuration file must hold before any of it is written: the first value no
// converter can take is named, and every value a converter can take passes (the check must not
// refuse a good file either).
#include "rv05/RvConfigCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Addresses as the record keeps them: first octet in the lowest byte.
constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a | b << 8 | c << 16 | d << 24; }

// The record that the cases below start from. It has to pass with the network values checked too:
// if one value here were refused, cases meant to fail on a later value would get this one named
// instead.
CRv05FoundInfo Good()
{
    CRv05FoundInfo r;
    r.m_ipMode = 0;
    r.m_ipValue = Ip(192, 168, 1, 20);
    r.m_netmaskValue = Ip(255, 255, 255, 0);
    // The /31 and loopback cases move the address to another network, leave this gateway as it is
    // and still pass, so the check must not demand a gateway inside the address's network.
    r.m_gatewayValue = Ip(192, 168, 1, 1);
    // The order is baud rate, parity code, data bits, stop bits, flow control.
    r.m_port1 = {9600, 0, 8, 1, 0};
    r.m_port2 = {115200, 24, 7, 2, 3};
    // The block's first two bytes are its version, major then minor, here 1.2. Below, 1.0 passes
    // too, while 1.3 and 2.0 are refused.
    r.m_userConfig[0] = 1;
    r.m_userConfig[1] = 2;
    // The 15 signature characters fill bytes 2 to 16, without a terminating zero. The "no
    // signature" case overwrites byte 5, the "n".
    std::memcpy(r.m_userConfig + 2, "Varnok-RV05Conf", 15);
    return r;
}

// Two cases hold two bad values each and so fix the order of the check: IP mode 99 is named before
// netmask 0, and port 1's flow control 9 before block version 7.
TEST(Rv05ConfigCheck, NamesTheFirstValueNoConverterTakes)
{
    struct Case
    {
        const char* name;
        std::function<void(CRv05FoundInfo&)> edit;
        // Whether the network values are checked as well. When false, IP mode 99 and netmask 0
        // pass, but bad port and block values are still named.
        bool network;
        const char* named;  // empty: the file passes
    } cases[] = {
        {"a good file", [](CRv05FoundInfo&) {}, true, ""},
        {"IP mode 3, DHCP and BOOTP", [](CRv05FoundInfo& r) { r.m_ipMode = 3; }, true, ""},
        {"no gateway", [](CRv05FoundInfo& r) { r.m_gatewayValue = 0; }, true, ""},
        {"a /31", [](CRv05FoundInfo& r) { r.m_netmaskValue = Ip(255, 255, 255, 254); r.m_ipValue = Ip(10, 0, 0, 0); }, true, ""},
        {"loopback, as the simulated converters", [](CRv05FoundInfo& r) { r.m_ipValue = Ip(127, 0, 0, 9); r.m_netmaskValue = Ip(255, 0, 0, 0); }, true, ""},
        {"every listed rate and code", [](CRv05FoundInfo& r) { r.m_port1 = {230400, 56, 5, 2, 3}; r.m_port2 = {50, 40, 6, 1, 1}; }, false, ""},
        {"2400 itself", [](CRv05FoundInfo& r) { r.m_port1.baudRate = 2400; }, false, ""},
        {"block version 1.0", [](CRv05FoundInfo& r) { r.m_userConfig[1] = 0; }, false, ""},
        {"bad network values without --network", [](CRv05FoundInfo& r) { r.m_ipMode = 99; r.m_netmaskValue = 0; }, false, ""},
        {"IP mode 99", [](CRv05FoundInfo& r) { r.m_ipMode = 99; r.m_netmaskValue = 0; }, true, "IP mode 99"},
        {"IP mode -1", [](CRv05FoundInfo& r) { r.m_ipMode = -1; }, true, "IP mode -1"},
        {"netmask 0", [](CRv05FoundInfo& r) { r.m_netmaskValue = 0; }, true, "netmask 0.0.0.0"},
        {"netmask with a hole", [](CRv05FoundInfo& r) { r.m_netmaskValue = Ip(255, 0, 255, 0); }, true, "netmask 255.0.255.0"},
        {"address 0.0.0.0", [](CRv05FoundInfo& r) { r.m_ipValue = 0; }, true, "IP address 0.0.0.0"},
        {"multicast address", [](CRv05FoundInfo& r) { r.m_ipValue = Ip(224, 0, 0, 5); }, true, "IP address 224.0.0.5"},
        {"the network's broadcast", [](CRv05FoundInfo& r) { r.m_ipValue = Ip(192, 168, 1, 255); }, true, "IP address 192.168.1.255"},
        {"the network itself", [](CRv05FoundInfo& r) { r.m_ipValue = Ip(192, 168, 1, 0); }, true, "IP address 192.168.1.0"},
        {"gateway 255.255.255.255", [](CRv05FoundInfo& r) { r.m_gatewayValue = 0xFFFFFFFF; }, true, "gateway 255.255.255.255"},
        {"baud rate outside the table", [](CRv05FoundInfo& r) { r.m_port1.baudRate = 12345; }, false, "port 1 baud rate 12345"},
        {"the mark of a value not to write", [](CRv05FoundInfo& r) { r.m_port2.baudRate = 0xFFFFFFFF; }, false, "port 2 baud rate 4294967295"},
        {"parity 16", [](CRv05FoundInfo& r) { r.m_port1.parity = 16; }, false, "port 1 parity 16"},
        {"3 data bits", [](CRv05FoundInfo& r) { r.m_port2.dataBits = 3; }, false, "port 2 data bits 3"},
        {"9 data bits", [](CRv05FoundInfo& r) { r.m_port1.dataBits = 9; }, false, "port 1 data bits 9"},
        {"0 stop bits", [](CRv05FoundInfo& r) { r.m_port1.stopBits = 0; }, false, "port 1 stop bits 0"},
        {"flow 4", [](CRv05FoundInfo& r) { r.m_port2.flow = 4; }, false, "port 2 flow control 4"},
        {"block version 1.3", [](CRv05FoundInfo& r) { r.m_userConfig[1] = 3; }, false, "configuration block version 1.3"},
        {"block version 2.0", [](CRv05FoundInfo& r) { r.m_userConfig[0] = 2; r.m_userConfig[1] = 0; }, false, "configuration block version 2.0"},
        {"no signature", [](CRv05FoundInfo& r) { r.m_userConfig[5] = 'x'; }, false, "configuration block signature"},
        {"ports before the block", [](CRv05FoundInfo& r) { r.m_port1.flow = 9; r.m_userConfig[0] = 7; }, false, "port 1 flow control 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so that one edit cannot carry over into the next.
        CRv05FoundInfo r = Good();
        c.edit(r);
        // The text must match with its number: a baud rate of 0xFFFFFFFF reads 4294967295, not -1,
        // while IP mode -1 keeps its sign.
        EXPECT_EQ(FirstBadConfigValue(r, c.network), c.named);
    }
}

} // namespace
