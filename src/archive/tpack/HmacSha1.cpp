/*
 * Wraps one OpenSSL HMAC context that is made once and keyed anew for each message: Start, then
 * any number of Update calls, then Final. If the context could not be made, the pointer stays
 * empty and Start, Update and Final answer false.
 */
#include "archive/tpack/HmacSha1.h"

#include <cstring>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace {
struct MacFree { void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); } };
}  // namespace

struct CHmacSha1::State
{
    std::unique_ptr<EVP_MAC_CTX, MacFree> mac;
};

CHmacSha1::CHmacSha1() : m_st(std::make_unique<State>())
{
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac) m_st->mac.reset(EVP_MAC_CTX_new(hmac));
    // The context keeps its own reference to the algorithm, so this one is given back at once.
    EVP_MAC_free(hmac);
}

CHmacSha1::~CHmacSha1() = default;

bool CHmacSha1::Start(const uint8_t* key, size_t keyLen)
{
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    return m_st->mac && EVP_MAC_init(m_st->mac.get(), key, keyLen, params) == 1;
}

bool CHmacSha1::Update(const uint8_t* p, size_t n) { return m_st->mac && EVP_MAC_update(m_st->mac.get(), p, n) == 1; }

bool CHmacSha1::Final(uint8_t* out, size_t n)
{
    uint8_t code[EVP_MAX_MD_SIZE];
    size_t len = 0;
    // SHA-1 gives 20 bytes, so a request for 21 fails with out untouched.
    if (!m_st->mac || EVP_MAC_final(m_st->mac.get(), code, &len, sizeof code) != 1 || len < n) return false;
    std::memcpy(out, code, n);
    OPENSSL_cleanse(code, sizeof code);
    return true;
}
