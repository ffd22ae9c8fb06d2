/*
 * Turns byte blocks into Intel-hex text lines in a file. WriteData cuts a long data block into
 * pieces and hands them to WriteRecord, which formats a whole line in memory and writes it at
 * once. Open has to succeed first, and Close gives the final verdict, since buffered text may fail
 * only on its way out.
 */
#include "upgrade/HexFileMaker.h"

CHexFileMaker::CHexFileMaker() = default;
CHexFileMaker::~CHexFileMaker() = default;

bool CHexFileMaker::Open(const char* path)
{
    m_file.reset();
    if (!path) return false;
    m_file.reset(std::fopen(path, "wb"));
    // Whole blocks to the file instead of stdio's small default buffer.
    if (m_file) std::setvbuf(m_file.get(), nullptr, _IOFBF, kWriteBuffer);
    return m_file != nullptr;
}

bool CHexFileMaker::Close()
{
    if (!m_file) return false;
    bool ok = std::ferror(m_file.get()) == 0;
    // The close stands left of the && so that it runs even after an earlier write error.
    ok = (std::fclose(m_file.release()) == 0) && ok;
    return ok;
}

bool CHexFileMaker::WriteData(const uint8_t* bytes, int size, uint32_t type, uint16_t address)
{
    if (size < 0 || (size > 0 && !bytes)) return false;
    // An empty data block also goes this way and gives one record without data.
    if (type != 0 || size <= kRecordData) return WriteRecord(bytes, size, type, address);
    int done = 0;
    while (done < size) {
        // 40 bytes at 0x0100 become records of 16, 16 and 8 bytes at 0x0100, 0x0110 and 0x0120.
        int n = size - done < kRecordData ? size - done : kRecordData;
        if (!WriteRecord(bytes + done, n, type, static_cast<uint16_t>(address + done))) return false;
        done += n;
    }
    return true;
}

bool CHexFileMaker::WriteRecord(const uint8_t* bytes, int size, uint32_t type, uint16_t address)
{
    if (!m_file || size < 0 || size > kRecordData || type > 0xFF || (size > 0 && !bytes)) return false;
    uint8_t rec[kRecordData + 4];
    rec[0] = static_cast<uint8_t>(size);
    rec[1] = static_cast<uint8_t>(address >> 8);
    rec[2] = static_cast<uint8_t>(address & 0xFF);
    rec[3] = static_cast<uint8_t>(type);
    for (int i = 0; i < size; ++i) rec[4 + i] = bytes[i];

    char line[1 + 2 * (kRecordData + 5) + 2];
    char* p = line;
    *p++ = ':';
    static const char kHex[] = "0123456789ABCDEF";
    unsigned sum = 0;
    for (int i = 0; i < size + 4; ++i) {
        sum += rec[i];
        *p++ = kHex[rec[i] >> 4];
        *p++ = kHex[rec[i] & 0x0F];
    }
    // The negated sum makes all bytes of the record add up to 0 modulo 256: a sum of 0x1E3 leaves
    // 0xE3 and gives 0x1D.
    uint8_t check = static_cast<uint8_t>(-static_cast<int>(sum & 0xFF));
    *p++ = kHex[check >> 4];
    *p++ = kHex[check & 0x0F];
    *p++ = '\n';
    size_t len = static_cast<size_t>(p - line);
    return std::fwrite(line, 1, len, m_file.get()) == len;
}
