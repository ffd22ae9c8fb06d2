/*
 * Computes the block check values: the CRC goes byte by byte through a table built at compile
 * time, the sum wraps modulo 256.
 */
#include "links/pcomm/XmodemCrc.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> MakeTable()
{
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i << 8);
        for (int b = 0; b < 8; ++b) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        t[size_t(i)] = c;
    }
    return t;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

} // namespace

uint16_t XmodemCrc16(const uint8_t* data, size_t length)
{
    uint16_t crc = 0;
    // The outgoing high byte, mixed with the data byte, picks the table entry that stands for
    // eight shift steps.
    for (size_t i = 0; i < length; ++i) crc = uint16_t((crc << 8) ^ kTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint8_t XmodemSum8(const uint8_t* data, size_t length)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = uint8_t(sum + data[i]);
    return sum;
}
