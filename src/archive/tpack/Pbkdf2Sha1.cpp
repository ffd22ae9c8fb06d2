// The low-level SHA-1 calls are deprecated in OpenSSL 3 but are the way to copy a hash state and
// hash one block from it: the EVP route costs a context copy through the provider and a final per
// block, about half of the derivation's time.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "archive/tpack/Pbkdf2Sha1.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>

namespace {

constexpr size_t kBlock = SHA_CBLOCK, kDigest = SHA_DIGEST_LENGTH;

// The digest words of a state after whole blocks, big-endian (one store per word).
void StoreDigest(const SHA_LONG h[5], uint8_t* out)
{
    for (int i = 0; i < 5; ++i) {
        const uint32_t be = __builtin_bswap32(static_cast<uint32_t>(h[i]));
        std::memcpy(out + 4 * i, &be, 4);
    }
}

}  // namespace

CPbkdf2Sha1::CPbkdf2Sha1(const std::string& password)
{
    uint8_t key[kBlock] = {};
    if (password.size() > kBlock)
        SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key);
    else
        std::memcpy(key, password.data(), password.size());
    uint8_t pad[kBlock];
    for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x36;
    SHA1_Init(&m_inner);
    SHA1_Update(&m_inner, pad, kBlock);
    for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x5c;
    SHA1_Init(&m_outer);
    SHA1_Update(&m_outer, pad, kBlock);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
}

CPbkdf2Sha1::~CPbkdf2Sha1()
{
    OPENSSL_cleanse(&m_inner, sizeof m_inner);
    OPENSSL_cleanse(&m_outer, sizeof m_outer);
}

bool CPbkdf2Sha1::Derive(const uint8_t* salt, size_t saltLen, unsigned iterations, uint8_t* out,
                         size_t outLen) const
{
    if (iterations == 0) return false;
    SHA_CTX ctx;
    // From the second iteration on, either hash's message is a known block followed by one digest:
    // that block with SHA-1's padding for 64 + 20 bytes, hashed by one transform from the copied
    // state.
    uint8_t block[kBlock] = {};
    block[kDigest] = 0x80;
    block[kBlock - 2] = ((kBlock + kDigest) * 8) >> 8;
    block[kBlock - 1] = ((kBlock + kDigest) * 8) & 0xff;
    uint8_t t[kDigest];
    for (uint32_t index = 1; outLen > 0; ++index) {
        const uint8_t be[4] = {static_cast<uint8_t>(index >> 24), static_cast<uint8_t>(index >> 16),
                               static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
        ctx = m_inner;
        SHA1_Update(&ctx, salt, saltLen);
        SHA1_Update(&ctx, be, sizeof be);
        SHA1_Final(block, &ctx);
        ctx = m_outer;
        SHA1_Update(&ctx, block, kDigest);
        SHA1_Final(block, &ctx);
        std::memcpy(t, block, kDigest);
        SHA_LONG sum[5] = {};  // U2 ^ ... ^ Uc, as digest words
        for (unsigned i = 1; i < iterations; ++i) {
            ctx = m_inner;
            SHA1_Transform(&ctx, block);
            const SHA_LONG inner[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
            StoreDigest(inner, block);
            ctx = m_outer;
            SHA1_Transform(&ctx, block);
            const SHA_LONG u[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
            StoreDigest(u, block);
            for (int k = 0; k < 5; ++k) sum[k] ^= u[k];
        }
        uint8_t rest[kDigest];
        StoreDigest(sum, rest);
        for (size_t k = 0; k < kDigest; ++k) t[k] ^= rest[k];
        OPENSSL_cleanse(sum, sizeof sum);
        OPENSSL_cleanse(rest, sizeof rest);
        const size_t n = std::min(outLen, kDigest);
        std::memcpy(out, t, n);
        out += n;
        outLen -= n;
    }
    OPENSSL_cleanse(&ctx, sizeof ctx);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(t, sizeof t);
    return true;
}
