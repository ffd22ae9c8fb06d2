/*
 * Turns a password into a 32-byte key and derives from it, by HMAC-SHA256, the values exchanged at
 * login and when the key is changed. The HMAC messages share one pattern: a label, the session in
 * little-endian order, then fixed-size fields, so both ends must append them in the same order.
 * Seal comes before SealTag, which covers the sealed bytes and not the new key itself.
 */
#include "rv05/neci/NeciKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <vector>

namespace {

CNeciKey::Digest Hmac(const CNeciKey::Digest& key, const std::vector<uint8_t>& msg)
{
    CNeciKey::Digest out{};
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), msg.data(), msg.size(), out.data(), &len);
    return out;
}

void Append(std::vector<uint8_t>& v, const char* text) { v.insert(v.end(), text, text + std::strlen(text)); }

void AppendLe32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

template <size_t N> void AppendBytes(std::vector<uint8_t>& v, const std::array<uint8_t, N>& a)
{
    v.insert(v.end(), a.begin(), a.end());
}

// Each side's proof: the HMAC of its label, the session and the two nonces, its own first, so that
// neither proof can be replayed as the other.
CNeciKey::Digest SessionProof(const CNeciKey::Digest& key, const char* label, uint32_t session,
                              const CNeciKey::Nonce& own, const CNeciKey::Nonce& other)
{
    // For the login this comes to 5 + 4 + 16 + 16 = 41 bytes.
    std::vector<uint8_t> m;
    Append(m, label);
    AppendLe32(m, session);
    AppendBytes(m, own);
    AppendBytes(m, other);
    return Hmac(key, m);
}

} // namespace

CNeciKey::Digest CNeciKey::FromPassword(const std::string& password)
{
    std::vector<uint8_t> m;
    Append(m, "RVNC-key");
    m.insert(m.end(), password.begin(), password.end());
    Digest d{};
    SHA256(m.data(), m.size(), d.data());
    // The vector frees its memory without clearing it, so the copy of the password is wiped first.
    OPENSSL_cleanse(m.data(), m.size());
    return d;
}

CNeciKey::Digest CNeciKey::LoginProof(const Digest& key, uint32_t session, const Nonce& cn, const Nonce& pn)
{
    return SessionProof(key, "login", session, cn, pn);
}

CNeciKey::Digest CNeciKey::ConverterProof(const Digest& key, uint32_t session, const Nonce& pn, const Nonce& cn)
{
    return SessionProof(key, "converter", session, pn, cn);
}

CNeciKey::Digest CNeciKey::Seal(const Digest& key, uint32_t session, const Nonce& cn, const Nonce& pn,
                                const Digest& newKey)
{
    std::vector<uint8_t> m;
    Append(m, "seal");
    AppendLe32(m, session);
    AppendBytes(m, cn);
    AppendBytes(m, pn);
    Digest pad = Hmac(key, m);
    // XOR undoes itself: 0x5A ^ 0x0F = 0x55 and 0x55 ^ 0x5A = 0x0F, so an end that computes the
    // same pad gets the new key back. Key, session and nonces alone decide the pad.
    for (size_t i = 0; i < pad.size(); ++i) pad[i] ^= newKey[i];
    return pad;
}

CNeciKey::Digest CNeciKey::SealTag(const Digest& key, uint32_t session, const Digest& sealed)
{
    std::vector<uint8_t> m;
    Append(m, "setpw");
    AppendLe32(m, session);
    AppendBytes(m, sealed);
    return Hmac(key, m);
}

// RAND_bytes can also report failure as -1, so the test is for 1 and not for non-zero.
bool CNeciKey::Random(uint8_t* out, size_t size) { return RAND_bytes(out, int(size)) == 1; }

bool CNeciKey::Equal(const Digest& a, const Digest& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

void CNeciKey::Wipe(Digest& d) { OPENSSL_cleanse(d.data(), d.size()); }
