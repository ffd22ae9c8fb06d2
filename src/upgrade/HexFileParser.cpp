#include "upgrade/HexFileParser.h"

#include <cstring>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

CHexFileParser::CHexFileParser() = default;
CHexFileParser::~CHexFileParser() = default;

bool CHexFileParser::Open(const char* path)
{
    m_file.reset();
    m_error = errNone;
    if (!path) return false;
    m_file.reset(std::fopen(path, "rb"));
    return m_file != nullptr;
}

void CHexFileParser::Close()
{
    m_file.reset();
}

bool CHexFileParser::ReadLine(char* line, int& used, bool& cut)
{
    used = 0;
    cut = false;
    bool any = false;
    for (;;) {
        int c = std::fgetc(m_file.get());
        if (c == EOF) break;
        any = true;
        if (c == '\n') break;
        // Room for kMaxLine characters with the line end; the rest of a longer line is skipped.
        if (used < kMaxLine - 1)
            line[used++] = static_cast<char>(c);
        else
            cut = true;
    }
    while (used > 0 && line[used - 1] == '\r') --used;
    return any;
}

const uint8_t* CHexFileParser::ReadRecord(int& length, uint16_t& address, int& type)
{
    m_rawCount = 0;
    if (!m_file) { m_error = errRead; return nullptr; }

    char line[kMaxLine];
    int used = 0;
    bool cut = false;
    if (!ReadLine(line, used, cut)) {
        m_error = std::ferror(m_file.get()) ? errRead : errEnd;
        return nullptr;
    }
    if (used < 1 || line[0] != ':') { m_error = errSyntax; return nullptr; }

    // The length field first, so a record with too many data bytes is told apart from a cut line.
    if (used >= 3) {
        int hi = HexValue(line[1]), lo = HexValue(line[2]);
        if (hi >= 0 && lo >= 0 && hi * 16 + lo > kMaxData) { m_error = errTooLong; return nullptr; }
    }
    if (cut || (used - 1) % 2 != 0) { m_error = errSyntax; return nullptr; }
    int pairs = (used - 1) / 2;
    if (pairs > kMaxRaw) { m_error = errTooLong; return nullptr; }

    unsigned sum = 0;
    for (int i = 0; i < pairs; ++i) {
        int hi = HexValue(line[1 + 2 * i]), lo = HexValue(line[2 + 2 * i]);
        if (hi < 0 || lo < 0) { m_error = errSyntax; return nullptr; }
        m_raw[i] = static_cast<uint8_t>(hi * 16 + lo);
        sum += m_raw[i];
    }
    m_rawCount = pairs;
    if (pairs < 5 || pairs != m_raw[0] + 5) { m_error = errLength; return nullptr; }
    if ((sum & 0xFF) != 0) { m_error = errChecksum; return nullptr; }

    length = m_raw[0];
    address = static_cast<uint16_t>(m_raw[1] * 256 + m_raw[2]);
    type = m_raw[3];
    std::memcpy(m_data, m_raw + 4, static_cast<size_t>(length));
    m_error = errNone;
    return m_data;
}
