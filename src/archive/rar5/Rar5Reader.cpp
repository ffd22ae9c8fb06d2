/*
 * Opens an archive, parses its chain of block headers into an in-memory list of entries, and then
 * reads member data by offset from the one descriptor that stays open. Open must succeed before
 * the extraction and test calls, which find an entry, run it through Precheck (name, type, key,
 * sizes) and only then touch its data. Extraction streams through StreamData into a temporary file
 * that is renamed once the checksum matches, while testing and viewing go through CRar5MemberView.
 * Derived keys are cached until Close, and failures travel as return codes with the text kept in
 * m_error.
 */
#include "archive/rar5/Rar5Reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "archive/rar5/Rar5Cipher.h"
#include "archive/rar5/Rar5Crypto.h"
#include "archive/rar5/Rar5Cursor.h"
#include "archive/rar5/Rar5Format.h"
#include "archive/rar5/Rar5KeyCache.h"
#include "archive/rar5/Rar5MemberView.h"
#include "base/FdIo.h"

namespace {

// A multiple of 16, so StreamData gives the cipher whole AES blocks on each full pass: 65536 / 16
// = 4096 blocks.
constexpr size_t kIoBuffer = 64 * 1024;
// Threads that read the parts of a member being checked.
constexpr unsigned kCheckThreads = 8;


// The last component, for messages.
std::string ShortName(const std::string& path)
{
    // Both separators count, since stored names may use either; a path with no separator is
    // returned whole.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns false when the library fails or the digest is not 32 bytes long, and out must not be
// used then.
bool Sha256(const void* data, size_t len, uint8_t out[32])
{
    unsigned int n = 0;
    return EVP_Digest(data, len, out, &n, EVP_sha256(), nullptr) == 1 && n == 32;
}

// A temporary file beside the final one; its name does not depend on the member's name.
CUniqueFd CreateTemp(int dirFd, std::string& tmpName)
{
    // A name that is already taken is the one failure worth another try; after 16 collisions, or
    // on any other error, the caller gets an invalid descriptor and tmpName is left as it was.
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint8_t rnd[6];
        if (!rar5::RandomBytes(rnd, sizeof rnd)) break;
        char name[32];
        std::snprintf(name, sizeof name, ".rar5-%02x%02x%02x%02x%02x%02x.part", rnd[0], rnd[1], rnd[2], rnd[3],
                      rnd[4], rnd[5]);
        // O_EXCL makes the call fail rather than reuse an existing file, so the descriptor always
        // refers to a file created here. The mode 0666 is still reduced by the umask.
        const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            tmpName = name;
            return CUniqueFd(fd);
        }
        if (errno != EEXIST) break;
    }
    return CUniqueFd();
}

}  // namespace

CRar5Reader::CRar5Reader() = default;

CRar5Reader::~CRar5Reader()
{
    Close();
}

// Records the code and text and hands the code back, so callers can write "return Fail(...)".
// vsnprintf cuts the text to the 80-byte buffer; the precisions in the format strings keep long
// names from pushing out the fixed wording, for example 28 characters plus %.45s gives 73.
int CRar5Reader::Fail(int code, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(m_error, sizeof m_error, fmt, ap);
    va_end(ap);
    m_result = code;
    return code;
}

// Called by the public operations at their very end. The private steps return plain kRar5Ok, so
// the text of an earlier failure stays until a whole operation has succeeded.
int CRar5Reader::Succeed()
{
    std::snprintf(m_error, sizeof m_error, "All OK");
    m_result = kRar5Ok;
    return kRar5Ok;
}

// Also the first step of Open, so a reader can be reused for another archive. The last error and
// result are left alone, and so is the KDF limit.
void CRar5Reader::Close()
{
    m_fd.Reset();
    m_entries.clear();
    m_checked.clear();
    m_blocks.clear();
    m_fileSize = 0;
    m_trailing = 0;
    m_path.clear();
    // Keys of a std::map are const while in the map; extracting the node gives write access, so
    // both the lookup id (which holds a password hash) and the derived keys can be overwritten
    // before their memory is released.
    while (!m_cache.empty()) {
        auto node = m_cache.extract(m_cache.begin());
        rar5::Wipe(node.key().data(), node.key().size());
        rar5::Wipe(&node.mapped(), sizeof node.mapped());
    }
    m_derivations = 0;
}

int CRar5Reader::Open(const std::string& archivePath)
{
    Close();
    const std::string shortName = ShortName(archivePath);
    CUniqueFd fd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return Fail(kRar5ErrOpen, "Cannot open %.60s", shortName.c_str());
    if (!S_ISREG(st.st_mode)) return Fail(kRar5ErrOpen, "Not a file: %.60s", shortName.c_str());
    // The size is taken once here, and every later bounds check on blocks and data areas is made
    // against it.
    m_fileSize = static_cast<uint64_t>(st.st_size);
    uint8_t sig[8] = {};
    if (m_fileSize < sizeof sig || !PreadAll(fd.Get(), sig, sizeof sig, 0)) {
        return Fail(kRar5ErrNotRar, "%.50s is not a RAR archive", shortName.c_str());
    }
    if (std::memcmp(sig, rar5::kSignature, 8) != 0) {
        // The older format is recognised by a 7-byte signature, only to give a clearer message;
        // the result code is the same as for a foreign file.
        if (std::memcmp(sig, rar5::kSignatureRar4, 7) == 0) {
            return Fail(kRar5ErrNotRar, "%.40s: only RAR 5 archives are supported", shortName.c_str());
        }
        return Fail(kRar5ErrNotRar, "%.50s is not a RAR archive", shortName.c_str());
    }
    // ParseBlocks reads through m_fd and m_fileSize, so both must be set before it is called.
    m_fd = std::move(fd);
    m_path = archivePath;
    const int rc = ParseBlocks();
    // A failed parse closes the archive again, so IsOpen returns false and no half-built list of
    // entries remains.
    if (rc != kRar5Ok) {
        const int code = m_result;
        char text[sizeof m_error];
        std::memcpy(text, m_error, sizeof text);
        Close();
        std::memcpy(m_error, text, sizeof text);
        m_result = code;
        return code;
    }
    // Runs parallel to m_entries; nothing counts as checked until Verify has read it.
    m_checked.assign(m_entries.size(), false);
    return Succeed();
}

// Reads the header of the block at pos: hdr receives the bytes after the CRC field (size vint and
// body), bodyStart the index of the body in hdr, next the offset after the header (data follows).
int CRar5Reader::ReadBlockHeader(uint64_t pos, std::vector<uint8_t>& hdr, size_t& bodyStart, uint64_t& next)
{
    // The caller guarantees pos < m_fileSize, so this cannot wrap. The smallest possible start is
    // 4 CRC bytes plus one byte of size.
    const uint64_t left = m_fileSize - pos;
    if (left < 5) return Fail(kRar5ErrDamaged, "Unexpected end of archive");
    // The CRC field plus the longest vint: 64 bits at 7 bits per byte take 10 bytes. Near the end
    // of the file fewer bytes are read.
    uint8_t head[4 + 10];
    const size_t headLen = static_cast<size_t>(left < sizeof head ? left : sizeof head);
    if (!PreadAll(m_fd.Get(), head, headLen, pos)) return Fail(kRar5ErrOpen, "Read error in archive");
    CRar5Cursor c(head + 4, headLen - 4);
    const uint64_t size = c.Vint();
    if (!c.ok) return Fail(kRar5ErrDamaged, "Damaged block header at %llu", (unsigned long long)pos);
    // The length of the size field is what the cursor consumed. With 14 bytes read and 9 left
    // after Vint, it is 14 - 4 - 9 = 1.
    const size_t sizeLen = headLen - 4 - c.left;
    // The limit is tested before hdr is resized, so a damaged size cannot cause a huge allocation.
    if (size == 0 || size > rar5::kMaxHeaderSize) {
        return Fail(kRar5ErrDamaged, "Damaged block header at %llu", (unsigned long long)pos);
    }
    // Written as a subtraction so that a large size cannot overflow; sizeLen is at most left - 4,
    // so the right side never goes below zero.
    if (size > left - 4 - sizeLen) return Fail(kRar5ErrDamaged, "Unexpected end of archive");
    hdr.resize(sizeLen + static_cast<size_t>(size));
    // The size field is read again as part of hdr because the CRC covers it together with the
    // body.
    if (!PreadAll(m_fd.Get(), hdr.data(), hdr.size(), pos + 4)) return Fail(kRar5ErrOpen, "Read error in archive");
    if (rar5::Crc32(0, hdr.data(), hdr.size()) != rar5::GetU32(head)) {
        return Fail(kRar5ErrDamaged, "Header CRC error at %llu", (unsigned long long)pos);
    }
    bodyStart = sizeLen;
    // With a one-byte size field holding 32, hdr has 33 bytes and next is pos + 37.
    next = pos + 4 + hdr.size();
    return kRar5Ok;
}

// Walks from block to block until the end block, which is the only way out with success; a file
// that stops earlier is reported as truncated. Each pass moves pos past at least one header, so
// the loop ends.
int CRar5Reader::ParseBlocks()
{
    uint64_t pos = sizeof rar5::kSignature;
    bool first = true;
    std::vector<uint8_t> hdr;
    for (;;) {
        if (pos >= m_fileSize) return Fail(kRar5ErrDamaged, "Unexpected end of archive");
        size_t bodyStart = 0;
        uint64_t dataPos = 0;
        int rc = ReadBlockHeader(pos, hdr, bodyStart, dataPos);
        if (rc != kRar5Ok) return rc;
        CRar5Cursor c(hdr.data() + bodyStart, hdr.size() - bodyStart);
        tagRar5Block b;
        b.offset = pos;
        b.headerSize = dataPos - pos;
        b.type = c.Vint();
        b.flags = c.Vint();
        // The two size fields exist only when their flag is set, and they must be read in this
        // order. The cursor is tested once after them, which relies on a failed read leaving ok
        // false.
        const uint64_t extraSize = (b.flags & rar5::kHfExtra) ? c.Vint() : 0;
        b.dataSize = (b.flags & rar5::kHfData) ? c.Vint() : 0;
        // ParseFileBlock subtracts extraSize from the remaining length without a test of its own,
        // so this check must stay ahead of it.
        if (!c.ok || extraSize > c.left) {
            return Fail(kRar5ErrDamaged, "Damaged block header at %llu", (unsigned long long)pos);
        }
        // ReadBlockHeader has ensured dataPos <= m_fileSize, so the subtraction is exact, and the
        // sum on the next line can neither overflow nor pass the end of the file.
        if (b.dataSize > m_fileSize - dataPos) return Fail(kRar5ErrDamaged, "Unexpected end of archive");
        const uint64_t next = dataPos + b.dataSize;

        if (first && b.type != rar5::kBlockMain) return Fail(kRar5ErrDamaged, "Main archive header missing");
        if (!first && b.type == rar5::kBlockMain) return Fail(kRar5ErrDamaged, "Second main archive header");
        if ((b.type == rar5::kBlockFile || b.type == rar5::kBlockService) &&
            (b.flags & (rar5::kHfSplitBefore | rar5::kHfSplitAfter))) {
            return Fail(kRar5ErrUnsupported, "Multi-volume archives are not supported");
        }
        switch (b.type) {
        case rar5::kBlockMain: {
            const uint64_t archFlags = c.Vint();
            if (!c.ok) return Fail(kRar5ErrDamaged, "Damaged main archive header");
            if (archFlags & rar5::kMainVolume) return Fail(kRar5ErrUnsupported, "Multi-volume archives are not supported");
            first = false;
            // The continue skips the common tail of the loop, so pos has to be advanced here.
            pos = next;
            continue;  // the main header itself is not listed
        }
        case rar5::kBlockFile: {
            tagRar5Entry e;
            e.headerOffset = pos;
            e.headerSize = b.headerSize;
            e.dataOffset = dataPos;
            e.packedSize = b.dataSize;
            rc = ParseFileBlock(c.p, c.left, extraSize, e);
            if (rc != kRar5Ok) return rc;
            // Taken before the push_back, so it is the index the new entry is about to get.
            b.entry = static_cast<int>(m_entries.size());
            m_entries.push_back(std::move(e));
            break;
        }
        case rar5::kBlockService: {
            // Service headers share the layout of file headers, so the same parser checks them.
            // The entry is thrown away except for its name, and so never becomes a member that can
            // be listed or extracted.
            tagRar5Entry e;
            rc = ParseFileBlock(c.p, c.left, extraSize, e);
            if (rc != kRar5Ok) return rc;
            b.serviceName = e.name;
            break;
        }
        case rar5::kBlockCrypt:
            return Fail(kRar5ErrUnsupported, "Archives with encrypted headers are not supported");
        case rar5::kBlockEnd: {
            const uint64_t endFlags = c.Vint();
            if (!c.ok) return Fail(kRar5ErrDamaged, "Damaged end of archive header");
            if (endFlags & 1) return Fail(kRar5ErrUnsupported, "Multi-volume archives are not supported");
            // Anything after the end block is not part of the archive; the check says it is there.
            m_trailing = m_fileSize - next;
            return kRar5Ok;
        }
        default:
            break;  // unknown blocks are skipped by their sizes
        }
        m_blocks.push_back(std::move(b));
        pos = next;
    }
}

// The fields of a file or service header after the common ones; len covers them and the extra area.
int CRar5Reader::ParseFileBlock(const uint8_t* body, size_t len, uint64_t extraSize, tagRar5Entry& e)
{
    const size_t fieldsLen = len - static_cast<size_t>(extraSize);
    CRar5Cursor c(body, fieldsLen);
    const uint64_t fileFlags = c.Vint();
    e.size = c.Vint();
    c.Vint();  // attributes
    if (fileFlags & rar5::kFfTime) e.mtime = c.U32();
    if (fileFlags & rar5::kFfCrc) {
        e.dataCrc = c.U32();
        e.hasCrc = true;
    }
    const uint64_t comp = c.Vint();
    c.Vint();  // host OS
    const uint64_t nameLen = c.Vint();
    if (!c.ok || nameLen > c.left) return Fail(kRar5ErrDamaged, "Damaged file header");
    // Assigned by length rather than as a C string, so an embedded NUL stays in the name and
    // SafeRelativePath can refuse it.
    e.name.assign(reinterpret_cast<const char*>(c.p), static_cast<size_t>(nameLen));
    e.isDir = (fileFlags & rar5::kFfDirectory) != 0;
    e.sizeUnknown = (fileFlags & rar5::kFfSizeUnknown) != 0;
    e.compressed = (comp & rar5::kCompMethodMask) != 0;

    CRar5Cursor x(body + fieldsLen, static_cast<size_t>(extraSize));
    // Each record gets a cursor limited to its own size, and the outer one moves on before the
    // record is parsed. Unknown types are therefore skipped whole, and a known record with unread
    // trailing bytes does no harm.
    while (x.ok && x.left > 0) {
        const uint64_t recSize = x.Vint();
        if (!x.ok || recSize == 0 || recSize > x.left) return Fail(kRar5ErrDamaged, "Damaged extra area");
        CRar5Cursor r(x.p, static_cast<size_t>(recSize));
        x.Skip(recSize);
        const uint64_t type = r.Vint();
        if (type == rar5::kExtraCrypt) {
            const uint64_t version = r.Vint();
            const uint64_t flags = r.Vint();
            e.kdfLg2 = r.Byte();
            r.Bytes(e.salt, 16);
            r.Bytes(e.iv, 16);
            // The 8-byte check value comes with 4 bytes that verify it. A mismatch there means a
            // damaged header, which must not be reported later as a wrong password; hasPswCheck is
            // set only once they agree.
            if (flags & rar5::kCryptPswCheck) {
                uint8_t sum[4], want[4];
                r.Bytes(e.pswCheck, 8);
                r.Bytes(sum, 4);
                rar5::PswCheckSum(e.pswCheck, want);
                if (r.ok && std::memcmp(sum, want, 4) != 0) return Fail(kRar5ErrDamaged, "Damaged password check value");
                e.hasPswCheck = true;
            }
            if (!r.ok) return Fail(kRar5ErrDamaged, "Damaged encryption record");
            if (version != 0) return Fail(kRar5ErrUnsupported, "Unknown encryption version %llu", (unsigned long long)version);
            e.tweakedChecksums = (flags & rar5::kCryptTweaked) != 0;
            e.encrypted = true;
        } else if (type == rar5::kExtraRedir) {
            e.isLink = true;
        }
        if (!r.ok) return Fail(kRar5ErrDamaged, "Damaged extra area");
    }
    if (!x.ok) return Fail(kRar5ErrDamaged, "Damaged extra area");
    return kRar5Ok;
}

// Linear search that folds both sides; when several members have the same folded name, the first
// in archive order wins.
int CRar5Reader::Find(const std::string& name) const
{
    const std::string want = rar5::FoldName(name);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (rar5::FoldName(m_entries[i].name) == want) return static_cast<int>(i);
    }
    return -1;
}

// Rebuilds the name from its components instead of editing it: "a\.//b/" yields the parts "a",
// ".", "", "b" and "", and the result "a/b". A name such as "./." leaves nothing and is refused
// like an unsafe one, because callers take an empty result as refusal.
std::string CRar5Reader::SafeRelativePath(const std::string& storedName)
{
    std::string out;
    size_t i = 0;
    if (storedName.empty()) return out;
    if (storedName[0] == '/' || storedName[0] == '\\') return out;  // absolute
    // The bound is inclusive so that the last component is handled too; i becomes size + 1 after
    // it, which ends the loop. For a name ending in a separator, substr at i == size gives an
    // empty part.
    while (i <= storedName.size()) {
        size_t j = storedName.find_first_of("/\\", i);
        if (j == std::string::npos) j = storedName.size();
        const std::string part = storedName.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::string();
        for (const char ch : part) {
            // ':' is a drive letter or a stream name on the home platform; control characters
            // (NUL above all) never belong to a file name.
            if (ch == ':' || static_cast<unsigned char>(ch) < 0x20) return std::string();
        }
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// Fills key and hashKey from this reader's cache, then the process cache, then a fresh derivation,
// in that order of cost. On any failure neither output is written.
int CRar5Reader::CheckKey(const tagRar5Entry& e, const char* password, uint8_t key[32], uint8_t hashKey[32])
{
    const std::string shortName = ShortName(e.name);
    if (password == nullptr || *password == '\0') {
        return Fail(kRar5ErrNoKey, "%.50s is encrypted; a key is needed", shortName.c_str());
    }
    // Tested before the derivation because its cost doubles with each step; under the default
    // limit of 19, an exponent of 20 is refused.
    if (e.kdfLg2 > m_maxKdfLg2) {
        return Fail(kRar5ErrUnsupported, "%.30s: key derivation count 2^%d refused (at most 2^%d)", shortName.c_str(),
                    e.kdfLg2, m_maxKdfLg2);
    }
    const size_t pwdLen = std::strlen(password);
    uint8_t pwdHash[32];
    if (!Sha256(password, pwdLen, pwdHash)) return Fail(kRar5ErrGeneral, "Cryptographic library failure");
    // The id is 1 + 16 + 32 = 49 bytes and covers everything the derivation depends on. The
    // password goes in as a hash, so its plain text is not kept in the map.
    std::string id(1, static_cast<char>(e.kdfLg2));
    id.append(reinterpret_cast<const char*>(e.salt), 16);
    id.append(reinterpret_cast<const char*>(pwdHash), 32);
    rar5::Wipe(pwdHash, sizeof pwdHash);
    auto found = m_cache.find(id);
    if (found == m_cache.end()) {
        tagKdfKeys keys;
        // Another reader of this process may have derived them already (the same archive, opened
        // again for the next step of an upgrade).
        uint8_t shared[CRar5KeyCache::kKeyBytes];
        // Both copies below move the struct as raw bytes, 32 + 32 + 8 = 72, so its size must match
        // that of a shared cache entry.
        static_assert(sizeof keys == sizeof shared, "key cache entry size");
        if (CRar5KeyCache::Process().Find(id, shared)) {
            std::memcpy(&keys, shared, sizeof keys);
        } else {
            const bool ok = rar5::DeriveKeys(password, pwdLen, e.salt, e.kdfLg2, keys.key, keys.hashKey, keys.pswCheck);
            ++m_derivations;
            if (!ok) {
                rar5::Wipe(&keys, sizeof keys);
                rar5::Wipe(id.data(), id.size());
                return Fail(kRar5ErrGeneral, "Cryptographic library failure");
            }
            std::memcpy(shared, &keys, sizeof keys);
            CRar5KeyCache::Process().Store(id, shared);
        }
        rar5::Wipe(shared, sizeof shared);
        // Stored before the password check, so trying the same wrong password again fails without
        // another derivation.
        found = m_cache.emplace(id, keys).first;
        rar5::Wipe(&keys, sizeof keys);
    }
    rar5::Wipe(id.data(), id.size());
    const tagKdfKeys* slot = &found->second;
    // Compared in constant time. Without a stored check value a wrong password passes here and
    // shows up only as a checksum error after the data has been read.
    if (e.hasPswCheck && CRYPTO_memcmp(slot->pswCheck, e.pswCheck, 8) != 0) {
        return Fail(kRar5ErrWrongKey, "Wrong key for %.50s", shortName.c_str());
    }
    std::memcpy(key, slot->key, 32);
    std::memcpy(hashKey, slot->hashKey, 32);
    return kRar5Ok;
}

// Everything that can be refused before a byte of data is read, the key first.
int CRar5Reader::Precheck(const tagRar5Entry& e, const char* password, uint8_t key[32], uint8_t hashKey[32])
{
    const std::string shortName = ShortName(e.name);
    if (SafeRelativePath(e.name).empty()) return Fail(kRar5ErrBadName, "Unsafe member name refused: %.45s", e.name.c_str());
    if (e.isLink) return Fail(kRar5ErrUnsupported, "%.50s is a link; links are not extracted", shortName.c_str());
    if (e.isDir) return kRar5Ok;
    if (e.encrypted) {
        const int rc = CheckKey(e, password, key, hashKey);
        if (rc != kRar5Ok) return rc;
    }
    if (e.compressed) return Fail(kRar5ErrCompressed, "%.50s is compressed; only stored files", shortName.c_str());
    if (e.sizeUnknown) return Fail(kRar5ErrUnsupported, "%.50s has no known size", shortName.c_str());
    if (!e.hasCrc) return Fail(kRar5ErrUnsupported, "%.50s has no CRC32 checksum", shortName.c_str());
    // Stored data is exactly the file, padded to whole cipher blocks when encrypted.
    const uint64_t expect = e.encrypted ? ((e.size + 15) & ~uint64_t(15)) : e.size;
    // A size of 20 must be stored encrypted in (20 + 15) & ~15 = 32 bytes, and 32 stays 32. The
    // test against UINT64_MAX - 15 rejects sizes whose rounding wraps: UINT64_MAX + 15 becomes 14,
    // which masks to 0 and would match an empty data area.
    if (e.size > UINT64_MAX - 15 || e.packedSize != expect) {
        return Fail(kRar5ErrDamaged, "%.50s: sizes do not match", shortName.c_str());
    }
    return kRar5Ok;
}

// Reads, decrypts and checks the data of e, writing it to outFd unless that is -1. Wipes the keys.
int CRar5Reader::StreamData(const tagRar5Entry& e, uint8_t key[32], uint8_t hashKey[32], int outFd)
{
    const std::string shortName = ShortName(e.name);
    int rc = kRar5Ok;
    CRar5Cipher cipher;
    if (e.encrypted && !cipher.Init(false, key, e.iv)) rc = Fail(kRar5ErrGeneral, "Cryptographic library failure");
    rar5::Wipe(key, 32);
    std::vector<uint8_t> buf(kIoBuffer);
    uint32_t crc = 0;
    uint64_t done = 0;  // bytes of the data area read
    uint64_t kept = 0;  // bytes of the file
    // Data is decrypted in sequence with one cipher, so the passes must follow file order. An
    // empty member skips the loop and its CRC of 0 is still compared.
    while (rc == kRar5Ok && done < e.packedSize) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), e.packedSize - done));
        if (!PreadAll(m_fd.Get(), buf.data(), n, e.dataOffset + done)) {
            rc = Fail(kRar5ErrOpen, "Read error in archive");
            break;
        }
        done += n;
        if (e.encrypted && !cipher.Update(buf.data(), buf.data(), n)) {
            rc = Fail(kRar5ErrGeneral, "Cryptographic library failure");
            break;
        }
        // Cuts off the cipher padding: for size 20 and packedSize 32 the pass decrypts 32 bytes
        // but hashes and writes only 20.
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(n, e.size - kept));
        crc = rar5::Crc32(crc, buf.data(), keep);
        if (outFd >= 0 && !rar5::WriteAll(outFd, buf.data(), keep)) {
            rc = Fail(kRar5ErrWrite, "Write error on %.50s", shortName.c_str());
            break;
        }
        kept += keep;
    }
    // The buffer still holds decrypted content, so it is cleared on success and failure alike.
    rar5::Wipe(buf.data(), buf.size());
    if (rc == kRar5Ok) rc = CompareChecksum(e, crc, hashKey);
    rar5::Wipe(hashKey, 32);
    return rc;
}

int CRar5Reader::CompareChecksum(const tagRar5Entry& e, uint32_t crc, const uint8_t hashKey[32])
{
    const std::string shortName = ShortName(e.name);
    // A tweaked archive stores the CRC converted with the hash key, so the computed CRC is
    // converted the same way before comparing.
    const uint32_t got = (e.encrypted && e.tweakedChecksums) ? rar5::TweakCrc(crc, hashKey) : crc;
    if (got == e.dataCrc) return kRar5Ok;
    return (e.encrypted && !e.hasPswCheck) ? Fail(kRar5ErrChecksum, "Checksum error in %.40s (wrong key?)", shortName.c_str())
                                           : Fail(kRar5ErrChecksum, "Checksum error in %.50s", shortName.c_str());
}

// Verify clears its key array right after this call and then uses the view, so the view must not
// depend on that array afterwards.
std::unique_ptr<CRar5MemberView> CRar5Reader::MakeView(const tagRar5Entry& e, const uint8_t key[32]) const
{
    return std::make_unique<CRar5MemberView>(m_fd.Get(), e.dataOffset, e.size, e.packedSize, e.encrypted, key, e.iv);
}

// The index must be in range and the entry must have passed Precheck as a file. The member is
// marked as checked only after a checksum match.
int CRar5Reader::Verify(int index, uint8_t key[32], uint8_t hashKey[32])
{
    const tagRar5Entry& e = m_entries[static_cast<size_t>(index)];
    std::unique_ptr<CRar5MemberView> view = MakeView(e, key);
    rar5::Wipe(key, 32);
    uint32_t crc = 0;
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 here; 4 stays 4
    // and 32 becomes 8.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kCheckThreads);
    int rc = kRar5Ok;
    if (!view->Valid()) rc = Fail(kRar5ErrOpen, "Cannot open %.60s", ShortName(m_path).c_str());
    else if (!view->Crc32(crc, threads)) rc = Fail(kRar5ErrOpen, "%.70s", view->GetLastError().c_str());
    else rc = CompareChecksum(e, crc, hashKey);
    rar5::Wipe(hashKey, 32);
    if (rc == kRar5Ok) m_checked[static_cast<size_t>(index)] = true;
    return rc;
}

// Works inside one open folder: precheck, temporary file, data, time, close, rename. leafName
// appears only when the content is complete and verified, and an existing file of that name is
// untouched until the rename replaces it.
int CRar5Reader::ExtractEntry(const tagRar5Entry& e, int dirFd, const std::string& leafName, const char* password)
{
    uint8_t key[32] = {}, hashKey[32] = {};
    const std::string shortName = ShortName(e.name);
    int rc = Precheck(e, password, key, hashKey);
    if (rc != kRar5Ok) return rc;
    if (e.isDir) {
        // A folder that already exists is fine, since an earlier member may have created it as a
        // parent.
        if (::mkdirat(dirFd, leafName.c_str(), 0777) != 0 && errno != EEXIST) {
            return Fail(kRar5ErrWrite, "Cannot create folder %.50s", shortName.c_str());
        }
        return kRar5Ok;
    }

    std::string tmpName;
    CUniqueFd out = CreateTemp(dirFd, tmpName);
    if (!out.Valid()) {
        rar5::Wipe(key, sizeof key);
        rar5::Wipe(hashKey, sizeof hashKey);
        return Fail(kRar5ErrWrite, "Cannot create %.50s", shortName.c_str());
    }
    rc = StreamData(e, key, hashKey, out.Get());
    // Set after the last write, which would otherwise change the time again, and before the
    // descriptor is closed. The access time is left out, and a failure here does not fail the
    // extraction.
    if (rc == kRar5Ok && e.mtime != 0) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(e.mtime), 0}};
        ::futimens(out.Get(), times);
    }
    // The result of close matters because some file systems report write errors only then. Release
    // gives up ownership first, so the descriptor is not closed twice.
    if (rc == kRar5Ok && ::close(out.Release()) != 0) rc = Fail(kRar5ErrWrite, "Write error on %.50s", shortName.c_str());
    if (rc == kRar5Ok && ::renameat(dirFd, tmpName.c_str(), dirFd, leafName.c_str()) != 0) {
        rc = Fail(kRar5ErrWrite, "Cannot write %.50s", shortName.c_str());
    }
    // Covers every failure after the temporary file was made, including a failed rename, so no
    // partial file stays behind.
    if (rc != kRar5Ok) {
        out.Reset();
        ::unlinkat(dirFd, tmpName.c_str(), 0);
    }
    return rc;
}

// Opens (making when missing) every folder of relPath below destFolder without following links,
// so that no member can reach outside the destination.
int CRar5Reader::OpenParents(const std::string& destFolder, const std::string& relPath, CUniqueFd& dirFd,
                             std::string& leaf)
{
    // The destination must already exist and may itself be a link; only the folders below it are
    // created and held to O_NOFOLLOW.
    dirFd.Reset(::open(destFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.Valid()) return Fail(kRar5ErrWrite, "Cannot open folder %.50s", ShortName(destFolder).c_str());
    size_t i = 0;
    for (;;) {
        const size_t j = relPath.find('/', i);
        if (j == std::string::npos) break;
        const std::string part = relPath.substr(i, j - i);
        i = j + 1;
        // EEXIST may also mean a file or a link of that name; the openat below then fails because
        // of O_DIRECTORY or O_NOFOLLOW.
        if (::mkdirat(dirFd.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            return Fail(kRar5ErrWrite, "Cannot create folder %.50s", part.c_str());
        }
        const int fd = ::openat(dirFd.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return Fail(kRar5ErrWrite, "Cannot open folder %.50s", part.c_str());
        // Closes the parent and steps down. For "a/b/c.txt" the descriptor ends on a/b and leaf is
        // "c.txt"; without a slash it stays on the destination.
        dirFd.Reset(fd);
    }
    leaf = relPath.substr(i);
    return kRar5Ok;
}

int CRar5Reader::ExtractAll(const std::string& destFolder, const char* password)
{
    if (!IsOpen()) return Fail(kRar5ErrGeneral, "No archive open");
    // Refuse the archive as a whole when any member would be refused before its data is read.
    for (const tagRar5Entry& e : m_entries) {
        // The keys are discarded, but CheckKey has cached them, so the second Precheck inside
        // ExtractEntry needs no new derivation.
        uint8_t key[32], hashKey[32];
        const int rc = Precheck(e, password, key, hashKey);
        rar5::Wipe(key, sizeof key);
        rar5::Wipe(hashKey, sizeof hashKey);
        if (rc != kRar5Ok) return rc;
    }
    // Stops at the first failure and leaves the members already extracted in place. Of two members
    // with the same path, the later one replaces the earlier.
    for (const tagRar5Entry& e : m_entries) {
        CUniqueFd dirFd;
        std::string leaf;
        int rc = OpenParents(destFolder, SafeRelativePath(e.name), dirFd, leaf);
        if (rc == kRar5Ok) rc = ExtractEntry(e, dirFd.Get(), leaf, password);
        if (rc != kRar5Ok) return rc;
    }
    return Succeed();
}

int CRar5Reader::ExtractMember(const std::string& name, const std::string& destFolder, const char* password)
{
    if (!IsOpen()) return Fail(kRar5ErrGeneral, "No archive open");
    const int index = Find(name);
    if (index < 0) return Fail(kRar5ErrNotFound, "No file %.50s in archive", name.c_str());
    const tagRar5Entry& e = m_entries[static_cast<size_t>(index)];
    const std::string rel = SafeRelativePath(e.name);
    // Must come before OpenParents, which trusts its path to be made of plain components and
    // creates folders from it.
    if (rel.empty()) return Fail(kRar5ErrBadName, "Unsafe member name refused: %.45s", e.name.c_str());
    CUniqueFd dirFd;
    std::string leaf;
    int rc = OpenParents(destFolder, rel, dirFd, leaf);
    if (rc == kRar5Ok) rc = ExtractEntry(e, dirFd.Get(), leaf, password);
    return rc == kRar5Ok ? Succeed() : rc;
}

// The stored name still has to pass Precheck in ExtractEntry, although it plays no part in the
// destination path.
int CRar5Reader::ExtractToFile(const std::string& name, const std::string& destFile, const char* password)
{
    if (!IsOpen()) return Fail(kRar5ErrGeneral, "No archive open");
    const int index = Find(name);
    if (index < 0) return Fail(kRar5ErrNotFound, "No file %.50s in archive", name.c_str());
    const tagRar5Entry& e = m_entries[static_cast<size_t>(index)];
    if (e.isDir) return Fail(kRar5ErrNotFound, "%.50s is a folder", name.c_str());
    const size_t slash = destFile.find_last_of('/');
    // "out.bin" gives folder "." and "/x" gives "/"; "/tmp/x" splits into "/tmp" and "x". A
    // trailing slash leaves an empty leaf, refused below. The folder must already exist.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : destFile.substr(0, slash));
    const std::string leaf = slash == std::string::npos ? destFile : destFile.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return Fail(kRar5ErrWrite, "Bad destination file name");
    CUniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.Valid()) return Fail(kRar5ErrWrite, "Cannot open folder %.50s", ShortName(folder).c_str());
    const int rc = ExtractEntry(e, dirFd.Get(), leaf, password);
    return rc == kRar5Ok ? Succeed() : rc;
}

// Reads the data on each call, even when the member was checked before. A folder has no data and
// succeeds after Precheck alone.
int CRar5Reader::TestMember(int index, const char* password)
{
    if (!IsOpen() || index < 0 || static_cast<size_t>(index) >= m_entries.size()) {
        return Fail(kRar5ErrGeneral, "No such member");
    }
    const tagRar5Entry& e = m_entries[static_cast<size_t>(index)];
    uint8_t key[32] = {}, hashKey[32] = {};
    int rc = Precheck(e, password, key, hashKey);
    if (rc != kRar5Ok || e.isDir) {
        rar5::Wipe(key, sizeof key);
        return rc == kRar5Ok ? Succeed() : rc;
    }
    rc = Verify(index, key, hashKey);
    return rc == kRar5Ok ? Succeed() : rc;
}

int CRar5Reader::OpenView(int index, const char* password, std::unique_ptr<CRar5MemberView>& view)
{
    // Cleared first, so the caller never keeps an old view after a failure.
    view.reset();
    if (!IsOpen() || index < 0 || static_cast<size_t>(index) >= m_entries.size()) {
        return Fail(kRar5ErrGeneral, "No such member");
    }
    const tagRar5Entry& e = m_entries[static_cast<size_t>(index)];
    if (e.isDir) return Fail(kRar5ErrNotFound, "%.50s is a folder", ShortName(e.name).c_str());
    uint8_t key[32] = {}, hashKey[32] = {};
    int rc = Precheck(e, password, key, hashKey);
    if (rc == kRar5Ok && !m_checked[static_cast<size_t>(index)]) {
        // Verify wipes the key it is given, and the view below still needs one, so it gets a copy.
        uint8_t again[32];
        std::memcpy(again, key, sizeof again);
        rc = Verify(index, again, hashKey);
    }
    if (rc == kRar5Ok) {
        view = MakeView(e, key);
        if (!view->Valid()) rc = Fail(kRar5ErrOpen, "Cannot open %.60s", ShortName(m_path).c_str());
    }
    rar5::Wipe(key, sizeof key);
    rar5::Wipe(hashKey, sizeof hashKey);
    if (rc != kRar5Ok) view.reset();
    return rc == kRar5Ok ? Succeed() : rc;
}
