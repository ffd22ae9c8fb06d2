#pragma once
// Constants and primitive encodings of the RAR 5 block format.
#include <cstddef>
#include <cstdint>
#include <string>

namespace rar5 {

inline constexpr uint8_t kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
inline constexpr uint8_t kSignatureRar4[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

// Block types
inline constexpr uint64_t kBlockMain = 1;
inline constexpr uint64_t kBlockFile = 2;
inline constexpr uint64_t kBlockService = 3;
inline constexpr uint64_t kBlockCrypt = 4;
inline constexpr uint64_t kBlockEnd = 5;

// Flags common to every block
inline constexpr uint64_t kHfExtra = 0x0001;
inline constexpr uint64_t kHfData = 0x0002;
inline constexpr uint64_t kHfSkipIfUnknown = 0x0004;
inline constexpr uint64_t kHfSplitBefore = 0x0008;
inline constexpr uint64_t kHfSplitAfter = 0x0010;
inline constexpr uint64_t kHfChild = 0x0020;

// Main archive flags
inline constexpr uint64_t kMainVolume = 0x0001;
inline constexpr uint64_t kMainVolumeNumber = 0x0002;

// File block flags
inline constexpr uint64_t kFfDirectory = 0x0001;
inline constexpr uint64_t kFfTime = 0x0002;
inline constexpr uint64_t kFfCrc = 0x0004;
inline constexpr uint64_t kFfSizeUnknown = 0x0008;

// Extra records of file and service blocks
inline constexpr uint64_t kExtraCrypt = 0x01;
inline constexpr uint64_t kExtraHash = 0x02;
inline constexpr uint64_t kExtraTime = 0x03;
inline constexpr uint64_t kExtraRedir = 0x05;

// Encryption record flags
inline constexpr uint64_t kCryptPswCheck = 0x0001;
inline constexpr uint64_t kCryptTweaked = 0x0002;

inline constexpr uint64_t kCompMethodMask = 0x0380;  // bits 7-9: 0 = stored
inline constexpr uint64_t kHostUnix = 1;

// A block header is never larger than this (names are at most a few kilobytes).
inline constexpr uint64_t kMaxHeaderSize = 2 * 1024 * 1024;

// Appends v as a vint.
void PutVint(std::string& out, uint64_t v);
// Size of v encoded as a vint.
size_t VintSize(uint64_t v);
void PutU32(std::string& out, uint32_t v);
uint32_t GetU32(const uint8_t* p);
void SetU32(uint8_t* p, uint32_t v);

uint32_t Crc32(uint32_t crc, const void* data, size_t len);

// Member names compare like file names on the program's home platform: case-insensitive, either slash.
std::string FoldName(const std::string& s);
// Writes all n bytes (retrying interrupted writes); false on a failure.
bool WriteAll(int fd, const void* buf, size_t n);

}  // namespace rar5
