// The low-level SHA-256 calls are deprecated in OpenSSL 3 but are the way to copy a hash state and
// hash one block from it (see DeriveKeys).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "archive/rar5/Rar5Crypto.h"

#include <cstring>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "archive/rar5/Rar5Format.h"

namespace rar5 {

namespace {

struct MacDeleter {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// One HMAC-SHA256 keyed once; Run() may be called many times (the key schedule is reused).
class HmacSha256 {
public:
    HmacSha256(const uint8_t* key, size_t keyLen)
    {
        m_mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
        if (!m_mac) return;
        m_ctx.reset(EVP_MAC_CTX_new(m_mac.get()));
        if (!m_ctx) return;
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        // An empty key still needs a non-null pointer.
        static const uint8_t kEmpty = 0;
        m_ok = EVP_MAC_init(m_ctx.get(), keyLen ? key : &kEmpty, keyLen, params) == 1;
        m_first = true;
    }
    bool Ok() const { return m_ok; }
    // Hashes a followed by b as one message. The constructor's init serves the first call; later
    // calls restart with a null key, which keeps the key already set. After one failure m_ok stays
    // false and further calls are refused.
    bool Run(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen, uint8_t out[32])
    {
        if (!m_ok) return false;
        if (!m_first && EVP_MAC_init(m_ctx.get(), nullptr, 0, nullptr) != 1) return m_ok = false;
        m_first = false;
        size_t outLen = 0;
        if (EVP_MAC_update(m_ctx.get(), a, aLen) != 1) return m_ok = false;
        if (bLen && EVP_MAC_update(m_ctx.get(), b, bLen) != 1) return m_ok = false;
        if (EVP_MAC_final(m_ctx.get(), out, &outLen, 32) != 1 || outLen != 32) return m_ok = false;
        return true;
    }

private:
    std::unique_ptr<EVP_MAC, MacDeleter> m_mac;
    std::unique_ptr<EVP_MAC_CTX, MacDeleter> m_ctx;
    bool m_ok = false;
    bool m_first = true;
};

}  // namespace

namespace {

constexpr size_t kShaBlock = SHA256_CBLOCK, kShaDigest = SHA256_DIGEST_LENGTH;

// The state words of a SHA-256 after whole blocks, as the digest's big-endian bytes.
void StoreDigest(const SHA_LONG h[8], uint8_t* out)
{
    for (int i = 0; i < 8; ++i) {
        const uint32_t be = __builtin_bswap32(static_cast<uint32_t>(h[i]));
        std::memcpy(out + 4 * i, &be, 4);
    }
}

}  // namespace

bool DeriveKeys(const char* password, size_t pwdLen, const uint8_t salt[16], int lg2, uint8_t key[32],
                uint8_t hashKey[32], uint8_t pswCheck[8])
{
    if (lg2 < 0 || lg2 > 30) return false;
    // HMAC-SHA256 with the password as key: its inner and outer pads hashed once. Every iteration
    // after the first hashes one 32-byte digest under each, which is one block (digest and SHA-256's
    // padding for 64 + 32 bytes) hashed by one transform from a copy of the pad's state. Through the
    // generic MAC calls each iteration costs a context set-up and copies as well, about as much again.
    uint8_t padKey[kShaBlock] = {};
    if (pwdLen > kShaBlock) SHA256(reinterpret_cast<const unsigned char*>(password), pwdLen, padKey);
    else if (pwdLen) std::memcpy(padKey, password, pwdLen);
    uint8_t pad[kShaBlock];
    SHA256_CTX inner, outer, ctx;
    for (size_t i = 0; i < kShaBlock; ++i) pad[i] = padKey[i] ^ 0x36;
    SHA256_Init(&inner);
    SHA256_Update(&inner, pad, kShaBlock);
    for (size_t i = 0; i < kShaBlock; ++i) pad[i] = padKey[i] ^ 0x5c;
    SHA256_Init(&outer);
    SHA256_Update(&outer, pad, kShaBlock);
    Wipe(padKey, sizeof padKey);
    Wipe(pad, sizeof pad);

    // First block of PBKDF2: U1 = HMAC(salt || 00000001), F = U1 ^ U2 ^ ...
    static const uint8_t kBlockIndex[4] = {0, 0, 0, 1};
    uint8_t block[kShaBlock] = {};
    ctx = inner;
    SHA256_Update(&ctx, salt, 16);
    SHA256_Update(&ctx, kBlockIndex, 4);
    SHA256_Final(block, &ctx);
    ctx = outer;
    SHA256_Update(&ctx, block, kShaDigest);
    SHA256_Final(block, &ctx);
    SHA_LONG f[8];
    for (int i = 0; i < 8; ++i) {
        uint32_t be;
        std::memcpy(&be, block + 4 * i, 4);
        f[i] = __builtin_bswap32(be);
    }
    block[kShaDigest] = 0x80;
    block[kShaBlock - 2] = ((kShaBlock + kShaDigest) * 8) >> 8;
    block[kShaBlock - 1] = ((kShaBlock + kShaDigest) * 8) & 0xff;

    const uint64_t count = uint64_t(1) << lg2;
    uint8_t* const outs[3] = {key, hashKey, nullptr};
    uint8_t check[32];
    const uint64_t ends[3] = {count, count + 16, count + 32};
    uint64_t done = 1;
    for (int stage = 0; stage < 3; ++stage) {
        for (; done < ends[stage]; ++done) {
            ctx = inner;
            SHA256_Transform(&ctx, block);
            StoreDigest(ctx.h, block);
            ctx = outer;
            SHA256_Transform(&ctx, block);
            StoreDigest(ctx.h, block);
            for (int i = 0; i < 8; ++i) f[i] ^= ctx.h[i];
        }
        StoreDigest(f, stage < 2 ? outs[stage] : check);
    }
    std::memset(pswCheck, 0, 8);
    for (int i = 0; i < 32; ++i) pswCheck[i % 8] ^= check[i];
    Wipe(&inner, sizeof inner);
    Wipe(&outer, sizeof outer);
    Wipe(&ctx, sizeof ctx);
    Wipe(block, sizeof block);
    Wipe(f, sizeof f);
    Wipe(check, sizeof check);
    return true;
}

void PswCheckSum(const uint8_t pswCheck[8], uint8_t sum[4])
{
    uint8_t digest[32];
    unsigned int len = 0;
    EVP_Digest(pswCheck, 8, digest, &len, EVP_sha256(), nullptr);
    std::memcpy(sum, digest, 4);
}

uint32_t TweakCrc(uint32_t crc, const uint8_t hashKey[32])
{
    uint8_t raw[4], digest[32];
    SetU32(raw, crc);
    HmacSha256 mac(hashKey, 32);
    if (!mac.Run(raw, 4, nullptr, 0, digest)) return ~crc;  // never equals the plain value
    uint32_t out = 0;
    // XORs the eight little-endian words of the digest: bytes 0, 4 and so on up to 28 land in the
    // low byte, bytes 3 to 31 in the high one.
    for (int i = 0; i < 32; ++i) out ^= uint32_t(digest[i]) << ((i & 3) * 8);
    return out;
}

bool RandomBytes(uint8_t* buf, size_t n)
{
    // n must fit an int, the length type of RAND_bytes.
    return RAND_bytes(buf, static_cast<int>(n)) == 1;
}

void Wipe(void* p, size_t n)
{
    OPENSSL_cleanse(p, n);
}

}  // namespace rar5
