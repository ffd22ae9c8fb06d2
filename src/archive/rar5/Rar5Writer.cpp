#include "archive/rar5/Rar5Writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/rar5/Rar5Cipher.h"
#include "archive/rar5/Rar5Crypto.h"
#include "archive/rar5/Rar5Format.h"
#include "archive/rar5/Rar5MemberSink.h"
#include "base/DurableReplace.h"
#include "base/FdIo.h"
#include "base/UniqueFd.h"

static_assert(CRar5Reader::kMaxKdfLg2 == CRar5Writer::kDefaultKdfLg2 + 4, "the reader takes 16 times the rounds the writer uses");

namespace {

constexpr size_t kIoBuffer = 64 * 1024;  // a multiple of the cipher block
// The sizes of a member made while written are not known when its header is: they get this many
// bytes, the value's last groups of seven bits left 0 behind continuation flags (56 bits).
constexpr size_t kOpenSizeBytes = 8;

void PutWideVint(std::string& out, uint64_t v)
{
    for (size_t i = 0; i + 1 < kOpenSizeBytes; ++i) {
        out.push_back(static_cast<char>(0x80 | (v & 0x7F)));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v & 0x7F));
}


// Reads up to n bytes; fewer only at the end of the file. -1 on error.
ssize_t ReadUpTo(int fd, uint8_t* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A block: CRC32 of what follows, the header size, the body.
std::string MakeBlock(const std::string& body)
{
    std::string sized;
    rar5::PutVint(sized, body.size());
    sized += body;
    std::string out;
    rar5::PutU32(out, rar5::Crc32(0, sized.data(), sized.size()));
    return out + sized;
}

}  // namespace

CRar5Writer::CRar5Writer() = default;

CRar5Writer::~CRar5Writer()
{
    rar5::Wipe(m_key, sizeof m_key);
    rar5::Wipe(m_hashKey, sizeof m_hashKey);
}

int CRar5Writer::Fail(int code, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(m_error, sizeof m_error, fmt, ap);
    va_end(ap);
    return code;
}

int CRar5Writer::Succeed()
{
    std::snprintf(m_error, sizeof m_error, "All OK");
    return kRar5Ok;
}

int CRar5Writer::AddFileList(const std::string& archivePath, const std::string& listPath, const char* password)
{
    std::ifstream in(listPath, std::ios::binary);
    if (!in) return Fail(kRar5ErrInput, "Cannot open list %.60s", BaseName(listPath).c_str());
    std::vector<std::string> files;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        files.push_back(line);
    }
    if (in.bad()) return Fail(kRar5ErrInput, "Cannot read list %.60s", BaseName(listPath).c_str());
    return AddFiles(archivePath, files, password);
}

int CRar5Writer::AddFiles(const std::string& archivePath, const std::vector<std::string>& files,
                          const char* password)
{
    std::vector<tagRar5NewMember> members;
    for (const std::string& f : files) members.push_back({BaseName(f), f, {}});
    return AddMembers(archivePath, members, password);
}

int CRar5Writer::AddMembers(const std::string& archivePath, const std::vector<tagRar5NewMember>& given,
                            const char* password)
{
    m_synced = false;
    if (archivePath.empty()) return Fail(kRar5ErrGeneral, "No archive name");
    // Of two members with one name the later wins.
    std::vector<tagRar5NewMember> members;
    std::vector<std::string> folded;
    for (const tagRar5NewMember& m : given) {
        const std::string& name = m.name;
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return Fail(kRar5ErrInput, "Not a file name: %.55s", (m.source ? name : m.path).c_str());
        const std::string key = rar5::FoldName(name);
        const auto it = std::find(folded.begin(), folded.end(), key);
        if (it != folded.end()) {
            members.erase(members.begin() + (it - folded.begin()));
            folded.erase(it);
        }
        members.push_back(m);
        folded.push_back(key);
    }

    const bool encrypt = password != nullptr && *password != '\0';
    if (encrypt) {
        if (m_kdfLg2 < 0 || m_kdfLg2 > CRar5Reader::kMaxKdfLg2) return Fail(kRar5ErrGeneral, "Bad key derivation count");
        if (!rar5::RandomBytes(m_salt, sizeof m_salt)) return Fail(kRar5ErrGeneral, "Cryptographic library failure");
        // Derived while the old members are copied and the first member's data is made.
        m_keysReady = std::async(std::launch::async, [this, password] {
                          return rar5::DeriveKeys(password, std::strlen(password), m_salt, m_kdfLg2, m_key, m_hashKey,
                                                  m_pswCheck);
                      }).share();
    }
    // However the call ends, the derivation is over before it does (it uses password and the keys).
    struct KeysWait
    {
        std::shared_future<bool>& f;
        ~KeysWait()
        {
            if (f.valid()) f.wait();
            f = std::shared_future<bool>();
        }
    } keysWait{m_keysReady};

    const std::string folder = FolderOf(archivePath);
    const std::string leaf = BaseName(archivePath);
    CUniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.Valid()) return Fail(kRar5ErrWrite, "Cannot open folder of %.50s", leaf.c_str());
    struct stat old {};
    const bool exists = ::fstatat(dirFd.Get(), leaf.c_str(), &old, 0) == 0;

    // Rewrite into a fresh file of the same folder, then rename it over the archive.
    std::string tmpName;
    CUniqueFd out;
    for (int attempt = 0; attempt < 16 && !out.Valid(); ++attempt) {
        uint8_t rnd[6];
        if (!rar5::RandomBytes(rnd, sizeof rnd)) break;
        char name[40];
        std::snprintf(name, sizeof name, ".rar5-%02x%02x%02x%02x%02x%02x.tmp", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
                      rnd[5]);
        out.Reset(::openat(dirFd.Get(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.Valid()) tmpName = name;
        else if (errno != EEXIST) break;
    }
    if (!out.Valid()) return Fail(kRar5ErrWrite, "Cannot create a file beside %.50s", leaf.c_str());

    int rc = kRar5Ok;
    uint64_t pos = 0;
    std::string head(reinterpret_cast<const char*>(rar5::kSignature), sizeof rar5::kSignature);
    std::string mainBody;
    rar5::PutVint(mainBody, rar5::kBlockMain);
    rar5::PutVint(mainBody, 0);  // block flags
    rar5::PutVint(mainBody, 0);  // archive flags
    head += MakeBlock(mainBody);
    if (!rar5::WriteAll(out.Get(), head.data(), head.size())) rc = Fail(kRar5ErrWrite, "Write error on %.55s", leaf.c_str());
    pos += head.size();

    // Early writeback helps only the sync that comes at the end.
    m_writeBack = exists;
    if (rc == kRar5Ok && exists) rc = CopyOld(out.Get(), archivePath, folded, pos);
    for (size_t i = 0; rc == kRar5Ok && i < members.size(); ++i) {
        const char* key = encrypt ? password : nullptr;
        rc = members[i].source ? AppendMade(out.Get(), members[i], key, pos)
                               : AppendFile(out.Get(), members[i].path, members[i].name, key, pos);
    }
    if (rc == kRar5Ok) {
        std::string endBody;
        rar5::PutVint(endBody, rar5::kBlockEnd);
        rar5::PutVint(endBody, 0);
        rar5::PutVint(endBody, 0);  // last volume
        const std::string end = MakeBlock(endBody);
        if (!rar5::WriteAll(out.Get(), end.data(), end.size())) rc = Fail(kRar5ErrWrite, "Write error on %.55s", leaf.c_str());
    }
    if (rc == kRar5Ok && exists) ::fchmod(out.Get(), old.st_mode & 07777);
    // The data is synced only where that protects data: a new archive renamed over a file before
    // its data is on the disk could, after a crash, leave a cut archive where a good file stood.
    // With nothing at the destination nothing old can be lost (a cut new archive fails its
    // checksums when read), and the sync would cost as long as the writing did.
    if (rc == kRar5Ok && exists && !SyncOut(out.Get())) rc = Fail(kRar5ErrWrite, "Write error on %.55s", leaf.c_str());
    if (rc == kRar5Ok && ::close(out.Release()) != 0) rc = Fail(kRar5ErrWrite, "Write error on %.55s", leaf.c_str());
    if (rc == kRar5Ok && !Place(dirFd.Get(), tmpName, leaf, exists)) rc = Fail(kRar5ErrWrite, "Cannot replace %.55s", leaf.c_str());
    if (rc != kRar5Ok) {
        out.Reset();
        ::unlinkat(dirFd.Get(), tmpName.c_str(), 0);
    }
    KeysReady();
    rar5::Wipe(m_key, sizeof m_key);
    rar5::Wipe(m_hashKey, sizeof m_hashKey);
    return rc == kRar5Ok ? Succeed() : rc;
}

// Copies the blocks of the existing archive that stay: every member not being replaced, with the
// blocks that belong to it. The quick-open and recovery blocks describe the old layout and go.
int CRar5Writer::CopyOld(int outFd, const std::string& archivePath, const std::vector<std::string>& newNames,
                         uint64_t& outPos)
{
    CRar5Reader old;
    if (old.Open(archivePath) != kRar5Ok) {
        return Fail(kRar5ErrNotRar, "Cannot update: %.64s", old.GetLastError());
    }
    CUniqueFd in(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return Fail(kRar5ErrOpen, "Cannot open %.60s", BaseName(archivePath).c_str());
    std::vector<uint8_t> buf(kIoBuffer);
    bool ownerKept = true;
    for (const tagRar5Block& b : old.GetBlocks()) {
        bool keep = true;
        if (b.type == rar5::kBlockFile) {
            const std::string name = rar5::FoldName(old.GetEntries()[static_cast<size_t>(b.entry)].name);
            keep = std::find(newNames.begin(), newNames.end(), name) == newNames.end();
            ownerKept = keep;
        } else if (b.type == rar5::kBlockService) {
            if (b.serviceName == "QO" || b.serviceName == "RR") keep = false;
            else if (b.flags & rar5::kHfChild) keep = ownerKept;
        } else {
            keep = (b.flags & rar5::kHfSkipIfUnknown) == 0;
        }
        if (!keep) continue;
        uint64_t left = b.headerSize + b.dataSize;
        uint64_t off = b.offset;
        while (left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), left));
            ssize_t r;
            do r = ::pread(in.Get(), buf.data(), n, static_cast<off_t>(off));
            while (r < 0 && errno == EINTR);
            if (r != static_cast<ssize_t>(n)) return Fail(kRar5ErrOpen, "Read error in %.55s", BaseName(archivePath).c_str());
            if (!rar5::WriteAll(outFd, buf.data(), n)) return Fail(kRar5ErrWrite, "Write error on %.55s", BaseName(archivePath).c_str());
            off += n;
            left -= n;
            outPos += n;
        }
    }
    return kRar5Ok;
}

int CRar5Writer::AppendFile(int outFd, const std::string& path, const std::string& name, const char* password,
                            uint64_t& outPos)
{
    CUniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in.Valid() || ::fstat(in.Get(), &st) != 0) return Fail(kRar5ErrInput, "Cannot open %.60s", name.c_str());
    if (!S_ISREG(st.st_mode)) return Fail(kRar5ErrInput, "Not a file: %.60s", name.c_str());
    const bool encrypt = password != nullptr;
    if (encrypt && !KeysReady()) return Fail(kRar5ErrGeneral, "Cryptographic library failure");
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t packed = encrypt ? ((size + 15) & ~uint64_t(15)) : size;
    uint8_t iv[16] = {};
    if (encrypt && !rar5::RandomBytes(iv, sizeof iv)) return Fail(kRar5ErrGeneral, "Cryptographic library failure");

    const std::string extra = encrypt ? CryptRecord(iv) : std::string();
    const uint64_t mtime = st.st_mtime < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(st.st_mtime), 0xFFFFFFFFu);

    std::string body;
    rar5::PutVint(body, rar5::kBlockFile);
    rar5::PutVint(body, rar5::kHfData | (extra.empty() ? 0 : rar5::kHfExtra));
    if (!extra.empty()) rar5::PutVint(body, extra.size());
    rar5::PutVint(body, packed);
    rar5::PutVint(body, rar5::kFfTime | rar5::kFfCrc);
    rar5::PutVint(body, size);
    rar5::PutVint(body, (st.st_mode & 07777) | S_IFREG);
    rar5::PutU32(body, static_cast<uint32_t>(mtime));
    const size_t crcInBody = body.size();
    rar5::PutU32(body, 0);  // data CRC, filled in after the data
    rar5::PutVint(body, 0);  // stored
    rar5::PutVint(body, rar5::kHostUnix);
    rar5::PutVint(body, name.size());
    body += name;
    body += extra;
    if (body.size() > rar5::kMaxHeaderSize) return Fail(kRar5ErrInput, "Name too long: %.55s", name.c_str());

    std::string block = MakeBlock(body);
    const size_t crcInBlock = block.size() - body.size() + crcInBody;
    const uint64_t headerPos = outPos;
    if (!rar5::WriteAll(outFd, block.data(), block.size())) return Fail(kRar5ErrWrite, "Write error on archive");
    outPos += block.size();

    CRar5Cipher cipher;
    if (encrypt && !cipher.Init(true, m_key, iv)) return Fail(kRar5ErrGeneral, "Cryptographic library failure");
    std::vector<uint8_t> buf(kIoBuffer);
    uint32_t crc = 0;
    uint64_t done = 0;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
        const ssize_t got = ReadUpTo(in.Get(), buf.data(), want);
        if (got < 0) return Fail(kRar5ErrInput, "Read error on %.60s", name.c_str());
        if (static_cast<size_t>(got) != want) return Fail(kRar5ErrInput, "%.50s changed while read", name.c_str());
        crc = rar5::Crc32(crc, buf.data(), want);
        done += want;
        size_t n = want;
        if (encrypt) {
            const size_t padded = (n + 15) & ~size_t(15);
            std::memset(buf.data() + n, 0, padded - n);
            n = padded;
            if (!cipher.Update(buf.data(), buf.data(), n)) return Fail(kRar5ErrGeneral, "Cryptographic library failure");
        }
        if (!rar5::WriteAll(outFd, buf.data(), n)) return Fail(kRar5ErrWrite, "Write error on archive");
        outPos += n;
    }
    uint8_t probe;
    if (ReadUpTo(in.Get(), &probe, 1) != 0) return Fail(kRar5ErrInput, "%.50s changed while read", name.c_str());

    // Now the CRC is known: put it into the header and seal the header again.
    const uint32_t stored = encrypt ? rar5::TweakCrc(crc, m_hashKey) : crc;
    auto* raw = reinterpret_cast<uint8_t*>(block.data());
    rar5::SetU32(raw + crcInBlock, stored);
    rar5::SetU32(raw, rar5::Crc32(0, raw + 4, block.size() - 4));
    if (!PwriteAll(outFd, raw, block.size(), headerPos)) return Fail(kRar5ErrWrite, "Write error on archive");
    return kRar5Ok;
}

bool CRar5Writer::SyncOut(int fd)
{
    m_synced = true;
    return ::fsync(fd) == 0;
}

bool CRar5Writer::Place(int dirFd, const std::string& tmpName, const std::string& leaf, bool synced)
{
    if (!synced) {
        // Unsynced, it may only take a free name: a file that came there meanwhile is replaced
        // as any other, after the sync. A new name is not synced either: without its data it
        // would be worth nothing, and the folder's sync would wait for most of them.
        if (::renameat2(dirFd, tmpName.c_str(), dirFd, leaf.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return false;
        CUniqueFd again(::openat(dirFd, tmpName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!again.Valid() || !SyncOut(again.Get())) return false;
    }
    return ::renameat(dirFd, tmpName.c_str(), dirFd, leaf.c_str()) == 0 && durable::SyncFolder(dirFd);
}

bool CRar5Writer::KeysReady() { return !m_keysReady.valid() || m_keysReady.get(); }

std::string CRar5Writer::CryptRecord(const uint8_t iv[16], bool real) const
{
    std::string rec;
    rar5::PutVint(rec, rar5::kExtraCrypt);
    rar5::PutVint(rec, 0);  // AES-256
    rar5::PutVint(rec, rar5::kCryptPswCheck | rar5::kCryptTweaked);
    rec.push_back(static_cast<char>(m_kdfLg2));
    rec.append(reinterpret_cast<const char*>(m_salt), 16);
    rec.append(reinterpret_cast<const char*>(iv), 16);
    const uint8_t none[8] = {};
    const uint8_t* check = real ? m_pswCheck : none;
    uint8_t sum[4];
    rar5::PswCheckSum(check, sum);
    rec.append(reinterpret_cast<const char*>(check), 8);
    rec.append(reinterpret_cast<const char*>(sum), 4);
    std::string extra;
    rar5::PutVint(extra, rec.size());
    return extra + rec;
}

// A member written as its source makes it: the header goes first with room for the sizes, the
// data after it through the sink, then the header again with the sizes and checksum.
int CRar5Writer::AppendMade(int outFd, const tagRar5NewMember& member, const char* password, uint64_t& outPos)
{
    const std::string& name = member.name;
    const bool encrypt = password != nullptr;
    uint8_t iv[16] = {};
    if (encrypt && !rar5::RandomBytes(iv, sizeof iv)) return Fail(kRar5ErrGeneral, "Cryptographic library failure");
    // The keys may still be on their way: the header is written again at the end anyway.
    std::string extra = encrypt ? CryptRecord(iv, false) : std::string();
    const time_t now = ::time(nullptr);
    const uint64_t mtime = now < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(now), 0xFFFFFFFFu);

    auto makeBlock = [&](uint64_t packed, uint64_t size, uint32_t crc) {
        std::string body;
        rar5::PutVint(body, rar5::kBlockFile);
        rar5::PutVint(body, rar5::kHfData | (extra.empty() ? 0 : rar5::kHfExtra));
        if (!extra.empty()) rar5::PutVint(body, extra.size());
        PutWideVint(body, packed);
        rar5::PutVint(body, rar5::kFfTime | rar5::kFfCrc);
        PutWideVint(body, size);
        rar5::PutVint(body, 0644 | S_IFREG);
        rar5::PutU32(body, static_cast<uint32_t>(mtime));
        rar5::PutU32(body, crc);
        rar5::PutVint(body, 0);  // stored
        rar5::PutVint(body, rar5::kHostUnix);
        rar5::PutVint(body, name.size());
        body += name;
        body += extra;
        return body.size() > rar5::kMaxHeaderSize ? std::string() : MakeBlock(body);
    };
    const std::string placeholder = makeBlock(0, 0, 0);
    if (placeholder.empty()) return Fail(kRar5ErrInput, "Name too long: %.55s", name.c_str());
    const uint64_t headerPos = outPos;
    if (!rar5::WriteAll(outFd, placeholder.data(), placeholder.size())) return Fail(kRar5ErrWrite, "Write error on archive");
    outPos += placeholder.size();

    CRar5MemberSink sink(outFd, encrypt ? m_key : nullptr, encrypt ? iv : nullptr, m_keysReady, m_writeBack);
    const bool made = member.source(sink);
    const bool finished = sink.Finish();
    if (!made) return Fail(kRar5ErrInput, "Member %.50s not made", name.c_str());
    if (!finished) {
        return sink.WriteFailed() ? Fail(kRar5ErrWrite, "Write error on archive")
                                  : Fail(kRar5ErrGeneral, "Cryptographic library failure");
    }
    if (sink.PackedSize() >> (7 * kOpenSizeBytes)) return Fail(kRar5ErrInput, "Member %.50s too large", name.c_str());
    outPos += sink.PackedSize();
    if (encrypt && !KeysReady()) return Fail(kRar5ErrGeneral, "Cryptographic library failure");
    if (encrypt) extra = CryptRecord(iv);
    const uint32_t stored = encrypt ? rar5::TweakCrc(sink.Crc(), m_hashKey) : sink.Crc();
    const std::string header = makeBlock(sink.PackedSize(), sink.PlainSize(), stored);
    if (header.size() != placeholder.size() || !PwriteAll(outFd, header.data(), header.size(), headerPos))
        return Fail(kRar5ErrWrite, "Write error on archive");
    return kRar5Ok;
}
