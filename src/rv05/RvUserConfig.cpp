/*
 * Converts between typed values and the raw bytes of a configuration block, holding no state.
 * Multi-byte fields are put together a byte at a time, low byte first, so neither alignment nor
 * the host's byte order matters. Compose joins the separately edited regions into one full block.
 */
#include "rv05/RvUserConfig.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

uint16_t CRvUserConfig::Get16(const uint8_t* p, size_t offset)
{
    return uint16_t(p[offset] | p[offset + 1] << 8);
}

uint32_t CRvUserConfig::Get32(const uint8_t* p, size_t offset)
{
    // The casts come before the shifts because a byte of 0x80 or more, shifted by 24, would not
    // fit a signed int.
    return uint32_t(p[offset]) | uint32_t(p[offset + 1]) << 8 | uint32_t(p[offset + 2]) << 16 |
           uint32_t(p[offset + 3]) << 24;
}

void CRvUserConfig::Set16(uint8_t* p, size_t offset, uint16_t value)
{
    p[offset] = uint8_t(value);
    p[offset + 1] = uint8_t(value >> 8);
}

void CRvUserConfig::Set32(uint8_t* p, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) p[offset + i] = uint8_t(value >> (8 * i));
}

bool CRvUserConfig::IsKnownVersion(const uint8_t* block)
{
    // Major and minor are checked apart: 1.2 passes, 1.3 does not.
    return block[kVersionMajor] < kKnownMajorEnd && block[kVersionMinor] < kKnownMinorEnd;
}

int CRvUserConfig::VersionNumber(const uint8_t* block)
{
    return block[kVersionMajor] * 256 + block[kVersionMinor];
}

std::string CRvUserConfig::VersionText(const uint8_t* block)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d.%02d", block[kVersionMajor], block[kVersionMinor]);
    return text;
}

int CRvUserConfig::SeverityEntry(uint8_t code)
{
    switch (code) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 0x20: return 3;
    default: return -1;
    }
}

uint8_t CRvUserConfig::SeverityCode(int entry)
{
    static const uint8_t codes[] = {1, 2, 4, 0x20};
    // A bad entry gives 0, which SeverityEntry turns back into -1.
    return entry >= 0 && entry < 4 ? codes[entry] : 0;
}

std::string CRvUserConfig::DiName(const uint8_t* di, int input)
{
    const char* p = reinterpret_cast<const char*>(di + kDiNames + size_t(input) * kDiNameSize);
    size_t n = 0;
    while (n < kDiNameSize - 1 && p[n]) ++n;
    return std::string(p, n);
}

void CRvUserConfig::SetDiName(uint8_t* di, int input, const std::string& name)
{
    uint8_t* p = di + kDiNames + size_t(input) * kDiNameSize;
    std::memset(p, 0, kDiNameSize);
    std::memcpy(p, name.data(), std::min(name.size(), kDiNameSize - 1));
}

void CRvUserConfig::Compose(uint8_t* out, const uint8_t* saved, const uint8_t* server, uint32_t packetTimeout,
                            uint32_t charTimeout, const uint8_t* events, const uint8_t* di, const uint8_t* filter)
{
    std::memcpy(out, saved, kServerData);
    std::memcpy(out + kServerData, server, kServerDataSize);
    // The timeouts lie at 20 and 24, inside the server region of 18 to 45, so they must be written
    // after that copy or it would overwrite them.
    Set32(out, kPacketTimeout, packetTimeout);
    Set32(out, kCharTimeout, charTimeout);
    std::memcpy(out + kEventData, events, kEventDataSize);
    std::memcpy(out + kDiBlock, di, kDiSize);
    std::memcpy(out + kFilterData, filter, kFilterDataSize);
}
