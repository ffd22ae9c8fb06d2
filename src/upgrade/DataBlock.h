#pragma once
// One block of an Intel-hex image: a run of data bytes, or one address or end record.
#include <cstdint>
#include <memory>

class CDataBlock
{
public:
    // Copies size bytes of data; the block owns no buffer when size is 0 or the copy could not be made.
    CDataBlock(uint32_t type, uint16_t address, const uint8_t* data, int size);
    virtual ~CDataBlock();
    CDataBlock(const CDataBlock&) = delete;
    CDataBlock& operator=(const CDataBlock&) = delete;

    // An end block needs no bytes; any other block must own its copy.
    bool IsValid() const { return m_type == 1 || m_data != nullptr; }

    uint32_t GetType() const { return m_type; }
    uint16_t GetAddress() const { return m_address; }
    int GetSize() const { return m_size; }
    // The block's own bytes; callers may change them in place. nullptr when it owns none.
    uint8_t* GetData() { return m_data.get(); }
    const uint8_t* GetData() const { return m_data.get(); }

private:
    uint32_t m_type;
    uint16_t m_address;
    int m_size;
    std::unique_ptr<uint8_t[]> m_data;
};
