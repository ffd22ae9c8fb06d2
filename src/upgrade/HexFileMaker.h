#pragma once
// Writes Intel-hex records (16 data bytes at most per record).
#include "base/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

class CHexFileMaker
{
public:
    static constexpr int kRecordData = 16;
    static constexpr size_t kWriteBuffer = 64 * 1024;

    CHexFileMaker();
    virtual ~CHexFileMaker();
    CHexFileMaker(const CHexFileMaker&) = delete;
    CHexFileMaker& operator=(const CHexFileMaker&) = delete;

    // Creates or truncates the file.
    bool Open(const char* path);
    // Flushes and closes; false when anything written did not reach the file.
    bool Close();

    // A data block (type 0) as records of 16 bytes at address, address + 16, ... (16-bit, wrapping)
    // and one record with the rest; any other block as one record.
    bool WriteData(const uint8_t* bytes, int size, uint32_t type, uint16_t address);
    // One record; false when size is above 16 or the write fails.
    bool WriteRecord(const uint8_t* bytes, int size, uint32_t type, uint16_t address);

private:
    std::unique_ptr<FILE, FileCloser> m_file;
};
