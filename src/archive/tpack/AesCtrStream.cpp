/*
 * Enciphers successive counter blocks with AES-256-ECB to make a key stream, and XORs the caller's
 * data with it. Start sets the key and rewinds the counter, and must succeed before Apply is
 * called. Apply uses up the buffered stream and has Refill make more when it runs out. The
 * position is kept between calls, so an entry may be passed in pieces of any length.
 */
#include "archive/tpack/AesCtrStream.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <vector>

namespace {

// Stream made this many bytes at a time, in one cipher call: small enough to stay in the cache.
constexpr size_t kStream = 16 * 1024;

struct CipherTypeFree { void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); } };
struct CipherFree { void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); } };

void StoreLe64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Works eight bytes at a time, then byte by byte for the tail. The memcpy loads need no alignment,
// and each word is read before it is written, so in may equal out.
void Xor(const uint8_t* in, const uint8_t* key, uint8_t* out, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, in + i, 8);
        std::memcpy(&b, key + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < n; ++i) out[i] = in[i] ^ key[i];
}

}  // namespace

struct CAesCtrStream::State
{
    std::unique_ptr<EVP_CIPHER, CipherTypeFree> ecb{EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr)};
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> aes{EVP_CIPHER_CTX_new()};
    std::vector<uint8_t> counters = std::vector<uint8_t>(kStream);
    std::vector<uint8_t> stream = std::vector<uint8_t>(kStream);
    uint64_t counterLow = 0, counterHigh = 0;
    // Equal to kStream means no stream is left, which makes the first Apply call Refill.
    size_t used = kStream;

    ~State()
    {
        OPENSSL_cleanse(stream.data(), stream.size());
        OPENSSL_cleanse(counters.data(), counters.size());
    }
};

CAesCtrStream::CAesCtrStream() : m_st(std::make_unique<State>()) {}

CAesCtrStream::~CAesCtrStream() = default;

bool CAesCtrStream::Start(const uint8_t* key)
{
    State& st = *m_st;
    st.counterLow = st.counterHigh = 0;
    st.used = kStream;
    OPENSSL_cleanse(st.stream.data(), st.stream.size());
    return st.ecb && st.aes && EVP_EncryptInit_ex2(st.aes.get(), st.ecb.get(), key, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(st.aes.get(), 0) == 1;
}

bool CAesCtrStream::Refill()
{
    State& st = *m_st;
    for (size_t blk = 0; blk < kStream; blk += 16) {
        // Counting before storing gives the first block the value 1; a low half that wraps to 0
        // carries into the high half.
        if (++st.counterLow == 0) ++st.counterHigh;
        StoreLe64(&st.counters[blk], st.counterLow);
        StoreLe64(&st.counters[blk + 8], st.counterHigh);
    }
    int len = 0;
    if (EVP_EncryptUpdate(st.aes.get(), st.stream.data(), &len, st.counters.data(), static_cast<int>(kStream)) != 1 ||
        len != static_cast<int>(kStream))
        return false;
    st.used = 0;
    return true;
}

bool CAesCtrStream::Apply(const uint8_t* in, uint8_t* out, size_t n)
{
    State& st = *m_st;
    while (n > 0) {
        if (st.used == kStream && !Refill()) return false;
        // With used at 16380 and n at 10, this takes 4 bytes, refills, then takes the other 6.
        const size_t take = std::min(n, kStream - st.used);
        Xor(in, st.stream.data() + st.used, out, take);
        st.used += take;
        in += take;
        out += take;
        n -= take;
    }
    return true;
}
