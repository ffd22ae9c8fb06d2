#pragma once
// PBKDF2 with HMAC-SHA1 (RFC 8018) for one password and many salts, as WinZip AES derives the keys
// of each entry. The HMAC's inner and outer hash states of the password are computed once, here,
// and copied for every iteration of every derivation: an iteration then costs two SHA-1 blocks. The
// output blocks of one derivation are hashed side by side with the processor's SHA extensions.
#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/sha.h>

class CPbkdf2Sha1
{
public:
    explicit CPbkdf2Sha1(const std::string& password);
    ~CPbkdf2Sha1();
    CPbkdf2Sha1(const CPbkdf2Sha1&) = delete;
    CPbkdf2Sha1& operator=(const CPbkdf2Sha1&) = delete;

    // outLen bytes of key from the salt; iterations >= 1. Answers false only for iterations 0.
    bool Derive(const uint8_t* salt, size_t saltLen, unsigned iterations, uint8_t* out, size_t outLen) const;

private:
    // Output blocks first .. first + lanes - 1 (at most four) into out, outLen bytes of them.
    void DeriveBlocks(const uint8_t* salt, size_t saltLen, unsigned iterations, uint32_t first, size_t lanes,
                      uint8_t* out, size_t outLen) const;

    SHA_CTX m_inner;  // after the key XOR ipad block
    SHA_CTX m_outer;  // after the key XOR opad block
};
