#include "archive/tpack/AesEntryDecoder.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <zlib.h>

namespace {

constexpr size_t kSalt = 16, kCheck = 2, kAuth = 10, kKey = 32;
constexpr int kIterations = 1000;

struct CipherFree { void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); } };
struct MacFree { void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); } };

}  // namespace

struct CAesEntryDecoder::State
{
    int method = kStore;
    std::vector<uint8_t> header;   // salt and password check, gathered first
    std::vector<uint8_t> pending;  // raw bytes not yet known to be data (the last kAuth are the code)
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> aes;
    std::unique_ptr<EVP_MAC_CTX, MacFree> mac;
    uint8_t counter[16] = {};
    // Key stream for many blocks at once (one cipher call per 4 KB).
    uint8_t counters[4096] = {};
    uint8_t stream[4096] = {};
    size_t streamUsed = sizeof stream;
    z_stream z{};
    bool zOpen = false;
    bool zEnd = false;
    bool started = false;
    std::vector<uint8_t> out = std::vector<uint8_t>(64 * 1024);

    ~State()
    {
        if (zOpen) inflateEnd(&z);
        OPENSSL_cleanse(counter, sizeof counter);
        OPENSSL_cleanse(stream, sizeof stream);
        OPENSSL_cleanse(counters, sizeof counters);
    }
};

CAesEntryDecoder::CAesEntryDecoder() = default;

CAesEntryDecoder::~CAesEntryDecoder() { OPENSSL_cleanse(m_password.data(), m_password.size()); }

bool CAesEntryDecoder::Fail(const std::string& text)
{
    m_error = text;
    return false;
}

bool CAesEntryDecoder::Begin(const std::string& password, int method)
{
    m_error.clear();
    m_wrongPassword = false;
    if (method != kStore && method != kDeflate) return Fail("Unsupported compression method");
    m_st = std::make_unique<State>();
    m_st->method = method;
    m_password = password;
    if (method == kDeflate) {
        if (inflateInit2(&m_st->z, -MAX_WBITS) != Z_OK) return Fail("Inflate set-up failed");
        m_st->zOpen = true;
    }
    return true;
}

bool CAesEntryDecoder::Header()
{
    uint8_t keys[2 * kKey + kCheck];
    const bool derived = PKCS5_PBKDF2_HMAC_SHA1(m_password.data(), static_cast<int>(m_password.size()),
                                                m_st->header.data(), kSalt, kIterations, sizeof keys, keys) == 1;
    if (!derived) return Fail("Key derivation failed");
    const bool checkOk = CRYPTO_memcmp(keys + 2 * kKey, m_st->header.data() + kSalt, kCheck) == 0;
    m_st->aes.reset(EVP_CIPHER_CTX_new());
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac) m_st->mac.reset(EVP_MAC_CTX_new(hmac));
    EVP_MAC_free(hmac);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    const bool ok = checkOk && m_st->aes && m_st->mac &&
                    EVP_EncryptInit_ex(m_st->aes.get(), EVP_aes_256_ecb(), nullptr, keys, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(m_st->aes.get(), 0) == 1 &&
                    EVP_MAC_init(m_st->mac.get(), keys + kKey, kKey, params) == 1;
    OPENSSL_cleanse(keys, sizeof keys);
    if (!checkOk) {
        m_wrongPassword = true;
        return Fail("Wrong archive key");
    }
    if (!ok) return Fail("Cipher set-up failed");
    m_st->started = true;
    return true;
}

bool CAesEntryDecoder::Output(const uint8_t* p, size_t n, const Sink& sink)
{
    if (m_st->method == kStore) return n == 0 || sink(reinterpret_cast<const char*>(p), n);
    z_stream& z = m_st->z;
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    do {
        if (m_st->zEnd) return z.avail_in == 0 || Fail("Data after the end of the member");
        z.next_out = m_st->out.data();
        z.avail_out = static_cast<uInt>(m_st->out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) m_st->zEnd = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail("Damaged compressed data");
        const size_t got = m_st->out.size() - z.avail_out;
        if (got && !sink(reinterpret_cast<const char*>(m_st->out.data()), got)) return false;
        if (rc == Z_BUF_ERROR && got == 0) break;
    } while (z.avail_in > 0 || z.avail_out == 0);
    return true;
}

bool CAesEntryDecoder::Data(uint8_t* p, size_t n, const Sink& sink)
{
    if (n == 0) return true;
    if (EVP_MAC_update(m_st->mac.get(), p, n) != 1) return Fail("Authentication failed");
    State& st = *m_st;
    for (size_t i = 0; i < n;) {
        if (st.streamUsed == sizeof st.stream) {
            // WinZip's counter: a 128-bit little-endian number starting at 1.
            for (size_t blk = 0; blk < sizeof st.counters; blk += 16) {
                for (int b = 0; b < 16 && ++st.counter[b] == 0; ++b) {
                }
                std::memcpy(st.counters + blk, st.counter, 16);
            }
            int len = 0;
            if (EVP_EncryptUpdate(st.aes.get(), st.stream, &len, st.counters, sizeof st.counters) != 1 ||
                len != static_cast<int>(sizeof st.stream))
                return Fail("Deciphering failed");
            st.streamUsed = 0;
        }
        const size_t take = std::min(n - i, sizeof st.stream - st.streamUsed);
        for (size_t k = 0; k < take; ++k) p[i + k] ^= st.stream[st.streamUsed + k];
        st.streamUsed += take;
        i += take;
    }
    return Output(p, n, sink);
}

bool CAesEntryDecoder::Feed(const uint8_t* p, size_t n, const Sink& sink)
{
    if (!m_st) return Fail("Not started");
    if (!m_st->started) {
        const size_t take = std::min(n, kSalt + kCheck - m_st->header.size());
        m_st->header.insert(m_st->header.end(), p, p + take);
        p += take;
        n -= take;
        if (m_st->header.size() < kSalt + kCheck) return true;
        if (!Header()) return false;
    }
    auto& pend = m_st->pending;
    pend.insert(pend.end(), p, p + n);
    if (pend.size() <= kAuth) return true;
    const size_t ready = pend.size() - kAuth;
    if (!Data(pend.data(), ready, sink)) return false;
    pend.erase(pend.begin(), pend.begin() + static_cast<std::ptrdiff_t>(ready));
    return true;
}

bool CAesEntryDecoder::Finish(const Sink& sink)
{
    if (!m_st || !m_st->started || m_st->pending.size() != kAuth) return Fail("Damaged member: too short");
    uint8_t mac[EVP_MAX_MD_SIZE];
    size_t macLen = 0;
    if (EVP_MAC_final(m_st->mac.get(), mac, &macLen, sizeof mac) != 1 || macLen < kAuth ||
        CRYPTO_memcmp(mac, m_st->pending.data(), kAuth) != 0)
        return Fail("Damaged member: authentication code does not match");
    if (m_st->method == kDeflate && !m_st->zEnd) {
        if (!Output(nullptr, 0, sink) || !m_st->zEnd) return Fail("Damaged compressed data: no end");
    }
    return true;
}
