#pragma once
// CRC-32 as zip and RAR keep it (zlib's form: start from 0, feed each result back), worked with
// the processor's carry-less multiply where it has one: an archive of a gigabyte takes its
// checksum twice, and zlib's table form is slower than the member's cipher.
#include <cstddef>
#include <cstdint>

namespace fastcrc {

uint32_t Update(uint32_t crc, const void* data, size_t len);

}  // namespace fastcrc
