/*
 * Byte-level helpers for the format: variable-length integers are written and measured, 32-bit
 * numbers go both ways in little-endian order, and names, checksums and file writes get one common
 * treatment.
 */
#include <cerrno>
#include <unistd.h>
#include "archive/rar5/Rar5Format.h"

#include "archive/FastCrc.h"

#include <cstring>

namespace rar5 {

// Writes the low seven bits first, with the top bit set on each byte but the last: 300 becomes AC
// 02, and 0 is one zero byte.
void PutVint(std::string& out, uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Must step exactly as PutVint does: 127 takes 1 byte, 128 takes 2.
size_t VintSize(uint64_t v)
{
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void SetU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

uint32_t Crc32(uint32_t crc, const void* data, size_t len)
{
    return fastcrc::Update(crc, data, len);
}

std::string FoldName(const std::string& s)
{
    std::string out(s);
    for (char& c : out) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool WriteAll(int fd, const void* buf, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure, since looping on it could spin without progress.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace rar5
