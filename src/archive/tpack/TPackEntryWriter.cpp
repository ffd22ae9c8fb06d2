/*
 * Builds the entries of a ZIP archive whose files are AES-256 enciphered. WriteFile probes the
 * start of a file and passes it to WriteStored or WriteDeflated, which hand the local header, salt
 * and check bytes, enciphered data and authentication code, in that order, to the caller's emit.
 * The header comes first but states checksum and sizes, so a stored file may be read twice and a
 * deflated one is held back until it is complete. Buffers and cipher contexts in State are reused
 * from file to file, so one writer handles one file at a time. CentralHeader also needs the
 * entry's offset, which WriteFile does not set.
 */
#include "archive/tpack/TPackEntryWriter.h"

#include "archive/FastCrc.h"
#include "archive/tpack/AesCtrStream.h"
#include "archive/tpack/AesEntryDecoder.h"
#include "archive/tpack/FileCrcCache.h"
#include "archive/tpack/HmacSha1.h"
#include "archive/tpack/LittleEndian.h"
#include "archive/tpack/Pbkdf2Sha1.h"
#include "base/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// The derived keys lie in one block: 32 bytes for the cipher, 32 for the authentication, then the
// 2 check bytes.
constexpr size_t kSalt = CAesEntryDecoder::kSaltSize, kCheck = 2, kAuth = 10, kKey = 32,
                 kKeys = CAesEntryDecoder::kKeysSize;
// The probe is read into a buffer of this size too, so kProbeBytes must not grow beyond it.
constexpr size_t kBuffer = 256 * 1024;
// A deflated entry is held in memory up to this much, the rest in a temporary file.
constexpr size_t kHoldInMemory = 1024 * 1024;

// Whether deflate pays, judged on the first block as a fast deflate packs it: data that is
// already packed (images, archives, firmware) stays above the bar and is stored instead.
constexpr size_t kProbeBytes = 64 * 1024;
// For a full probe of 65536 bytes the bar is 62259.2: packed to 62259 bytes it is deflated, to
// 62260 it is stored.
constexpr double kPaysBelow = 0.95;  // packed size / plain size
// zlib's level 3: text and web pages pack within a few percent of level 6 in half its time.
constexpr int kDeflateLevel = 3;

// What the headers say of the entries.
constexpr uint32_t kLocalSignature = 0x04034b50, kCentralSignature = 0x02014b50;
constexpr uint16_t kMadeBy = (3 << 8) | 63;  // Unix, 6.3
constexpr uint16_t kNeedsFolder = 20, kNeedsZip64 = 45, kNeedsAes = 51;
constexpr uint16_t kFlagEnciphered = 0x0001, kFlagUtf8 = 0x0800;
// Only says that the entry is AES enciphered; the real method, stored or deflated, is in the AES
// extra field.
constexpr uint16_t kMethodAes = 99;
constexpr uint16_t kExtraZip64 = 0x0001, kExtraAes = 0x9901;
constexpr uint16_t kAesVendorVersion = 2, kAesStrength256 = 3;
// ZIP keeps the Unix mode in the upper 16 bits: 040777 is 0x41FF, a folder with all permissions,
// which gives 0x41FF0000.
constexpr uint32_t kFolderAttributes = 040777u << 16;
// Below this size the checksum is left 0, so that it tells nothing about a short text.
constexpr uint64_t kCrcFrom = 20;

using le::Put16;
using le::Put32;
using le::Put64;

// All ones sends a reader to the ZIP64 extra field, so big must be true exactly when the value was
// put there.
uint32_t Low32(uint64_t v, bool big) { return big ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// A name that is UTF-8 and not plain ASCII is marked as UTF-8; others (ASCII, or bytes of some
// local code page) are left unmarked.
bool MarkedUtf8(const std::string& name)
{
    bool ascii = true;
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        size_t more = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        ascii = false;
        // C0 and C1 could only begin overlong forms and nothing above F4 is UTF-8, so these bytes
        // settle the answer as not UTF-8.
        if ((c & 0xE0) == 0xC0 && c >= 0xC2) more = 1;
        else if ((c & 0xF0) == 0xE0) more = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4) more = 3;
        else return false;
        // The bytes C3 A9 pass as one character, while a lone E9 followed by a letter, or a
        // sequence cut off by the end of the name, leaves the name unmarked.
        for (size_t k = 1; k <= more; ++k)
            if (i + k >= name.size() || (static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return !ascii;
}

// Local time, in steps of two seconds: 13:45:31 becomes 13 << 11 | 45 << 5 | 15 = 0x6DAF and reads
// back as 13:45:30.
void DosTime(time_t when, uint16_t& time, uint16_t& date)
{
    struct tm tm {};
    // The year is stored as an offset from 1980, so an earlier time cannot be expressed and gets
    // the first day there is.
    if (!localtime_r(&when, &tm) || tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

std::string AesExtra(uint16_t innerMethod)
{
    std::string x;
    Put16(x, kExtraAes);
    // Length of what follows: version 2, "AE" 2, strength 1, method 2 bytes. The whole field takes
    // 11 with its id and length.
    Put16(x, 7);
    Put16(x, kAesVendorVersion);
    x += "AE";
    x.push_back(static_cast<char>(kAesStrength256));
    Put16(x, innerMethod);
    return x;
}

// Up to n bytes; fewer only at the end of the file. -1 on a read error.
ssize_t ReadUpTo(int fd, uint8_t* p, size_t n)
{
    // Keeps reading after a short read, because the callers take fewer than n bytes as the end of
    // the file.
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

bool WriteAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Packs the probe once at zlib's fastest level and looks only at the size. An error counts as
// worth deflating, which costs space at worst, as deflate can carry any data.
bool DeflatePays(const uint8_t* p, size_t n, std::vector<uint8_t>& scratch)
{
    // Too small to tell: deflated.
    if (n < 512) return true;
    uLongf packed = compressBound(static_cast<uLong>(n));
    if (scratch.size() < packed) scratch.resize(packed);
    if (compress2(scratch.data(), &packed, p, static_cast<uLong>(n), 1) != Z_OK) return true;
    return static_cast<double>(packed) < kPaysBelow * static_cast<double>(n);
}

// An unnamed file for what does not fit in memory; it goes when closed.
int OpenSpill()
{
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : "/tmp";
    // Not every file system knows O_TMPFILE; the fallback makes a named file and unlinks it at
    // once, after which the open descriptor alone keeps it alive.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string tmpl = dir + "/tpack-XXXXXX";
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(tmpl.c_str());
    return fd;
}

}  // namespace

// What is kept between files to save setting it up again. The cipher and authentication are
// restarted by Begin, the held data is emptied by WriteDeflated.
struct CTPackEntryWriter::State
{
    CAesCtrStream ctr;
    CHmacSha1 mac;
    z_stream z{};
    // True once deflateInit2 has succeeded: later files then only reset the stream, and the
    // destructor has something to end.
    bool zOpen = false;
    // Plain file data, from the probe on; EmitHeld reuses it for reading the temporary file back,
    // when no plain data is needed any more.
    std::vector<uint8_t> in = std::vector<uint8_t>(kBuffer);
    // Scratch space for the probe, then deflate's output, which is enciphered in place.
    std::vector<uint8_t> out = std::vector<uint8_t>(kBuffer);
    // The beginning of the deflated entry; whatever is in spill comes after it.
    std::vector<uint8_t> held;
    CUniqueFd spill;
    uint64_t spilled = 0;
    struct stat before {};  // the file as it was opened

    ~State()
    {
        if (zOpen) deflateEnd(&z);
        OPENSSL_cleanse(in.data(), in.size());
    }
};

CTPackEntryWriter::CTPackEntryWriter(const CPbkdf2Sha1& kdf) : m_kdf(kdf), m_st(std::make_unique<State>()) {}

// Defined here and not in the class because State must be a complete type where it is deleted.
CTPackEntryWriter::~CTPackEntryWriter() = default;

bool CTPackEntryWriter::Fail(const std::string& text)
{
    m_error = text;
    return false;
}

// A folder has no data and so neither the enciphered flag nor an AES field. The name is used
// unchanged: the "/" by which ZIP knows a folder must already end it.
tagZipEntry CTPackEntryWriter::Folder(const std::string& name, time_t when)
{
    tagZipEntry e;
    e.name = name;
    e.isDir = true;
    e.flags = MarkedUtf8(name) ? kFlagUtf8 : 0;
    DosTime(when, e.dosTime, e.dosDate);
    e.attributes = kFolderAttributes;
    return e;
}

// Packed size, plain size and checksum must be final, since nothing comes back to correct the
// header later.
std::string CTPackEntryWriter::LocalHeader(const tagZipEntry& e, uint64_t zip64From)
{
    // One large size is enough to move both: with a limit of 4 GiB, 5 GiB packed to 1 GiB puts
    // both values in the ZIP64 field and all ones in both 32-bit fields.
    const bool big = e.size >= zip64From || e.packed >= zip64From;
    std::string extra;
    if (big) {
        // The local form carries both sizes.
        Put16(extra, kExtraZip64);
        Put16(extra, 16);
        Put64(extra, e.size);
        Put64(extra, e.packed);
    }
    if (!e.isDir) extra += AesExtra(e.innerMethod);
    std::string h;
    Put32(h, kLocalSignature);
    // The AES version, 51, is above the 45 of ZIP64, so a file needs no distinction by size.
    Put16(h, e.isDir ? (big ? kNeedsZip64 : kNeedsFolder) : kNeedsAes);
    Put16(h, e.flags);
    Put16(h, e.method);
    Put16(h, e.dosTime);
    Put16(h, e.dosDate);
    Put32(h, e.crc);
    Put32(h, Low32(e.packed, big));
    Put32(h, Low32(e.size, big));
    Put16(h, static_cast<uint16_t>(e.name.size()));
    Put16(h, static_cast<uint16_t>(extra.size()));
    return h + e.name + extra;
}

// Unlike the local form, the ZIP64 field holds only the values that reached the limit. A reader
// tells which they are by the all-ones fields, so their order (size, packed, offset) and the masks
// below must agree: a small file far into the archive has just its 8-byte offset there.
std::string CTPackEntryWriter::CentralHeader(const tagZipEntry& e, uint64_t zip64From)
{
    const bool bigSize = e.size >= zip64From, bigPacked = e.packed >= zip64From, bigOffset = e.offset >= zip64From;
    std::string extra;
    if (bigSize || bigPacked || bigOffset) {
        std::string values;
        if (bigSize) Put64(values, e.size);
        if (bigPacked) Put64(values, e.packed);
        if (bigOffset) Put64(values, e.offset);
        Put16(extra, kExtraZip64);
        Put16(extra, static_cast<uint16_t>(values.size()));
        extra += values;
    }
    if (!e.isDir) extra += AesExtra(e.innerMethod);
    std::string h;
    Put32(h, kCentralSignature);
    Put16(h, kMadeBy);
    // A folder gets no AES field, so anything in extra must be the ZIP64 one.
    Put16(h, e.isDir ? (extra.empty() ? kNeedsFolder : kNeedsZip64) : kNeedsAes);
    Put16(h, e.flags);
    Put16(h, e.method);
    Put16(h, e.dosTime);
    Put16(h, e.dosDate);
    Put32(h, e.crc);
    Put32(h, Low32(e.packed, bigPacked));
    Put32(h, Low32(e.size, bigSize));
    Put16(h, static_cast<uint16_t>(e.name.size()));
    Put16(h, static_cast<uint16_t>(extra.size()));
    Put16(h, 0);  // comment
    Put16(h, 0);  // disk
    Put16(h, 0);  // internal attributes
    Put32(h, e.attributes);
    Put32(h, Low32(e.offset, bigOffset));
    return h + e.name + extra;
}

// Starts cipher and authentication for one entry and fills in the salt and check bytes that
// precede its data. It must run anew for each entry: in counter mode two entries with the same key
// would share their key stream, and only the fresh salt makes the keys differ.
bool CTPackEntryWriter::Begin(uint8_t* saltAndCheck)
{
    State& st = *m_st;
    uint8_t keys[kKeys];
    const bool ok = RAND_bytes(saltAndCheck, static_cast<int>(kSalt)) == 1 &&
                    CAesEntryDecoder::DeriveKeys(m_kdf, saltAndCheck, keys) && st.ctr.Start(keys) &&
                    st.mac.Start(keys + kKey, kKey);
    // The check bytes follow the two 32-byte keys, at offset 64; from them a reader can turn down
    // most wrong passwords before deciphering anything.
    std::memcpy(saltAndCheck + kSalt, keys + 2 * kKey, kCheck);
    OPENSSL_cleanse(keys, sizeof keys);
    return ok || Fail("Cipher set-up failed");
}

bool CTPackEntryWriter::Encipher(uint8_t* p, size_t n)
{
    // Overwrites the plain bytes, so the checksum and deflate must have had them before. The code
    // is taken over the enciphered bytes, in the order in which they are emitted.
    return (m_st->ctr.Apply(p, p, n) && m_st->mac.Update(p, n)) || Fail("Enciphering failed");
}

bool CTPackEntryWriter::EmitCode(const Emit& emit)
{
    uint8_t mac[kAuth];
    if (!m_st->mac.Final(mac, kAuth)) return Fail("Authentication failed");
    // When emit answers false no text is set here, so an empty m_error after a failed WriteFile
    // means that the output side refused.
    return emit(mac, kAuth);
}

bool CTPackEntryWriter::WriteFile(const std::string& path, const std::string& name, const Emit& emit,
                                  tagZipEntry& entry)
{
    m_error.clear();
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Asked of the open descriptor, so that size, mode and times belong to the very file that is
    // read.
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return Fail("Cannot read " + name + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail("Not a file: " + name);
    m_st->before = st;
    entry = tagZipEntry();
    entry.name = name;
    entry.flags = kFlagEnciphered | (MarkedUtf8(name) ? kFlagUtf8 : 0);
    entry.method = kMethodAes;
    DosTime(st.st_mtime, entry.dosTime, entry.dosDate);
    // A promise for the header: both ways of writing fail when the bytes read do not add up to it.
    entry.size = static_cast<uint64_t>(st.st_size);
    // A regular file with mode 0644 is 0100644, or 0x81A4, and gives 0x81A40000.
    entry.attributes = (static_cast<uint32_t>(st.st_mode) & 0xFFFFu) << 16;
    // These bytes stay in the buffer as the first block of the entry, and the descriptor now
    // stands behind them.
    const ssize_t probed = ReadUpTo(fd.Get(), m_st->in.data(), kProbeBytes);
    if (probed < 0) return Fail("Cannot read " + name);
    const size_t got = static_cast<size_t>(probed);
    return DeflatePays(m_st->in.data(), got, m_st->out) ? WriteDeflated(fd.Get(), got, emit, entry)
                                                         : WriteStored(fd.Get(), got, emit, entry);
}

bool CTPackEntryWriter::WriteStored(int fd, size_t probed, const Emit& emit, tagZipEntry& entry)
{
    State& st = *m_st;
    const std::string changed = entry.name + " changed while read";
    // The checksum goes into the header, before the data: a first pass for it, unless the file
    // was read whole a moment ago.
    uint32_t known = 0;
    // With a checksum known for this state of the file, the first pass is skipped and the size is
    // taken from fstat.
    const bool cached = CFileCrcCache::Take(st.before, known);
    uint32_t crc = cached ? known : fastcrc::Update(0, st.in.data(), probed);
    uint64_t total = cached ? entry.size : probed;
    // A shorter probe has already met the end of the file. For 300000 bytes the probe takes 65536
    // and the next read 234464, less than a buffer, which ends the loop.
    while (!cached && probed == kProbeBytes) {
        const ssize_t r = ReadUpTo(fd, st.in.data(), kBuffer);
        if (r < 0) return Fail("Cannot read " + entry.name);
        crc = fastcrc::Update(crc, st.in.data(), static_cast<size_t>(r));
        total += static_cast<uint64_t>(r);
        if (static_cast<size_t>(r) < kBuffer) break;
    }
    if (total != entry.size) return Fail(changed);
    entry.innerMethod = 0;
    entry.crc = entry.size < kCrcFrom ? 0 : static_cast<uint32_t>(crc);
    // Enciphering in counter mode adds no padding, so the packed size is known before a byte is
    // enciphered.
    entry.packed = entry.size + kSalt + kCheck + kAuth;
    uint8_t saltAndCheck[kSalt + kCheck];
    if (!Begin(saltAndCheck)) return false;
    const std::string header = LocalHeader(entry, m_zip64From);
    if (!emit(reinterpret_cast<const uint8_t*>(header.data()), header.size()) || !emit(saltAndCheck, sizeof saltAndCheck))
        return false;
    // The probe, and the first pass if there was one, moved the position; the data is now read
    // again from the start.
    if (::lseek(fd, 0, SEEK_SET) != 0) return Fail("Cannot read " + entry.name);
    uint64_t done = 0;
    for (;;) {
        const ssize_t r = ReadUpTo(fd, st.in.data(), kBuffer);
        if (r < 0) return Fail("Cannot read " + entry.name);
        const size_t n = static_cast<size_t>(r);
        done += n;
        // Tested before emitting, so that a file that has grown never puts out more data than the
        // header announced.
        if (done > entry.size) return Fail(changed);
        if (n && (!Encipher(st.in.data(), n) || !emit(st.in.data(), n))) return false;
        if (n < kBuffer) break;
    }
    // A file written to between the passes would not match its checksum: refused, not packed wrongly.
    struct stat after {};
    // The change time is compared as well because a program can set the modification time back.
    // Header and data have already gone to emit by now, so after a failure the caller has to
    // discard them.
    if (done != entry.size || ::fstat(fd, &after) != 0 || after.st_size != st.before.st_size ||
        after.st_mtim.tv_sec != st.before.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.before.st_mtim.tv_nsec ||
        after.st_ctim.tv_sec != st.before.st_ctim.tv_sec || after.st_ctim.tv_nsec != st.before.st_ctim.tv_nsec)
        return Fail(changed);
    return EmitCode(emit);
}

bool CTPackEntryWriter::Hold(const uint8_t* p, size_t n)
{
    State& st = *m_st;
    // Once the temporary file is open everything goes there, even what would still fit in memory,
    // or the order would be lost. With 900 KiB held, a block of 200 KiB opens it, and a later one
    // of 10 KiB follows it there.
    if (!st.spill.Valid() && st.held.size() + n <= kHoldInMemory) {
        st.held.insert(st.held.end(), p, p + n);
        return true;
    }
    if (!st.spill.Valid()) {
        st.spill.Reset(OpenSpill());
        if (!st.spill.Valid()) return Fail("Cannot create a temporary file");
    }
    if (!WriteAll(st.spill.Get(), p, n)) return Fail("Cannot write a temporary file");
    st.spilled += n;
    return true;
}

bool CTPackEntryWriter::EmitHeld(const Emit& emit)
{
    State& st = *m_st;
    if (!st.held.empty() && !emit(st.held.data(), st.held.size())) return false;
    for (uint64_t off = 0; off < st.spilled;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBuffer, st.spilled - off));
        // pread takes its own offset, so the position left by writing does not matter. A short
        // read is a failure, as n never exceeds what was written.
        const ssize_t r = ::pread(st.spill.Get(), st.in.data(), n, static_cast<off_t>(off));
        if (r != static_cast<ssize_t>(n)) return Fail("Cannot read a temporary file");
        if (!emit(st.in.data(), n)) return false;
        off += n;
    }
    return true;
}

bool CTPackEntryWriter::WriteDeflated(int fd, size_t probed, const Emit& emit, tagZipEntry& entry)
{
    State& st = *m_st;
    // A previous file that failed halfway may have left its data here.
    st.held.clear();
    st.spill.Reset();
    st.spilled = 0;
    z_stream& z = st.z;
    if (!st.zOpen) {
        // Negative window bits give raw deflate data without zlib's header and trailer, as ZIP
        // entries require.
        if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return Fail("Deflate set-up failed");
        st.zOpen = true;
    } else if (deflateReset(&z) != Z_OK) {
        return Fail("Deflate set-up failed");
    }
    uint8_t saltAndCheck[kSalt + kCheck];
    if (!Begin(saltAndCheck)) return false;
    // Deflated, enciphered and held as it comes; the header follows once the sizes are known.
    auto pack = [&](const uint8_t* p, size_t n, int flush) {
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = static_cast<uInt>(n);
        int rc = Z_OK;
        // One input block can fill the output buffer several times. Without Z_FINISH a buffer left
        // partly empty means that deflate has taken all input; with it, only Z_STREAM_END means
        // that everything is out.
        do {
            z.next_out = st.out.data();
            z.avail_out = static_cast<uInt>(st.out.size());
            rc = deflate(&z, flush);
            // Z_BUF_ERROR is let through: it only says that there was nothing more to do in this
            // call.
            if (rc == Z_STREAM_ERROR) return Fail("Deflate failed");
            const size_t made = st.out.size() - z.avail_out;
            if (made && (!Encipher(st.out.data(), made) || !Hold(st.out.data(), made))) return false;
        } while (flush == Z_FINISH ? rc != Z_STREAM_END : z.avail_out == 0);
        return true;
    };
    uint32_t crc = fastcrc::Update(0, st.in.data(), probed);
    uint64_t total = probed;
    if (!pack(st.in.data(), probed, Z_NO_FLUSH)) return false;
    while (probed == kProbeBytes) {
        const ssize_t r = ReadUpTo(fd, st.in.data(), kBuffer);
        if (r < 0) return Fail("Cannot read " + entry.name);
        const size_t n = static_cast<size_t>(r);
        crc = fastcrc::Update(crc, st.in.data(), n);
        total += n;
        if (!pack(st.in.data(), n, Z_NO_FLUSH)) return false;
        if (n < kBuffer) break;
    }
    // Deflate keeps data back until it is told to finish. An empty file also gets its end mark
    // here, without which the entry could not be inflated.
    if (!pack(nullptr, 0, Z_FINISH)) return false;
    // Nothing has been emitted so far, so this failure, unlike the one in WriteStored, leaves the
    // output untouched.
    if (total != entry.size) return Fail(entry.name + " changed while read");
    entry.innerMethod = Z_DEFLATED;
    entry.crc = entry.size < kCrcFrom ? 0 : static_cast<uint32_t>(crc);
    // Counts the deflated bytes in memory and in the temporary file; it must be set before
    // LocalHeader, which writes it down.
    entry.packed = st.held.size() + st.spilled + kSalt + kCheck + kAuth;
    const std::string header = LocalHeader(entry, m_zip64From);
    const bool ok = emit(reinterpret_cast<const uint8_t*>(header.data()), header.size()) &&
                    emit(saltAndCheck, sizeof saltAndCheck) && EmitHeld(emit) && EmitCode(emit);
    // Gives the temporary file's disk space back now and not at the next file; the memory of held
    // stays reserved for reuse.
    st.held.clear();
    st.spill.Reset();
    st.spilled = 0;
    return ok;
}
