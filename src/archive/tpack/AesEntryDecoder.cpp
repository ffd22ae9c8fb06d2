/*
 * Takes the raw bytes of an entry in pieces of any size and splits them into cipher header, data
 * and trailing authentication code. Begin comes first, then Feed as often as needed, then Finish.
 * Feed gathers the header, derives the keys from it once, and passes on all but the last ten
 * bytes; these go through the MAC, the cipher and, for deflated entries, inflate, to the sink.
 * Finish compares the code held back. The state is kept from one entry to the next and reset by
 * Begin.
 */
#include "archive/tpack/AesEntryDecoder.h"

#include "archive/tpack/AesCtrStream.h"
#include "archive/tpack/HmacSha1.h"
#include "archive/tpack/Pbkdf2Sha1.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr size_t kSalt = CAesEntryDecoder::kSaltSize, kCheck = 2, kAuth = 10, kKey = 32;
static_assert(CAesEntryDecoder::kKeysSize == 2 * kKey + kCheck);
constexpr unsigned kIterations = 1000;
constexpr size_t kBuffer = 64 * 1024;

}  // namespace

struct CAesEntryDecoder::State
{
    // Made once, for every entry.
    CAesCtrStream ctr;
    CHmacSha1 mac;
    z_stream z{};
    bool zOpen = false;
    std::vector<uint8_t> plain = std::vector<uint8_t>(kBuffer);
    std::vector<uint8_t> out = std::vector<uint8_t>(kBuffer);

    // The current entry.
    int method = kStore;
    uint8_t header[kSalt + kCheck] = {};  // salt and password check, gathered first
    size_t headerGot = 0;
    uint8_t pending[kAuth] = {};  // the last raw bytes seen: the code, once all are in
    size_t pendingGot = 0;
    bool zEnd = false;
    bool started = false;
    bool decipher = true;
    uint64_t dataBytes = 0;  // enciphered data between the cipher header and the code

    // Clears the per-entry fields only; the inflate context is reset by Begin, and the cipher and
    // MAC are restarted once the header is complete.
    void Reset(int m, bool d)
    {
        method = m;
        decipher = d;
        headerGot = pendingGot = 0;
        dataBytes = 0;
        zEnd = started = false;
    }

    ~State()
    {
        if (zOpen) inflateEnd(&z);
    }
};

CAesEntryDecoder::CAesEntryDecoder() = default;

CAesEntryDecoder::~CAesEntryDecoder() = default;

uint64_t CAesEntryDecoder::DataBytes() const { return m_st ? m_st->dataBytes : 0; }

bool CAesEntryDecoder::Fail(const std::string& text)
{
    m_error = text;
    return false;
}

bool CAesEntryDecoder::DeriveKeys(const CPbkdf2Sha1& kdf, const uint8_t* salt, uint8_t* keys)
{
    return kdf.Derive(salt, kSalt, kIterations, keys, kKeysSize);
}

bool CAesEntryDecoder::Begin(KeySource keys, int method, bool decipher)
{
    m_error.clear();
    m_wrongPassword = false;
    // Cleared first and set last, so after a failed Begin, Feed and Finish refuse to run.
    m_keys = nullptr;
    if (method != kStore && method != kDeflate) return Fail("Unsupported compression method");
    if (!decipher && method != kStore) return Fail("A compressed member must be deciphered");
    if (!m_st) m_st = std::make_unique<State>();
    State& st = *m_st;
    st.Reset(method, decipher);
    if (method == kDeflate) {
        if (!st.zOpen) {
            // Negative window bits select raw deflate, without zlib header or trailer, which is
            // how ZIP stores it.
            if (inflateInit2(&st.z, -MAX_WBITS) != Z_OK) return Fail("Inflate set-up failed");
            st.zOpen = true;
        } else if (inflateReset(&st.z) != Z_OK) {
            return Fail("Inflate set-up failed");
        }
    }
    m_keys = std::move(keys);
    return true;
}

// Runs once per entry, when all 18 header bytes are in. The derived block holds the AES key in
// bytes 0 to 31, the HMAC key in 32 to 63 and the password check in 64 and 65.
bool CAesEntryDecoder::Header()
{
    State& st = *m_st;
    uint8_t keys[kKeysSize];
    if (!m_keys(st.header, keys)) return Fail("Key derivation failed");
    // Two bytes let about one wrong password in 65536 through; the authentication code in Finish
    // then catches it.
    const bool checkOk = CRYPTO_memcmp(keys + 2 * kKey, st.header + kSalt, kCheck) == 0;
    const bool ok = checkOk && st.ctr.Start(keys) && st.mac.Start(keys + kKey, kKey);
    // Wiped before the results are examined, so both failures below leave no keys on the stack.
    OPENSSL_cleanse(keys, sizeof keys);
    if (!checkOk) {
        m_wrongPassword = true;
        return Fail("Wrong archive key");
    }
    if (!ok) return Fail("Cipher set-up failed");
    st.started = true;
    return true;
}

bool CAesEntryDecoder::Output(const uint8_t* p, size_t n, const Sink& sink)
{
    State& st = *m_st;
    if (st.method == kStore) return n == 0 || sink(reinterpret_cast<const char*>(p), n);
    z_stream& z = st.z;
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    // Runs again while input remains or the output buffer came back full, as inflate may then hold
    // more output even with all input taken.
    do {
        // Tested on each pass, so bytes left over after the stream's end fail, whether they come
        // in this piece or a later one.
        if (st.zEnd) return z.avail_in == 0 || Fail("Data after the end of the member");
        z.next_out = st.out.data();
        z.avail_out = static_cast<uInt>(st.out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) st.zEnd = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail("Damaged compressed data");
        const size_t got = st.out.size() - z.avail_out;
        if (got && !sink(reinterpret_cast<const char*>(st.out.data()), got)) return false;
        // No progress without more input is no damage: the next piece carries on from here.
        if (rc == Z_BUF_ERROR && got == 0) break;
    } while (z.avail_in > 0 || z.avail_out == 0);
    return true;
}

bool CAesEntryDecoder::Data(const uint8_t* p, size_t n, const Sink& sink)
{
    if (n == 0) return true;
    State& st = *m_st;
    // The MAC covers the enciphered bytes, so it must see them before deciphering, and also when
    // deciphering is off.
    if (!st.mac.Update(p, n)) return Fail("Authentication failed");
    st.dataBytes += n;
    if (!st.decipher) return true;
    while (n > 0) {
        // The caller's buffer stays untouched: 150000 bytes pass through plain as 65536, 65536 and
        // 18928.
        const size_t piece = std::min(n, st.plain.size());
        uint8_t* dst = st.plain.data();
        if (!st.ctr.Apply(p, dst, piece)) return Fail("Deciphering failed");
        if (!Output(dst, piece, sink)) return false;
        p += piece;
        n -= piece;
    }
    return true;
}

bool CAesEntryDecoder::Feed(const uint8_t* p, size_t n, const Sink& sink)
{
    if (!m_keys) return Fail("Not started");
    State& st = *m_st;
    if (!st.started) {
        const size_t take = std::min(n, sizeof st.header - st.headerGot);
        std::memcpy(st.header + st.headerGot, p, take);
        st.headerGot += take;
        p += take;
        n -= take;
        if (st.headerGot < sizeof st.header) return true;
        if (!Header()) return false;
    }
    // The last kAuth bytes are held back until more come: at the end they are the code.
    if (st.pendingGot + n <= kAuth) {
        std::memcpy(st.pending + st.pendingGot, p, n);
        st.pendingGot += n;
        return true;
    }
    // Whatever exceeds ten bytes is surely data. With 6 pending and 20 new, 16 are ready: the 6
    // pending and 10 new ones, and the last 10 new ones are kept. The older pending bytes must go
    // first to keep MAC and cipher in order.
    const size_t ready = st.pendingGot + n - kAuth;
    const size_t fromPending = std::min(ready, st.pendingGot);
    if (!Data(st.pending, fromPending, sink)) return false;
    std::memmove(st.pending, st.pending + fromPending, st.pendingGot - fromPending);
    st.pendingGot -= fromPending;
    const size_t fromNew = ready - fromPending;
    if (!Data(p, fromNew, sink)) return false;
    std::memcpy(st.pending + st.pendingGot, p + fromNew, n - fromNew);
    st.pendingGot += n - fromNew;
    return true;
}

bool CAesEntryDecoder::Finish(const Sink& sink)
{
    if (!m_keys || !m_st->started || m_st->pendingGot != kAuth) return Fail("Damaged member: too short");
    State& st = *m_st;
    m_keys = nullptr;  // the entry is done either way
    uint8_t mac[kAuth];
    // Plain bytes have already reached the sink by now, so the caller may count on them only once
    // this returns true.
    if (!st.mac.Final(mac, kAuth) || CRYPTO_memcmp(mac, st.pending, kAuth) != 0)
        return Fail("Damaged member: authentication code does not match");
    if (st.method == kDeflate && !st.zEnd) {
        // An empty call gives inflate a last chance to reach its end; a stream still open after it
        // was cut short.
        if (!Output(nullptr, 0, sink) || !st.zEnd) return Fail("Damaged compressed data: no end");
    }
    return true;
}
