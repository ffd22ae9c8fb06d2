#pragma once
// Key derivation and checksum conversion of RAR 5 encryption (OpenSSL primitives).
#include <cstddef>
#include <cstdint>

namespace rar5 {

// PBKDF2-HMAC-SHA256 over the password and salt with 2^lg2 iterations gives the AES key; the same
// chain run 16 and 32 iterations further gives the checksum key and the password check material,
// the latter folded to 8 bytes. False when the primitives fail.
bool DeriveKeys(const char* password, size_t pwdLen, const uint8_t salt[16], int lg2, uint8_t key[32],
                uint8_t hashKey[32], uint8_t pswCheck[8]);
// The 4 bytes stored after the check value: the start of its SHA-256.
void PswCheckSum(const uint8_t pswCheck[8], uint8_t sum[4]);
// A data CRC32 made key-dependent: HMAC-SHA256 of its 4 little-endian bytes, folded to 32 bits.
uint32_t TweakCrc(uint32_t crc, const uint8_t hashKey[32]);
// Cryptographic random bytes; false when none are available.
bool RandomBytes(uint8_t* buf, size_t n);
// Wipes secret material so the compiler keeps the stores.
void Wipe(void* p, size_t n);

}  // namespace rar5
