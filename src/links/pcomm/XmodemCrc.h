#pragma once
// The 16-bit CRC that XMODEM-CRC puts after each block (polynomial 0x1021, start 0, sent high
// byte first), and the one-byte sum of the old checksum mode.
#include <cstddef>
#include <cstdint>

uint16_t XmodemCrc16(const uint8_t* data, size_t length);
uint8_t XmodemSum8(const uint8_t* data, size_t length);
