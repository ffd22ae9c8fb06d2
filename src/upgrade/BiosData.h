#pragma once
// An Intel-hex BIOS image held in memory as blocks in file order, so that bytes can be changed in
// place and the image written out again.
#include "upgrade/DataBlock.h"

#include <cstdint>
#include <memory>
#include <vector>

class CBiosData
{
public:
    enum EStatus {
        statusReady = 0,
        statusNotOpened = 1,
        statusStore = 2,    // a block could not be stored (also a run of more than 64 KiB)
        statusRead = 3,     // a line that is not a valid record, or no end record
        statusFormat = 4,   // a record type other than 0 to 3, a wrong length for types 1 to 3,
                            // or more than 16 data bytes in one record
    };
    static constexpr int kMaxRun = 65536;

    CBiosData();
    virtual ~CBiosData();
    CBiosData(const CBiosData&) = delete;
    CBiosData& operator=(const CBiosData&) = delete;

    // Replaces the blocks with those of the file; true only when its end record was reached.
    bool LoadHex(const char* path);
    // Writes every block; false when there are none or a write fails.
    bool SaveHex(const char* path) const;

    // Appends a block (a copy of the bytes); false when it could not be made.
    bool AddBlock(uint32_t type, uint16_t address, const uint8_t* data, int size);
    void Clear() { m_blocks.clear(); }

    CDataBlock* GetBlock(int index);
    const CDataBlock* GetBlock(int index) const;
    int GetCount() const { return static_cast<int>(m_blocks.size()); }
    int GetStatus() const { return m_status; }

private:
    int m_status = statusReady;
    std::vector<std::unique_ptr<CDataBlock>> m_blocks;
};
