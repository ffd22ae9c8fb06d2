/*
 * Walks the text of an Intel-hex image line by line and stops at the first thing wrong, naming its
 * line in why. A line is trimmed, turned into bytes, checked for length and checksum, and then
 * judged by its record type. Once the end record has been seen, only blank lines may follow. The
 * summary is filled on the way, so after a failure it holds the counts up to that point.
 */
#include "ImageCheck.h"

#include <cstdio>
#include <vector>

namespace chiptool {

namespace {

// Value of one hexadecimal digit in either case, or -1, which no digit can give.
int Nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string At(size_t line, const char* what)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "line %zu: %s", line, what);
    return buf;
}

} // namespace

bool CheckImage(const std::string& text, SImageSummary& summary, std::string& why)
{
    summary = {};
    bool ended = false;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        // A last line without a line break still counts; pos then moves past the end and the loop
        // stops.
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (ended) {
            if (!line.empty()) {
                why = At(lineNo, "text after the end record");
                return false;
            }
            continue;
        }
        if (line.empty()) continue;
        if (line[0] != ':') {
            why = At(lineNo, "not a record");
            return false;
        }
        // Eleven characters are the colon and the five bytes a record has at least: length, two of
        // address, type, checksum. This guarantees that bytes[0] and bytes[3] exist below.
        if ((line.size() - 1) % 2 != 0 || line.size() < 11) {
            why = At(lineNo, "bad record length");
            return false;
        }
        std::vector<unsigned> bytes;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            int hi = Nibble(line[i]), lo = Nibble(line[i + 1]);
            if (hi < 0 || lo < 0) {
                why = At(lineNo, "not hexadecimal");
                return false;
            }
            bytes.push_back(static_cast<unsigned>(hi * 16 + lo));
        }
        // The length byte counts the data alone. With 16 data bytes a record has 16 + 5 = 21
        // bytes, or 43 characters with the colon.
        if (bytes.size() != bytes[0] + 5u) {
            why = At(lineNo, "length field does not match the data");
            return false;
        }
        // The checksum byte is chosen to bring the sum of the record to 0 modulo 256. For
        // ":00000001FF" it is 0x01 + 0xFF = 0x100, whose low byte is 0.
        unsigned sum = 0;
        for (unsigned b : bytes) sum += b;
        if ((sum & 0xFF) != 0) {
            why = At(lineNo, "checksum error");
            return false;
        }
        unsigned len = bytes[0], type = bytes[3];
        switch (type) {
        case 0:
            summary.dataBytes += len;
            break;
        case 1:
            if (len != 0) {
                why = At(lineNo, "end record with data");
                return false;
            }
            ended = true;
            break;
        case 2:
            if (len != 2) {
                why = At(lineNo, "bad segment record");
                return false;
            }
            break;
        case 3:
            if (len != 4) {
                why = At(lineNo, "bad start record");
                return false;
            }
            break;
        default:
            why = At(lineNo, "record type not supported by the chip");
            return false;
        }
        // Counts the end record as well, but not blank lines, which lineNo does include.
        ++summary.records;
    }
    if (!ended) {
        why = "no end record";
        return false;
    }
    // A file with nothing but an end record is well formed, yet has nothing to program.
    if (summary.dataBytes == 0) {
        why = "no data";
        return false;
    }
    return true;
}

} // namespace chiptool
