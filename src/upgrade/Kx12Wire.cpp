#include "upgrade/Kx12Wire.h"

#include <cstring>

namespace kx12wire {

namespace {

void Put16(unsigned char* at, uint32_t v)
{
    at[0] = static_cast<unsigned char>(v & 0xFF);
    at[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void Put32(unsigned char* at, uint32_t v)
{
    Put16(at, v & 0xFFFF);
    Put16(at + 2, v >> 16);
}

uint32_t Get16(const unsigned char* at) { return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8); }

uint32_t Get32(const unsigned char* at) { return Get16(at) | (Get16(at + 2) << 16); }

// A text field: up to its first zero, never past its end.
std::string Field(const unsigned char* at, int size)
{
    const void* nul = std::memchr(at, 0, static_cast<size_t>(size));
    const size_t n = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - at) : static_cast<size_t>(size);
    return std::string(reinterpret_cast<const char*>(at), n);
}

bool PutField(unsigned char* at, const std::string& text)
{
    // At most 99 characters fit, which leaves the last byte of the field as terminator. A zero
    // inside the text is refused, as a reader would take the name to end there.
    if (text.size() >= static_cast<size_t>(kNameField) || text.find('\0') != std::string::npos) return false;
    std::memcpy(at, text.data(), text.size());
    return true;
}

}  // namespace

std::string FileNameOf(const std::string& remotePath)
{
    const size_t cut = remotePath.rfind('\\');
    // "A:\x\b.bin" gives "b.bin", and a path that ends in "\" gives an empty name.
    return cut == std::string::npos ? remotePath : remotePath.substr(cut + 1);
}

bool BuildQuery(const std::string& remotePath, uint32_t size, unsigned char out[kQuerySize])
{
    // PutField writes no terminator and the word at offset 4 is not set below: both rely on these
    // zeros.
    std::memset(out, 0, kQuerySize);
    Put16(out + 0, kQueryCode);
    Put16(out + 2, 1);
    Put16(out + 6, 1);
    Put32(out + 8, kQuerySize);
    Put32(out + 116, size);
    return PutField(out + 16, FileNameOf(remotePath)) && PutField(out + 120, remotePath);
}

bool ParseQueryAnswer(const unsigned char* data, int length, tagKX12FILEINFO& info)
{
    info = tagKX12FILEINFO();
    // Longer is no more an answer than shorter: its fields would be read from another datagram's layout.
    if (!data || length != kQuerySize) return false;
    info.newName = Field(data + 16, kNameField);
    info.newSize = Get32(data + 116);
    info.adapterName = Field(data + 120, kNameField);
    info.adapterSize = Get32(data + 220);
    info.adapterTime = Get32(data + 224);
    info.exists = data[228] != 0;
    info.keep = data[229] != 0;
    return true;
}

bool QueryAnswerFits(const unsigned char request[kQuerySize], const unsigned char* data, int length)
{
    return data && length == kQuerySize && Get32(data + 116) == Get32(request + 116);
}

int BlockCount(uint64_t size)
{
    // Rounds up: 1000 bytes make 1 block, 1001 make 2, and an empty file makes 0.
    return static_cast<int>((size + kBlockData - 1) / kBlockData);
}

int BuildBlockHeader(int number, int count, int n, unsigned char out[kBlockHeader])
{
    std::memset(out, 0, kBlockHeader);
    Put16(out + 0, kBlockCode);
    Put16(out + 2, 1);
    // Number and count are 16-bit words on the wire, so neither may exceed 65535.
    Put16(out + 4, static_cast<uint32_t>(number));
    Put16(out + 6, static_cast<uint32_t>(count));
    // The length counts the header too: 1016 for a full block.
    Put32(out + 8, static_cast<uint32_t>(kBlockHeader + n));
    return kBlockHeader + n;
}

int ParseBlockAnswer(const unsigned char* data, int length, tagKX12BLOCKANSWER& answer)
{
    answer = tagKX12BLOCKANSWER();
    if (!data || length < kBlockHeader) return kAnswerShort;
    if (Get16(data + 14) != kAnswerMark) return kAnswerBadMark;
    answer.status = static_cast<int>(Get16(data));
    answer.code = length > 18 ? data[18] : -1;
    return kAnswerOk;
}

bool BlockAnswerFits(const unsigned char request[kBlockHeader], const unsigned char* data, int length)
{
    if (!data || length < kBlockHeader || length > kBlockAnswerSize || Get16(data + 14) != kAnswerMark) return false;
    const uint32_t count = Get16(data + 6);
    return count == 0 || (count == Get16(request + 6) && Get16(data + 4) == Get16(request + 4));
}

int ErrorResId(int code)
{
    switch (code) {
    case 0: return 153;
    case 1:
    case 2: return 154;
    case 3: return 155;
    case 4: return 156;
    case 5: return 157;
    case 6: return 158;
    case 7: return 159;
    case 8: return 160;
    default: return 161;
    }
}

}  // namespace kx12wire
