#pragma once
// One enumeration of the converters: the search sent at every tick, the answers taken as they come
// (each converter once, by its MAC), and the end by time-out, by quiet, by the callback or by the
// 257th converter.
#include "rv05/neci/Neci.h"

#include <cstddef>
#include <cstdint>
#include <set>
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

    // Checks one datagram from fromAddress (network byte order) against the search of seq: true
    // with the device entry when it is a converter's answer whose entry names that address.
    static bool TakeAnswer(const uint8_t* data, size_t size, uint32_t fromAddress, uint32_t seq,
                           uint8_t entry[DSC_ENTRY_SIZE]);

private:
    std::set<std::vector<uint8_t>> m_seen;  // MACs
};
