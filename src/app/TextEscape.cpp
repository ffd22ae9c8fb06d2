/*
 * Copies text byte by byte, turning each control byte into four visible characters.
 */
#include "app/TextEscape.h"

#include <cstdio>

std::string EscapeControlChars(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Compared unsigned, so UTF-8 bytes from 0x80 up are not taken for control characters.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    }
    return out;
}
