#include "upgrade/DataBlock.h"

#include <cstring>
#include <new>

CDataBlock::CDataBlock(uint32_t type, uint16_t address, const uint8_t* data, int size)
    : m_type(type), m_address(address), m_size(size > 0 ? size : 0)
{
    if (m_size > 0 && data) {
        m_data.reset(new (std::nothrow) uint8_t[m_size]);
        if (m_data) std::memcpy(m_data.get(), data, static_cast<size_t>(m_size));
    }
    if (!m_data) m_size = 0;
}

CDataBlock::~CDataBlock() = default;
