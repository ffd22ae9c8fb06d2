/*
 * Reads header fields from memory, moving p and left together on success. A failed read clears ok
 * and no later read sets it again, so one check covers a whole group.
 */
#include "archive/rar5/Rar5Cursor.h"

#include <cstring>

#include "archive/rar5/Rar5Format.h"

using rar5::GetU32;

uint64_t CRar5Cursor::Vint()
{
    uint64_t v = 0;
    // At most 10 bytes carry the 64 bits; a longer run is damage.
    for (int shift = 0; shift < 70; shift += 7) {
        if (left == 0) {
            ok = false;
            return 0;
        }
        const uint8_t b = *p++;
        --left;
        // Nine bytes hold 63 bits, so the tenth may add only bit 0; its other payload bits would
        // be shifted out.
        if (shift == 63 && (b & 0x7E) != 0) {
            ok = false;
            return 0;
        }
        v |= uint64_t(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return v;
    }
    ok = false;
    return 0;
}

uint32_t CRar5Cursor::U32()
{
    if (left < 4) {
        ok = false;
        left = 0;
        return 0;
    }
    const uint32_t v = GetU32(p);
    p += 4;
    left -= 4;
    return v;
}

uint8_t CRar5Cursor::Byte()
{
    if (left < 1) {
        ok = false;
        return 0;
    }
    --left;
    return *p++;
}

void CRar5Cursor::Bytes(void* dst, size_t n)
{
    if (left < n) {
        ok = false;
        left = 0;
        std::memset(dst, 0, n);
        return;
    }
    std::memcpy(dst, p, n);
    p += n;
    left -= n;
}

void CRar5Cursor::Skip(uint64_t n)
{
    // Compared before the cast, so a huge n cannot be cut down to a small one.
    if (left < n) {
        ok = false;
        left = 0;
        return;
    }
    p += n;
    left -= static_cast<size_t>(n);
}

