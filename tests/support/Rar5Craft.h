#pragma once
// RAR 5 archives composed by hand for the reader's tests: any name, any declared size, any flag.
// Written from the block layout alone, sharing nothing with the program's writer.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rar5craft {

void Vint(std::string& out, uint64_t v);
void U32(std::string& out, uint32_t v);
uint32_t Crc(const std::string& s);

// One block: CRC32, header size, the header fields given (type onwards).
std::string Block(const std::string& fields);

struct Member
{
    Member(std::string n = {}, std::string d = {}) : name(std::move(n)), data(std::move(d)) {}
    std::string name;
    std::string data;
    bool dir = false;
    uint64_t compInfo = 0;         // method bits 7-9; 0 = stored
    bool withCrc = true;
    std::optional<uint64_t> unpackedSize;  // default data.size()
    std::optional<uint64_t> dataSize;      // default data.size() (the bytes written are `data`)
    std::optional<uint32_t> crcOverride;   // default CRC32 of data
    std::string extra;             // extra area records (see Record)
    uint64_t headerFlags = 0;      // or-ed into the block flags
};

// An extra-area record of the given type.
std::string Record(uint64_t type, const std::string& data);

std::string Signature();
std::string MainBlock(uint64_t archiveFlags = 0);
std::string FileBlock(const Member& m, uint64_t type = 2);
std::string EndBlock();

// Signature, main block, the members, end block. offsets (when given) receive the offset of
// every block start and the total size.
std::string Archive(const std::vector<Member>& members, std::vector<size_t>* offsets = nullptr);

} // namespace rar5craft
