/*
 * Wraps one OpenSSL cipher context: Init sets key, IV and direction, and each Update carries the
 * CBC chain on from the block before, so the calls must follow the order of the data.
 */
#include "archive/rar5/Rar5Cipher.h"

#include <climits>
#include <openssl/evp.h>

struct CRar5Cipher::Ctx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Ctx() { EVP_CIPHER_CTX_free(ctx); }
};

CRar5Cipher::CRar5Cipher() : m_ctx(std::make_unique<Ctx>()) {}
CRar5Cipher::~CRar5Cipher() = default;

bool CRar5Cipher::Init(bool encrypt, const uint8_t key[32], const uint8_t iv[16])
{
    if (!m_ctx->ctx) return false;
    if (EVP_CipherInit_ex(m_ctx->ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
    // The data is whole blocks already; padding belongs to the archive, not to the cipher.
    return EVP_CIPHER_CTX_set_padding(m_ctx->ctx, 0) == 1;
}

bool CRar5Cipher::Update(const uint8_t* in, uint8_t* out, size_t len)
{
    if (len % 16 != 0) return false;
    while (len > 0) {
        // OpenSSL takes an int length, so longer input goes in pieces of at most 2147483632 bytes,
        // the largest multiple of 16 that fits.
        const int n = len > (INT_MAX & ~15) ? (INT_MAX & ~15) : static_cast<int>(len);
        int outLen = 0;
        if (EVP_CipherUpdate(m_ctx->ctx, out, &outLen, in, n) != 1 || outLen != n) return false;
        in += n;
        out += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}
