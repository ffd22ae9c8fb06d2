/*
 * Continues a running CRC-32 over the next bytes through libdeflate.
 */
#include "archive/FastCrc.h"

#include <libdeflate.h>

namespace fastcrc {

uint32_t Update(uint32_t crc, const void* data, size_t len)
{
    // An empty piece keeps crc, even when data is null.
    return len == 0 ? crc : libdeflate_crc32(crc, data, len);
}

}  // namespace fastcrc
