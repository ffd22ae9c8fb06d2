/*
 * Turns a file into an enciphered one laid out as magic, salt, nonce, AES-256-GCM data and tag,
 * and back again. Encrypt and Decrypt write to a temporary file beside the destination and put it
 * in place only after the last step succeeded. Decrypt and Check share Run, which deciphers into a
 * descriptor, or into nothing when that is negative. The key exists only during a call, derived
 * from the key table and the file's own salt. Failures leave their text in m_error, which the
 * public calls clear first.
 */
#include "archive/tpack/TPackCipher.h"

#include "base/DurableReplace.h"
#include "base/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kSalt = 16, kNonce = 12, kTag = 16;
// 8 + 16 + 12 = 36 bytes, so with the tag the shortest acceptable file, one made from an empty
// source, has 52.
constexpr size_t kHeader = sizeof(CTPackCipher::kMagic) + kSalt + kNonce;
// Not recorded in the header: files made with another count no longer open once this is changed.
constexpr int kIterations = 10000;
constexpr size_t kChunk = 64 * 1024;

struct CtxFree { void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); } };

// Exactly n bytes or false: an end of file before that counts as a failure, so a file cut short
// while it is read is noticed.
bool ReadFull(int fd, void* buf, size_t n)
{
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A negative descriptor swallows the bytes and succeeds, which lets Run go through the same steps
// for Check as for Decrypt.
bool WriteFull(int fd, const void* buf, size_t n)
{
    if (fd < 0) return true;  // checking only
    auto* p = static_cast<const unsigned char*>(buf);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool DeriveKey(const std::string& table, const unsigned char* salt, unsigned char key[32])
{
    return PKCS5_PBKDF2_HMAC(table.data(), static_cast<int>(table.size()), salt, kSalt, kIterations, EVP_sha256(),
                             32, key) == 1;
}

// A fresh file beside path, replaced over it once complete.
std::string TempBeside(const std::string& path, int& fd)
{
    // The same folder keeps the temporary file on the destination's file system, where a rename
    // can put it in place.
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkstemp writes the chosen name over the X's, hence the writable, zero-terminated copy in
    // buf.
    fd = ::mkstemp(buf.data());
    return fd >= 0 ? std::string(buf.data()) : std::string();
}

}  // namespace

CTPackCipher::~CTPackCipher() { std::fill(m_table.begin(), m_table.end(), '\0'); }

bool CTPackCipher::Fail(const std::string& text)
{
    m_error = text;
    return false;
}

bool CTPackCipher::Encrypt(const std::string& destination, const std::string& source)
{
    // An old text must not survive: the end of the call takes an empty m_error to mean that no
    // step has named a cause yet.
    m_error.clear();
    if (m_table.empty()) return Fail("No archive key");
    CUniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return Fail("Cannot open " + source + ": " + std::strerror(errno));
    unsigned char header[kHeader];
    std::memcpy(header, kMagic, sizeof kMagic);
    // Salt and nonce lie next to each other in the header, so one call fills both. GCM breaks down
    // when a nonce recurs under one key; a new salt also gives each file a key of its own.
    if (RAND_bytes(header + sizeof kMagic, kSalt + kNonce) != 1) return Fail("No random data");
    unsigned char key[32];
    if (!DeriveKey(m_table, header + sizeof kMagic, key)) return Fail("Key derivation failed");
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order matters: cipher, then nonce length, then key and nonce, then the header. Passing
    // the header with no output buffer makes it authenticated data, which GCM takes before the
    // first data byte; a changed magic, salt or nonce then fails at the tag.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, header + sizeof kMagic + kSalt) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, header, kHeader) == 1;
    // The context has its own copy by now, and the wipe comes before the check so that a failed
    // set-up is covered too.
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return Fail("Cipher set-up failed");

    int outFd = -1;
    const std::string tmp = TempBeside(destination, outFd);
    CUniqueFd out(outFd);
    if (out.Get() < 0) return Fail("Cannot create " + destination + ": " + std::strerror(errno));
    ok = WriteFull(out.Get(), header, kHeader);
    std::vector<unsigned char> buf(kChunk), enc(kChunk + 16);
    while (ok) {
        const ssize_t r = ::read(in.Get(), buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        // Sets the text here; a failed write leaves m_error empty and gets the general text at the
        // end.
        if (r < 0) { ok = Fail("Cannot read " + source); break; }
        if (r == 0) break;
        ok = EVP_EncryptUpdate(ctx.get(), enc.data(), &len, buf.data(), static_cast<int>(r)) == 1 &&
             WriteFull(out.Get(), enc.data(), static_cast<size_t>(len));
    }
    unsigned char tag[kTag];
    // The tag exists only after the final step, and it goes last in the file, where Run looks for
    // it.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), enc.data(), &len) == 1 &&
         WriteFull(out.Get(), enc.data(), static_cast<size_t>(len)) &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1 && WriteFull(out.Get(), tag, kTag);
    // Close stands first so that it runs even after a failure; an error reported only on closing
    // also fails the call.
    ok = out.Close() && ok;
    if (!ok) ::unlink(tmp.c_str());
    if (!ok || !durable::Replace(tmp, destination, durable::DataSync::Always))
        return m_error.empty() ? Fail("Cannot write " + destination) : false;
    return true;
}

// Deciphers source into outFd. Data is written before the tag at the end has been checked, so a
// caller must not use the output until this answers true.
bool CTPackCipher::Run(const std::string& source, int outFd)
{
    if (m_table.empty()) return Fail("No archive key");
    CUniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return Fail("Cannot open " + source + ": " + std::strerror(errno));
    struct stat st{};
    // The size has to be real, because the end of the data is worked out from it; a pipe or device
    // has none.
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail("Not a file: " + source);
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    unsigned char header[kHeader];
    // The size is tested first, which also keeps the subtraction for left from wrapping below
    // zero.
    if (fileSize < kHeader + kTag || !ReadFull(in.Get(), header, kHeader) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return Fail("Not an enciphered configuration file");
    unsigned char key[32];
    if (!DeriveKey(m_table, header + sizeof kMagic, key)) return Fail("Key derivation failed");
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, header + sizeof kMagic + kSalt) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, header, kHeader) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return Fail("Cipher set-up failed");
    // What lies between header and tag: a file of 100 bytes holds 100 - 36 - 16 = 48 bytes of
    // data.
    uint64_t left = fileSize - kHeader - kTag;
    std::vector<unsigned char> buf(kChunk), dec(kChunk + 16);
    while (left > 0) {
        const size_t n = left < kChunk ? static_cast<size_t>(left) : kChunk;
        if (!ReadFull(in.Get(), buf.data(), n)) return Fail("Cannot read " + source);
        if (EVP_DecryptUpdate(ctx.get(), dec.data(), &len, buf.data(), static_cast<int>(n)) != 1)
            return Fail("Deciphering failed");
        if (!WriteFull(outFd, dec.data(), static_cast<size_t>(len))) return Fail("Cannot write the deciphered file");
        left -= n;
    }
    unsigned char tag[kTag];
    if (!ReadFull(in.Get(), tag, kTag)) return Fail("Cannot read " + source);
    // The stored tag must be set before the final step, which does the comparison. A wrong key
    // table shows up only here, since the earlier steps produce bytes with any key.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dec.data(), &len) != 1)
        return Fail("Configuration file damaged or made with another key");
    return WriteFull(outFd, dec.data(), static_cast<size_t>(len)) || Fail("Cannot write the deciphered file");
}

bool CTPackCipher::Decrypt(const std::string& destination, const std::string& source)
{
    m_error.clear();
    int fd = -1;
    const std::string tmp = TempBeside(destination, fd);
    CUniqueFd out(fd);
    if (out.Get() < 0) return Fail("Cannot create " + destination + ": " + std::strerror(errno));
    // Run writes to the temporary file only, so a bad tag found at the very end still leaves the
    // old destination untouched.
    bool ok = Run(source, out.Get());
    ok = out.Close() && ok;
    if (!ok) ::unlink(tmp.c_str());
    if (!ok || !durable::Replace(tmp, destination, durable::DataSync::WhenReplacing))
        return m_error.empty() ? Fail("Cannot write " + destination) : false;
    return true;
}

bool CTPackCipher::Check(const std::string& path)
{
    m_error.clear();
    return Run(path, -1);
}
