/*
 * Composes RAR 5 archives in memory as byte strings. Integers go through Vint or U32 into a field
 * string, Block puts size and checksum in front, and Archive joins the finished blocks behind the
 * signature. Overrides in a Member are written as given, without comparison with its data.
 */
#include "Rar5Craft.h"

#include <zlib.h>

namespace rar5craft {

// Seven bits a byte, lowest first, the top bit set while more follow: 300 becomes AC 02, and 0
// still gives one byte.
void Vint(std::string& out, uint64_t v)
{
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v);
}

void U32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t Crc(const std::string& s)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string Block(const std::string& fields)
{
    std::string sized;
    Vint(sized, fields.size());
    sized += fields;
    std::string out;
    // The checksum covers the size field too, so it is taken after the size is in place.
    U32(out, Crc(sized));
    return out + sized;
}

std::string Record(uint64_t type, const std::string& data)
{
    std::string body;
    Vint(body, type);
    body += data;
    std::string out;
    Vint(out, body.size());
    return out + body;
}

std::string Signature()
{
    // Without the explicit length the string would end before the closing zero byte.
    return std::string("Rar!\x1a\x07\x01\x00", 8);
}

std::string MainBlock(uint64_t archiveFlags)
{
    std::string f;
    Vint(f, 1);
    Vint(f, 0);
    Vint(f, archiveFlags);
    return Block(f);
}

std::string FileBlock(const Member& m, uint64_t type)
{
    std::string specific;
    uint64_t fileFlags = (m.dir ? 0x1 : 0) | (m.withCrc ? 0x4 : 0);
    Vint(specific, fileFlags);
    Vint(specific, m.unpackedSize.value_or(m.data.size()));
    Vint(specific, m.dir ? 0x10 : 0x20);  // attributes
    if (m.withCrc) U32(specific, m.crcOverride.value_or(Crc(m.data)));
    Vint(specific, m.compInfo);
    Vint(specific, 0);  // host OS
    Vint(specific, m.name.size());
    specific += m.name;

    std::string f;
    Vint(f, type);
    // 0x1 announces the extra size field, so both hang on the same condition.
    uint64_t flags = 0x2 | m.headerFlags | (m.extra.empty() ? 0 : 0x1);
    Vint(f, flags);
    if (!m.extra.empty()) Vint(f, m.extra.size());
    Vint(f, m.dataSize.value_or(m.data.size()));
    f += specific;
    f += m.extra;
    return Block(f) + m.data;
}

std::string EndBlock()
{
    std::string f;
    Vint(f, 5);
    Vint(f, 0);
    Vint(f, 0);
    return Block(f);
}

std::string Archive(const std::vector<Member>& members, std::vector<size_t>* offsets)
{
    std::string a = Signature();
    // Offsets are appended: two members add five, from 8 for the main block to the total size.
    auto mark = [&] { if (offsets) offsets->push_back(a.size()); };
    mark();
    a += MainBlock();
    for (const Member& m : members) {
        mark();
        a += FileBlock(m);
    }
    mark();
    a += EndBlock();
    mark();
    return a;
}

} // namespace rar5craft
