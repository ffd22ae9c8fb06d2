#include "upgrade/BiosData.h"

#include "upgrade/HexFileMaker.h"
#include "upgrade/HexFileParser.h"

#include <new>

CBiosData::CBiosData() = default;
CBiosData::~CBiosData() = default;

bool CBiosData::AddBlock(uint32_t type, uint16_t address, const uint8_t* data, int size)
{
    std::unique_ptr<CDataBlock> block(new (std::nothrow) CDataBlock(type, address, data, size));
    if (!block || !block->IsValid()) return false;
    try {
        m_blocks.push_back(std::move(block));
    } catch (...) {
        return false;
    }
    return true;
}

CDataBlock* CBiosData::GetBlock(int index)
{
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_blocks[static_cast<size_t>(index)].get();
}

const CDataBlock* CBiosData::GetBlock(int index) const
{
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_blocks[static_cast<size_t>(index)].get();
}

bool CBiosData::LoadHex(const char* path)
{
    m_blocks.clear();
    CHexFileParser parser;
    if (!parser.Open(path)) {
        m_status = statusNotOpened;
        return false;
    }

    std::unique_ptr<uint8_t[]> run(new (std::nothrow) uint8_t[kMaxRun]);
    if (!run) {
        m_status = statusStore;
        return false;
    }
    int fill = 0;
    uint16_t start = 0;

    auto flush = [&]() -> bool {
        if (fill > 0 && !AddBlock(0, start, run.get(), fill)) return false;
        fill = 0;
        return true;
    };
    auto fail = [&](int status) {
        m_status = status;
        return false;
    };

    for (;;) {
        int length = 0, type = 0;
        uint16_t address = 0;
        const uint8_t* data = parser.ReadRecord(length, address, type);
        if (!data)
            return fail(parser.GetLastError() == CHexFileParser::errTooLong ? statusFormat : statusRead);

        switch (type) {
        case 0:
            if (length == 0) break;   // carries no bytes, so it neither starts nor ends a run
            // A record that does not continue the run starts a new block, so that every byte keeps
            // its address when the image is written out again.
            if (fill > 0 && address != static_cast<uint16_t>(start + fill) && !flush())
                return fail(statusStore);
            if (fill == 0) start = address;
            if (fill + length > kMaxRun) return fail(statusStore);
            for (int i = 0; i < length; ++i) run[fill + i] = data[i];
            fill += length;
            break;
        case 1:
            if (length != 0) return fail(statusFormat);
            if (!flush() || !AddBlock(1, address, nullptr, 0)) return fail(statusStore);
            m_status = statusReady;
            return true;
        case 2:
        case 3:
            if (length != (type == 2 ? 2 : 4)) return fail(statusFormat);
            if (!flush() || !AddBlock(static_cast<uint32_t>(type), address, data, length))
                return fail(statusStore);
            break;
        default:
            return fail(statusFormat);
        }
    }
}

bool CBiosData::SaveHex(const char* path) const
{
    CHexFileMaker maker;
    if (!maker.Open(path)) return false;
    bool ok = false;
    for (const auto& b : m_blocks) {
        ok = maker.WriteData(b->GetData(), b->GetSize(), b->GetType(), b->GetAddress());
        if (!ok) break;
    }
    return maker.Close() && ok;
}
