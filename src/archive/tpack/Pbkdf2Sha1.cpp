// The low-level SHA-1 calls are deprecated in OpenSSL 3 but are the way to copy a hash state and
// hash one block from it: the EVP route costs a context copy through the provider and a final per
// block, about half of the derivation's time.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "archive/tpack/Pbkdf2Sha1.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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


// Most output blocks of one derivation hashed side by side.
constexpr size_t kMaxLanes = 4;

#if defined(__x86_64__)
// The processor's SHA extensions (with the SSSE3 and SSE4.1 they come with).
bool HasShaExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1)) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & bit_SHA) != 0;
}

// The SHA-1 of each lane's message block, the block being the lane's 20-byte digest (a, e) with
// SHA-1's padding for 64 + 20 bytes, hashed from the state (stateAbcd, stateE); the result replaces
// (a, e). Registers hold words as the SHA instructions want them: A in the top lane of abcd, E in
// the top lane of e (the other lanes zero), so that one hash's result is the next one's message as
// it stands. A chain of SHA-1 blocks is bound by the latency of the rounds instruction, not by its
// throughput: the lanes are independent chains, interleaved.
template <size_t N>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void ShaNiDigestBlocks(__m128i stateAbcd,
                                                                                         __m128i stateE, __m128i* a,
                                                                                         __m128i* e)
{
    const __m128i padding = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
    const __m128i length = _mm_set_epi32(0, 0, 0, (kBlock + kDigest) * 8);
    __m128i abcd[N], prev[N], w[N][4];
    for (size_t l = 0; l < N; ++l) {
        w[l][0] = a[l];
        w[l][1] = _mm_or_si128(e[l], padding);
        w[l][2] = _mm_setzero_si128();
        w[l][3] = length;
        // Rounds 0 to 3: E comes from the state; after them, E of every 4 rounds from the ABCD
        // before the 4 rounds before.
        prev[l] = stateAbcd;
        abcd[l] = _mm_sha1rnds4_epu32(stateAbcd, _mm_add_epi32(stateE, w[l][0]), 0);
    }
    // Unrolled, so that the ring's slots and the round function are constants.
#pragma GCC unroll 20
    for (int g = 1; g < 20; ++g) {
        for (size_t l = 0; l < N; ++l) {
            if (g >= 4) {
                // W[g] from W[g-4] .. W[g-1], kept in a ring of four.
                const __m128i m = _mm_xor_si128(_mm_sha1msg1_epu32(w[l][g % 4], w[l][(g + 1) % 4]), w[l][(g + 2) % 4]);
                w[l][g % 4] = _mm_sha1msg2_epu32(m, w[l][(g + 3) % 4]);
            }
            const __m128i x = _mm_sha1nexte_epu32(prev[l], w[l][g % 4]);
            prev[l] = abcd[l];
            switch (g / 5) {  // the round function is an immediate
            case 0: abcd[l] = _mm_sha1rnds4_epu32(abcd[l], x, 0); break;
            case 1: abcd[l] = _mm_sha1rnds4_epu32(abcd[l], x, 1); break;
            case 2: abcd[l] = _mm_sha1rnds4_epu32(abcd[l], x, 2); break;
            default: abcd[l] = _mm_sha1rnds4_epu32(abcd[l], x, 3); break;
            }
        }
    }
    for (size_t l = 0; l < N; ++l) {
        a[l] = _mm_add_epi32(abcd[l], stateAbcd);
        e[l] = _mm_sha1nexte_epu32(prev[l], stateE);
    }
}

// For each lane, u[l] (U1 on entry) becomes U1 ^ U2 ^ ... ^ U_iterations of PBKDF2-HMAC-SHA1, the
// HMAC's pads being hashed into inner and outer.
template <size_t N>
__attribute__((target("sha,ssse3,sse4.1"))) void ShaNiChains(const SHA_LONG inner[5], const SHA_LONG outer[5],
                                                             unsigned iterations, uint8_t (*u)[kDigest])
{
    const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    auto abcdOf = [](const SHA_LONG h[5]) {
        return _mm_set_epi32(static_cast<int>(h[0]), static_cast<int>(h[1]), static_cast<int>(h[2]),
                             static_cast<int>(h[3]));
    };
    auto eOf = [](SHA_LONG v) { return _mm_set_epi32(static_cast<int>(v), 0, 0, 0); };
    const __m128i innerAbcd = abcdOf(inner), innerE = eOf(inner[4]);
    const __m128i outerAbcd = abcdOf(outer), outerE = eOf(outer[4]);
    __m128i a[N], e[N], sumA[N], sumE[N];
    for (size_t l = 0; l < N; ++l) {
        uint8_t digest[16];
        std::memcpy(digest, u[l], 16);
        a[l] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digest)), mask);
        uint32_t be;
        std::memcpy(&be, u[l] + 16, 4);
        e[l] = eOf(__builtin_bswap32(be));
        sumA[l] = a[l];
        sumE[l] = e[l];
    }
    for (unsigned i = 1; i < iterations; ++i) {
        ShaNiDigestBlocks<N>(innerAbcd, innerE, a, e);
        ShaNiDigestBlocks<N>(outerAbcd, outerE, a, e);
        for (size_t l = 0; l < N; ++l) {
            sumA[l] = _mm_xor_si128(sumA[l], a[l]);
            sumE[l] = _mm_xor_si128(sumE[l], e[l]);
        }
    }
    for (size_t l = 0; l < N; ++l) {
        SHA_LONG h[5];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(sumA[l], 0x1B));
        h[4] = static_cast<SHA_LONG>(_mm_extract_epi32(sumE[l], 3));
        StoreDigest(h, u[l]);
        OPENSSL_cleanse(h, sizeof h);
    }
    for (size_t l = 0; l < N; ++l) a[l] = e[l] = sumA[l] = sumE[l] = _mm_setzero_si128();
}

void ShaNiChainsN(size_t n, const SHA_LONG inner[5], const SHA_LONG outer[5], unsigned iterations,
                  uint8_t (*u)[kDigest])
{
    switch (n) {
    case 1: ShaNiChains<1>(inner, outer, iterations, u); break;
    case 2: ShaNiChains<2>(inner, outer, iterations, u); break;
    case 3: ShaNiChains<3>(inner, outer, iterations, u); break;
    default: ShaNiChains<4>(inner, outer, iterations, u); break;
    }
}

const bool kShaExtensions = HasShaExtensions();
#else
const bool kShaExtensions = false;
void ShaNiChainsN(size_t, const SHA_LONG*, const SHA_LONG*, unsigned, uint8_t (*)[kDigest]) {}
#endif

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
    // Up to kMaxLanes output blocks at a time, their chains side by side where the processor can.
    for (uint32_t first = 1; outLen > 0;) {
        const size_t lanes = std::min(kMaxLanes, (outLen + kDigest - 1) / kDigest);
        DeriveBlocks(salt, saltLen, iterations, first, lanes, out, std::min(outLen, lanes * kDigest));
        first += static_cast<uint32_t>(lanes);
        out += std::min(outLen, lanes * kDigest);
        outLen -= std::min(outLen, lanes * kDigest);
    }
    return true;
}

void CPbkdf2Sha1::DeriveBlocks(const uint8_t* salt, size_t saltLen, unsigned iterations, uint32_t first, size_t lanes,
                               uint8_t* out, size_t outLen) const
{
    SHA_CTX ctx;
    uint8_t t[kMaxLanes][kDigest];  // U1, then U1 ^ ... ^ Uc
    for (size_t l = 0; l < lanes; ++l) {
        const uint32_t index = first + static_cast<uint32_t>(l);
        const uint8_t be[4] = {static_cast<uint8_t>(index >> 24), static_cast<uint8_t>(index >> 16),
                               static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
        ctx = m_inner;
        SHA1_Update(&ctx, salt, saltLen);
        SHA1_Update(&ctx, be, sizeof be);
        SHA1_Final(t[l], &ctx);
        ctx = m_outer;
        SHA1_Update(&ctx, t[l], kDigest);
        SHA1_Final(t[l], &ctx);
    }
    if (kShaExtensions) {
        const SHA_LONG inner[5] = {m_inner.h0, m_inner.h1, m_inner.h2, m_inner.h3, m_inner.h4};
        const SHA_LONG outer[5] = {m_outer.h0, m_outer.h1, m_outer.h2, m_outer.h3, m_outer.h4};
        ShaNiChainsN(lanes, inner, outer, iterations, t);
    } else {
        // From the second iteration on, either hash's message is a known block followed by one
        // digest: that block with SHA-1's padding for 64 + 20 bytes, hashed by one transform from
        // the copied state.
        uint8_t block[kBlock] = {};
        block[kDigest] = 0x80;
        block[kBlock - 2] = ((kBlock + kDigest) * 8) >> 8;
        block[kBlock - 1] = ((kBlock + kDigest) * 8) & 0xff;
        for (size_t l = 0; l < lanes; ++l) {
            std::memcpy(block, t[l], kDigest);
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
            for (size_t k = 0; k < kDigest; ++k) t[l][k] ^= rest[k];
            OPENSSL_cleanse(sum, sizeof sum);
            OPENSSL_cleanse(rest, sizeof rest);
        }
        OPENSSL_cleanse(block, sizeof block);
    }
    for (size_t l = 0; l < lanes && outLen > 0; ++l) {
        const size_t n = std::min(outLen, kDigest);
        std::memcpy(out, t[l], n);
        out += n;
        outLen -= n;
    }
    OPENSSL_cleanse(&ctx, sizeof ctx);
    OPENSSL_cleanse(t, sizeof t);
}
