#pragma once
// One enumeration of the converters: the search sent at every tick, the answers taken as they come
// (each converter once, by its MAC), and the end by time-out, by quiet, by the callback or by the
// 257th converter.
#include "rv05/neci/Neci.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_set>
#include <vector>

class CNeciSearch
{
public:
    static constexpr int kTickMs = 500;
    // Ticks in a row without a new converter that end a search that found some.
    static constexpr int kQuietTicks = 2;

    // address in network byte order. Answers 1, -4 when the callback stopped it, -10 when more than
    // 256 converters answered, -3 when the search could not be sent.
    int Run(uint32_t address, int port, int timeoutMs, DscSearchProc proc);
    // A search of listed addresses (network byte order), for converters behind a router: one search
    // request to each, at most perSecond a second, answers taken only from the listed addresses, and
    // tailMs after the last request for the last answers. The callback is called at every tick.
    // Answers as Run; -5 for an empty list or a rate out of 1 to kMaxRate.
    int RunList(const std::vector<uint32_t>& addresses, int port, int perSecond, int tailMs, DscSearchProc proc);
    static constexpr int kMaxRate = 5000;

    // Checks one datagram from fromAddress (network byte order) against the search of seq: true
    // with the device entry when it is a converter's answer whose entry names that address.
    static bool TakeAnswer(const uint8_t* data, size_t size, uint32_t fromAddress, uint32_t seq,
                           uint8_t entry[DSC_ENTRY_SIZE]);

private:
    // One datagram taken off the socket: true when it is a new converter's answer (entry set).
    bool TakeNew(const uint8_t* data, size_t size, uint32_t from, uint32_t seq, uint8_t entry[DSC_ENTRY_SIZE]);

    std::set<std::vector<uint8_t>> m_seen;  // MACs
};
