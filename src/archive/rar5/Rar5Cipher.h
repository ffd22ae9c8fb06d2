#pragma once
// AES-256-CBC over whole 16-byte blocks, chained across calls (the data of one member).
#include <cstddef>
#include <cstdint>
#include <memory>

class CRar5Cipher {
public:
    CRar5Cipher();
    ~CRar5Cipher();
    CRar5Cipher(const CRar5Cipher&) = delete;
    CRar5Cipher& operator=(const CRar5Cipher&) = delete;

    // Starts a member: encrypt or decrypt with key and IV. False when OpenSSL refuses.
    bool Init(bool encrypt, const uint8_t key[32], const uint8_t iv[16]);
    // len must be a multiple of 16; in and out may be the same buffer.
    bool Update(const uint8_t* in, uint8_t* out, size_t len);

private:
    struct Ctx;
    std::unique_ptr<Ctx> m_ctx;
};
