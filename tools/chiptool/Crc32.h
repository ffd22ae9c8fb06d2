#pragma once
// CRC32 of zlib and Ethernet (reflected 0xEDB88320), as the flash loader checks the image.
#include <cstddef>
#include <cstdint>

namespace chiptool {

uint32_t Crc32(const void* data, size_t size);

} // namespace chiptool
