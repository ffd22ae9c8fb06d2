/*
 * Turns the hexadecimal archive key settings into zero-terminated keys. The Get and Build
 * functions without text arguments read the settings and pass them to the parsing forms, which do
 * all the checking, so a value can be tried before it is stored. On failure the output buffer is
 * all zeros.
 */
#include "archive/ArchiveKey.h"

#include "app/Settings.h"

#include <cstring>
#include <string>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 2*n hex digits, optional surrounding blanks already removed by the INI reader.
bool ParseHex(const char* text, unsigned char* out, size_t n)
{
    // The length must match exactly, so the loop below never reads past the text.
    if (!text || std::strlen(text) != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit is the high half: "4A" gives 4 * 16 + 10 = 74.
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

} // namespace

bool ParseArchiveKeyTable(const char* hexTable, char table[kArchiveKeyBuffer])
{
    unsigned char raw[kArchiveKeyLength];
    std::memset(table, 0, kArchiveKeyBuffer);
    if (!ParseHex(hexTable, raw, kArchiveKeyLength)) return false;
    // The result is used as zero-terminated text, which a zero byte would cut short.
    for (unsigned char b : raw)
        if (b == 0) return false;
    std::memcpy(table, raw, kArchiveKeyLength);
    return true;
}

bool BuildArchiveKeyFrom(const char* hexTable, const char* hexMask, char key[kArchiveKeyBuffer])
{
    unsigned char mask = 0;
    // key first receives the table itself and is then combined with the mask in place.
    if (!ParseArchiveKeyTable(hexTable, key) || !ParseHex(hexMask, &mask, 1)) {
        std::memset(key, 0, kArchiveKeyBuffer);
        return false;
    }
    for (size_t i = 0; i < kArchiveKeyLength; ++i) {
        key[i] = static_cast<char>(static_cast<unsigned char>(key[i]) ^ mask);
        // A table byte equal to the mask gives zero, which would end the password early; the whole
        // key is refused.
        if (key[i] == 0) {
            std::memset(key, 0, kArchiveKeyBuffer);
            return false;
        }
    }
    key[kArchiveKeyLength] = 0;
    return true;
}

bool GetArchiveKeyTable(char table[kArchiveKeyBuffer])
{
    const std::string hex = CSettings::Get("ArchiveKeyTable");
    return ParseArchiveKeyTable(hex.c_str(), table);
}

bool BuildArchiveKey(char key[kArchiveKeyBuffer])
{
    const std::string hex = CSettings::Get("ArchiveKeyTable");
    const std::string mask = CSettings::Get("ArchiveKeyMask");
    return BuildArchiveKeyFrom(hex.c_str(), mask.c_str(), key);
}
