// The AES entry decoder over arbitrary member contents, with the key fixed: the target enciphers the
// input as an archive entry would hold it (salt, password check, AES-CTR data and, as the first byte
// asks, a right or a wrong authentication code), so every run reaches inflation and the final checks.
// First byte: bit 0 deflated, bit 1 right code, bits 2-7 the size of the pieces fed.
#include "archive/tpack/AesEntryDecoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>
#include <vector>

namespace {

constexpr size_t kKey = 32, kSalt = CAesEntryDecoder::kSaltSize, kAuth = 10;

const uint8_t* FixedKeys()
{
    static uint8_t keys[CAesEntryDecoder::kKeysSize];
    static const bool made = [] {
        for (size_t i = 0; i < sizeof keys; ++i) keys[i] = static_cast<uint8_t>(i * 37 + 11);
        return true;
    }();
    (void)made;
    return keys;
}

// WinZip's AES-CTR: little-endian counter blocks from 1.
bool Encipher(const uint8_t* plain, size_t n, uint8_t* out)
{
    static EVP_CIPHER_CTX* ctx = [] {
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(c, EVP_aes_256_ecb(), nullptr, FixedKeys(), nullptr);
        EVP_CIPHER_CTX_set_padding(c, 0);
        return c;
    }();
    uint64_t counter = 0;
    for (size_t off = 0; off < n; off += 16) {
        uint8_t block[16] = {}, stream[16];
        ++counter;
        for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(counter >> (8 * i));
        int len = 0;
        if (EVP_EncryptUpdate(ctx, stream, &len, block, 16) != 1) return false;
        for (size_t i = 0; i < 16 && off + i < n; ++i) out[off + i] = plain[off + i] ^ stream[i];
    }
    return true;
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_archive_tpack_entry: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool deflated = data[0] & 1, rightCode = data[0] & 2;
    const size_t piece = 1 + (data[0] >> 2) * 97;
    const uint8_t* plain = data + 1;
    const size_t n = size - 1;
    const uint8_t* keys = FixedKeys();

    std::vector<uint8_t> raw(kSalt + 2 + n + kAuth);
    for (size_t i = 0; i < kSalt; ++i) raw[i] = static_cast<uint8_t>(i);
    std::memcpy(&raw[kSalt], keys + 2 * kKey, 2);
    if (!Encipher(plain, n, &raw[kSalt + 2])) return 0;
    unsigned macLen = 0;
    uint8_t mac[EVP_MAX_MD_SIZE];
    HMAC(EVP_sha1(), keys + kKey, kKey, &raw[kSalt + 2], n, mac, &macLen);
    if (!rightCode) mac[n % kAuth] ^= 0x5a;
    std::memcpy(&raw[kSalt + 2 + n], mac, kAuth);

    static CAesEntryDecoder dec;  // one decoder for every run, as the reader keeps it
    const auto source = [keys](const uint8_t*, uint8_t* out) {
        std::memcpy(out, keys, CAesEntryDecoder::kKeysSize);
        return true;
    };
    std::string got;
    bool stopped = false;
    const CAesEntryDecoder::Sink sink = [&got, &stopped](const char* p, size_t len) {
        got.append(p, len);
        stopped = got.size() >= (1u << 20);  // a bomb stops here
        return !stopped;
    };
    if (!dec.Begin(source, deflated ? CAesEntryDecoder::kDeflate : CAesEntryDecoder::kStore)) return 0;
    bool ok = true;
    for (size_t off = 0; ok && off < raw.size(); off += piece)
        ok = dec.Feed(raw.data() + off, std::min(piece, raw.size() - off), sink);
    if (ok) ok = dec.Finish(sink);
    Check(!dec.WrongPassword(), "password check failed with the right key");
    if (!rightCode) Check(!ok, "wrong authentication code accepted");
    if (ok && !deflated) Check(got == std::string(reinterpret_cast<const char*>(plain), n), "stored member changed");
    if (!ok && !stopped) Check(!dec.GetLastError().empty(), "failed without a reason");
    return 0;
}
