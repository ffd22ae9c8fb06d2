#pragma once
// Reads the records of an Intel-hex file (the 16-bit variant: types 0 to 3), one line at a time.
// The file is read in blocks: a character at a time through stdio cost most of the time of a load.
#include "base/UniqueFd.h"

#include <cstdint>
#include <cstdio>
#include <memory>

class CHexFileParser
{
public:
    static constexpr int kMaxData = 16;            // data bytes of one record
    static constexpr int kMaxRaw = kMaxData + 5;   // length, address (2), type, data, checksum
    static constexpr int kMaxLine = 59;            // characters of one line, its line end included

    // Why the last ReadRecord gave no record.
    enum EReadError {
        errNone = 0,
        errEnd,         // end of the file
        errSyntax,      // no ":", a character that is not a hexadecimal digit, an odd count, a cut line
        errChecksum,    // the bytes do not sum to 0 modulo 256
        errLength,      // the byte count does not match the record's length field
        errTooLong,     // more than kMaxData data bytes: not supported
        errRead,        // the file could not be read
    };

    CHexFileParser();
    virtual ~CHexFileParser();
    CHexFileParser(const CHexFileParser&) = delete;
    CHexFileParser& operator=(const CHexFileParser&) = delete;

    bool Open(const char* path);
    void Close();

    // The next record's data bytes (valid until the next call), with its length, address and type;
    // nullptr at the end of the file or on any error (GetLastError tells which).
    const uint8_t* ReadRecord(int& length, uint16_t& address, int& type);
    EReadError GetLastError() const { return m_error; }

private:
    // One line without its line end; false at the end of the file. cut = longer than the limit.
    bool ReadLine(char* line, int& used, bool& cut);
    // Refills the block; false at the end of the file or on a read error (m_readFailed).
    bool Refill();

    static constexpr size_t kBlock = 64 * 1024;
    std::unique_ptr<FILE, FileCloser> m_file;
    std::unique_ptr<char[]> m_block;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_readFailed = false;
    uint8_t m_raw[kMaxRaw] = {};
    int m_rawCount = 0;
    uint8_t m_data[kMaxData] = {};
    EReadError m_error = errNone;
};
