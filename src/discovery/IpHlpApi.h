#pragma once
// The system's network services the program needs: an ICMP echo with a log line, the local
// interface that is the best route to an address, and the removal of a stale ARP cache entry.
// One instance serves the program; without an ICMP echo socket there is none and users skip the step.
#include <cstddef>
#include <cstdint>
#include <vector>

class CIpHlpApi
{
public:
    static constexpr int kDefaultPingTimeout = 3000;  // ms
    static constexpr int kEchoDataSize = 16;

    virtual ~CIpHlpApi();
    CIpHlpApi(const CIpHlpApi&) = delete;
    CIpHlpApi& operator=(const CIpHlpApi&) = delete;

    // The instance, created on the first call; none when no echo socket can be opened.
    static CIpHlpApi* Instance();
    // Deletes the instance; the next Instance looks again.
    static void Release();

    // Number of echo replies (0 or 1) within timeoutMs; -1 when no echo socket could be opened.
    // Logs the outcome. The time-out belongs to the call: the one instance serves several threads.
    int Ping(const char* address, int timeoutMs = kDefaultPingTimeout);
    // Address in network byte order in, the best interface's own address and netmask out.
    bool GetBestInterfaceAddress(uint32_t& address, uint32_t& netmask);
    // Deletes the ARP entry of the address (network byte order) unless its hardware address is the
    // given MAC; with no MAC any entry goes. True when an entry was deleted.
    bool RemoveStaleArpEntry(uint32_t address, const uint8_t* mac, size_t macLength);
    bool RemoveStaleArpEntry(const char* address, const uint8_t* mac, size_t macLength);

    struct NeighbourEntry
    {
        int ifIndex;
        uint32_t address;  // network byte order
        std::vector<uint8_t> hwAddress;
    };
    struct LocalAddress
    {
        int ifIndex;
        uint32_t address;  // network byte order
        uint32_t netmask;
    };
    // The system's tables (false when they could not be read).
    static bool ReadNeighbourTable(std::vector<NeighbourEntry>& table);
    static bool ReadAddressTable(std::vector<LocalAddress>& table);

private:
    CIpHlpApi();
    // An ICMP datagram socket, else a raw one; -1 when neither may be opened.
    static int OpenEchoSocket(bool& raw);
};
