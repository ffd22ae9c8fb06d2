/*
 * Takes an Intel-hex file apart, one record per ReadRecord call. Refill loads a block, ReadLine
 * cuts the next line out of it, and ReadRecord turns the digit pairs into bytes and checks them
 * before it sets its results. Open has to come first. A faulty line is used up like a good one, so
 * the next call goes on with the line after it.
 */
#include "upgrade/HexFileParser.h"

#include <cstring>
#include <new>

namespace {

// -1 for a character that is not a hexadecimal digit.
struct HexDigits
{
    int8_t value[256];
    constexpr HexDigits() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                  : -1);
    }
};
constexpr HexDigits kHexDigits;

int HexValue(char c)
{
    // Without the cast a character above 0x7F would index before the table where char is signed.
    return kHexDigits.value[static_cast<unsigned char>(c)];
}

} // namespace

CHexFileParser::CHexFileParser() = default;
CHexFileParser::~CHexFileParser() = default;

bool CHexFileParser::Open(const char* path)
{
    m_file.reset();
    m_error = errNone;
    if (!path) return false;
    m_pos = m_end = 0;
    m_readFailed = false;
    m_file.reset(std::fopen(path, "rb"));
    // The block is kept over later opens; when there is no memory for it, the file is closed again
    // and Open fails.
    if (m_file && !m_block) m_block.reset(new (std::nothrow) char[kBlock]);
    if (!m_block) m_file.reset();
    return m_file != nullptr;
}

void CHexFileParser::Close()
{
    m_file.reset();
    m_pos = m_end = 0;
}

bool CHexFileParser::Refill()
{
    m_pos = m_end = 0;
    if (!m_file || m_readFailed) return false;
    m_end = std::fread(m_block.get(), 1, kBlock, m_file.get());
    // fread gives 0 at the end of the file as well as on an error; the flag lets ReadRecord tell
    // errRead from errEnd.
    if (m_end == 0 && std::ferror(m_file.get())) m_readFailed = true;
    return m_end > 0;
}

bool CHexFileParser::ReadLine(char* line, int& used, bool& cut)
{
    used = 0;
    cut = false;
    bool any = false;
    for (;;) {
        // A line may run across blocks, so reading goes on until its line end. A last line without
        // one is still handed out, as any is set by then.
        if (m_pos == m_end && !Refill()) break;
        any = true;
        const char* from = m_block.get() + m_pos;
        size_t avail = m_end - m_pos;
        const char* nl = static_cast<const char*>(std::memchr(from, '\n', avail));
        size_t take = nl ? size_t(nl - from) : avail;
        // Room for kMaxLine characters with the line end; the rest of a longer line is skipped.
        size_t room = size_t(kMaxLine - 1 - used);
        size_t copy = take < room ? take : room;
        std::memcpy(line + used, from, copy);
        used += int(copy);
        if (take > copy) cut = true;
        m_pos += take;
        if (nl) {
            ++m_pos;
            break;
        }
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
        m_error = m_readFailed ? errRead : errEnd;
        return nullptr;
    }
    if (used < 1 || line[0] != ':') { m_error = errSyntax; return nullptr; }

    // The length field first, so a record with too many data bytes is told apart from a cut line.
    if (used >= 3) {
        int hi = HexValue(line[1]), lo = HexValue(line[2]);
        // ":11" announces 17 bytes and is refused here, whatever follows.
        if (hi >= 0 && lo >= 0 && hi * 16 + lo > kMaxData) { m_error = errTooLong; return nullptr; }
    }
    if (cut || (used - 1) % 2 != 0) { m_error = errSyntax; return nullptr; }
    int pairs = (used - 1) / 2;
    // 57 characters hold 28 pairs but m_raw has room for 21: without this test the loop below
    // would write past its end.
    if (pairs > kMaxRaw) { m_error = errTooLong; return nullptr; }

    unsigned sum = 0;
    for (int i = 0; i < pairs; ++i) {
        int hi = HexValue(line[1 + 2 * i]), lo = HexValue(line[2 + 2 * i]);
        if (hi < 0 || lo < 0) { m_error = errSyntax; return nullptr; }
        m_raw[i] = static_cast<uint8_t>(hi * 16 + lo);
        sum += m_raw[i];
    }
    m_rawCount = pairs;
    // The length byte counts data bytes alone: 16 of them need 21 pairs, none needs 5.
    if (pairs < 5 || pairs != m_raw[0] + 5) { m_error = errLength; return nullptr; }
    if ((sum & 0xFF) != 0) { m_error = errChecksum; return nullptr; }

    length = m_raw[0];
    address = static_cast<uint16_t>(m_raw[1] * 256 + m_raw[2]);
    type = m_raw[3];
    std::memcpy(m_data, m_raw + 4, static_cast<size_t>(length));
    m_error = errNone;
    return m_data;
}
