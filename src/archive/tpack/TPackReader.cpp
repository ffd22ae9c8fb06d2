#include "archive/tpack/TPackReader.h"

#include "archive/ArchivePaths.h"
#include "archive/tpack/AesEntryDecoder.h"
#include "archive/tpack/KeyPrefetcher.h"
#include "archive/tpack/Pbkdf2Sha1.h"
#include "base/DurableReplace.h"
#include "base/FdIo.h"
#include "base/Text.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <openssl/crypto.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <zip.h>


namespace {

// Raw bytes read at a time: few calls, and still within the cache for the MAC and the cipher after.
constexpr size_t kChunk = 256 * 1024;
// More entries than any upgrade folder holds; beyond this the archive is refused.
constexpr zip_int64_t kMaxEntries = 1000000;
// Files whose keys are derived ahead, and the threads deriving them.
constexpr int kAhead = 4;
constexpr unsigned kMaxWorkers = 4;
static_assert(CKeyPrefetcher::kSalt == CAesEntryDecoder::kSaltSize && CKeyPrefetcher::kKeys == CAesEntryDecoder::kKeysSize);

// A plain archive file read with positioned reads: libzip reads the directory through it and the
// entries' raw bytes are read from it directly.
class CFileView : public CReadView
{
public:
    explicit CFileView(int fd) : m_fd(fd)
    {
        struct stat st{};
        if (::fstat(fd, &st) == 0) m_size = static_cast<uint64_t>(st.st_size);
    }
    ~CFileView() override { ::close(m_fd); }
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* buf, size_t n) override
    {
        if (PreadAll(m_fd, buf, n, offset)) return true;
        m_error = errno == 0 ? std::string("Archive ends early") : std::string(std::strerror(errno));
        return false;
    }
    const std::string& GetLastError() const override { return m_error; }
    std::unique_ptr<CReadView> Twin() const override
    {
        const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        return std::make_unique<CFileView>(fd);
    }

private:
    int m_fd;
    uint64_t m_size = 0;
    std::string m_error;
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

constexpr uint32_t kEndSig = 0x06054b50, kEnd64Sig = 0x06064b50, kLocatorSig = 0x07064b50;
constexpr uint32_t kCentralSig = 0x02014b50, kLocalSig = 0x04034b50;
constexpr size_t kEndSize = 22, kLocatorSize = 20, kEnd64Size = 56, kCentralSize = 46, kLocalSize = 30;
constexpr uint64_t kMaxComment = 0xffff;
// More directory than any archive of ours has; a bigger one is refused rather than held.
constexpr uint64_t kMaxDirectory = 256ull << 20;

// The offset of every entry's local header, in directory order (libzip's index), with its name as
// stored: libzip does not tell where an entry's data lie, which the raw reading needs.
bool ReadLocalOffsets(CReadView& view, std::vector<std::pair<std::string, uint64_t>>& out)
{
    out.clear();
    const uint64_t size = view.Size();
    if (size < kEndSize) return false;
    const uint64_t tail = std::min<uint64_t>(size, kEndSize + kMaxComment);
    std::vector<uint8_t> t(static_cast<size_t>(tail));
    if (!view.ReadAt(size - tail, t.data(), t.size())) return false;
    size_t at = t.size() - kEndSize + 1;
    do {
        if (at-- == 0) return false;
    } while (Le32(&t[at]) != kEndSig || at + kEndSize + Le16(&t[at + 20]) > t.size());
    uint64_t count = Le16(&t[at + 10]), dirSize = Le32(&t[at + 12]), dirOffset = Le32(&t[at + 16]);
    const uint64_t endPos = size - tail + at;
    if (count == 0xffff || dirSize == 0xffffffff || dirOffset == 0xffffffff) {
        uint8_t loc[kLocatorSize], end64[kEnd64Size];
        if (endPos < kLocatorSize || !view.ReadAt(endPos - kLocatorSize, loc, sizeof loc) || Le32(loc) != kLocatorSig)
            return false;
        const uint64_t end64Pos = Le64(loc + 8);
        if (end64Pos > size - kEnd64Size || !view.ReadAt(end64Pos, end64, sizeof end64) || Le32(end64) != kEnd64Sig)
            return false;
        count = Le64(end64 + 32);
        dirSize = Le64(end64 + 40);
        dirOffset = Le64(end64 + 48);
    }
    if (dirSize > kMaxDirectory || dirOffset > size || dirSize > size - dirOffset || count > dirSize / kCentralSize)
        return false;
    std::vector<uint8_t> dir(static_cast<size_t>(dirSize));
    if (!view.ReadAt(dirOffset, dir.data(), dir.size())) return false;
    size_t p = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (dir.size() - p < kCentralSize || Le32(&dir[p]) != kCentralSig) return false;
        const uint8_t* h = &dir[p];
        const size_t nameLen = Le16(h + 28), extraLen = Le16(h + 30), commentLen = Le16(h + 32);
        if (dir.size() - p - kCentralSize < nameLen + extraLen + commentLen) return false;
        uint64_t offset = Le32(h + 42);
        if (offset == 0xffffffff) {
            // The Zip64 field holds the values left out above it, in a fixed order.
            const uint8_t* x = h + kCentralSize + nameLen;
            const uint8_t* xEnd = x + extraLen;
            bool found = false;
            while (!found && xEnd - x >= 4) {
                const uint16_t id = Le16(x), len = Le16(x + 2);
                if (static_cast<size_t>(xEnd - x - 4) < len) return false;
                if (id == 0x0001) {
                    size_t skip = (Le32(h + 24) == 0xffffffff ? 8 : 0) + (Le32(h + 20) == 0xffffffff ? 8 : 0);
                    if (len < skip + 8) return false;
                    offset = Le64(x + 4 + skip);
                    found = true;
                }
                x += 4 + len;
            }
            if (!found) return false;
        }
        out.emplace_back(std::string(reinterpret_cast<const char*>(h + kCentralSize), nameLen), offset);
        p += kCentralSize + nameLen + extraLen + commentLen;
    }
    return true;
}

// libzip reads the archive through a view by calling this.
struct tagViewSource
{
    CReadView* view = nullptr;
    uint64_t pos = 0;
    zip_error_t error;
};

zip_int64_t ReadViewSource(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* s = static_cast<tagViewSource*>(state);
    // Not asked when the source is freed: the view may be gone by then.
    const uint64_t size = cmd == ZIP_SOURCE_FREE ? 0 : s->view->Size();
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        s->pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const uint64_t n = s->pos >= size ? 0 : std::min<uint64_t>(len, size - s->pos);
        if (n > 0 && !s->view->ReadAt(s->pos, data, static_cast<size_t>(n))) {
            zip_error_set(&s->error, ZIP_ER_READ, EIO);
            return -1;
        }
        s->pos += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&s->error);
        delete s;
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t to = zip_source_seek_compute_offset(s->pos, size, data, len, &s->error);
        if (to < 0) return -1;
        s->pos = static_cast<uint64_t>(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(s->pos);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

std::string OpenFailure(zip_error_t* e) { return "Cannot open archive: " + std::string(zip_error_strerror(e)); }

std::string Normalise(const std::string& name)
{
    std::string out = name;
    for (auto& c : out)
        if (c == '/') c = '\\';
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

}  // namespace

// What one reading thread has of its own: the view it reads through, the decoder, the read buffer
// and the spare file that the next entry is written to.
struct CTPackReader::Lane
{
    CReadView* view = nullptr;
    std::unique_ptr<CReadView> twin;  // a worker's own view of the archive
    CAesEntryDecoder decoder;
    std::vector<uint8_t> buf;
    // Written with the next entry and exchanged with its destination; open between entries.
    int spareFd = -1;
    mode_t spareMode = 0;  // a new file's mode, which every file extracted through the spare takes
    std::string sparePath, spareFolder;
    std::string error;

    Lane() = default;
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
    ~Lane() { DropSpare(); }
    bool Fail(const std::string& text)
    {
        error = text;
        return false;
    }
    // The spare file beside a destination in folder ("" or ending in "/"), made when missing.
    bool TakeSpare(const std::string& folder);
    void KeepSpare();
    void DropSpare();
    bool SpareIsNamed() const;  // the spare's name still leads to the open spare
};

CTPackReader::CTPackReader() : m_main(std::make_unique<Lane>()) {}

CTPackReader::~CTPackReader() { Close(); }

bool CTPackReader::Fail(const std::string& text)
{
    m_error = text;
    return false;
}

bool CTPackReader::Keep(bool ok)
{
    if (!ok) m_error = m_main->error;
    return ok;
}

void CTPackReader::Close()
{
    m_main->DropSpare();
    if (m_zip) zip_discard(m_zip);
    m_zip = nullptr;
    m_entries.clear();
    m_selection.clear();
    m_lastRead = -1;
    std::fill(m_key.begin(), m_key.end(), '\0');
    m_key.clear();
    m_prefetch.reset();  // its workers use m_kdf
    m_main->view = nullptr;
    m_view.reset();      // after m_zip, which read it
    m_local.clear();
    m_kdf.reset();
    m_main->buf = std::vector<uint8_t>();
}

bool CTPackReader::Open(const std::string& path, const std::string& key)
{
    Close();
    m_error.clear();
    // One descriptor for libzip's directory and the entries' raw bytes: both see the same file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int why = fd < 0 ? errno : EISDIR;
        if (fd >= 0) ::close(fd);
        zip_error_t e;
        zip_error_init(&e);
        zip_error_set(&e, ZIP_ER_OPEN, why);
        m_error = OpenFailure(&e);
        zip_error_fini(&e);
        return false;
    }
    return Open(std::make_unique<CFileView>(fd), key);
}

bool CTPackReader::Open(std::unique_ptr<CReadView> view, const std::string& key)
{
    Close();
    m_error.clear();
    if (!view) return Fail("No archive");
    auto* state = new tagViewSource{view.get(), 0, {}};
    zip_error_init(&state->error);
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* src = zip_source_function_create(ReadViewSource, state, &e);
    if (!src) {
        zip_error_fini(&state->error);
        delete state;
    } else {
        m_zip = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &e);
        if (!m_zip) zip_source_free(src);  // and state with it
    }
    if (!m_zip) {
        m_error = OpenFailure(&e);
        zip_error_fini(&e);
        return false;
    }
    zip_error_fini(&e);
    m_view = std::move(view);
    return Start(key);
}

bool CTPackReader::Start(const std::string& key)
{
    m_key = key;
    m_kdf = std::make_unique<CPbkdf2Sha1>(m_key);
    m_main->view = m_view.get();
    m_main->buf.resize(kChunk);
    if (!ReadLocalOffsets(*m_view, m_local)) {
        Close();
        return Fail("Damaged archive directory");
    }
    if (!BuildEntries()) {
        const std::string why = m_error;
        Close();
        return Fail(why);
    }
    // The directory is not enciphered: the key is proven on the first file.
    for (const auto& e : m_entries) {
        if (e.isDir) continue;
        if (!ProveKey(e)) {
            const std::string why = m_error;
            Close();
            return Fail(why);
        }
        break;
    }
    int count = 0;
    Select(std::string(), count);
    return true;
}

bool CTPackReader::BuildEntries()
{
    const zip_int64_t n = zip_get_num_entries(m_zip, 0);
    if (n < 0 || n > kMaxEntries) return Fail("Archive has too many entries");
    std::set<std::string> folders, files;  // lower-case names seen so far
    auto addFolders = [&](const std::vector<std::string>& parts, size_t upTo) {
        std::string name;
        for (size_t i = 0; i < upTo; ++i) {
            name += (i ? "\\" : "") + parts[i];
            const std::string low = text::Lower(name);
            if (files.count(low)) return false;
            if (folders.insert(low).second) m_entries.push_back({name, true, 0, -1});
        }
        return true;
    };
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Names as stored: what the writer was given comes back unchanged.
        if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return Fail("Damaged archive directory");
        const std::string stored = st.name;
        // The directory as read here and as libzip read it must be the same one.
        if (static_cast<size_t>(i) >= m_local.size() || m_local[static_cast<size_t>(i)].first != stored)
            return Fail("Damaged archive directory");
        std::vector<std::string> parts;
        if (stored.find('\\') != std::string::npos || !archivepaths::SplitRelative(stored, parts))
            return Fail("Bad entry name in archive");
        const bool isDir = stored.back() == '/';
        // A real folder entry keeps its place; folders only implied by names are added before them.
        if (!addFolders(parts, isDir ? parts.size() : parts.size() - 1))
            return Fail("Entry is both file and folder");
        if (isDir) continue;
        const std::string name = Normalise(stored);
        const std::string low = text::Lower(name);
        if (folders.count(low)) return Fail("Entry is both file and folder");
        if (!files.insert(low).second) return Fail("Duplicate entry in archive: " + name);
        if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method != ZIP_EM_AES_256)
            return Fail("Archive entry not enciphered: " + name);
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_METHOD) || !(st.valid & ZIP_STAT_COMP_SIZE))
            return Fail("Damaged archive directory");
        if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
            return Fail("Unsupported compression in archive: " + name);
        m_entries.push_back({name, false, st.size, i, st.comp_method, st.comp_size});
    }
    return true;
}

int CTPackReader::Find(const std::string& name) const
{
    const std::string want = Normalise(name);
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (text::IEquals(m_entries[i].name, want)) return static_cast<int>(i);
    return -1;
}

uint64_t CTPackReader::Select(const std::string& name, int& count)
{
    m_selection.clear();
    count = 0;
    uint64_t total = 0;
    const std::string want = Normalise(name);
    const int exact = want.empty() ? -1 : Find(want);
    if (exact >= 0 && !m_entries[exact].isDir) {
        m_selection.push_back(exact);
        count = 1;
        return m_entries[exact].size;
    }
    const std::string prefix = text::Lower(want) + "\\";
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const auto& e = m_entries[i];
        if (!want.empty() && (e.name.size() <= prefix.size() || text::Lower(e.name.substr(0, prefix.size())) != prefix))
            continue;
        m_selection.push_back(static_cast<int>(i));
        if (!e.isDir) {
            ++count;
            total += e.size;
        }
    }
    return total;
}

bool CTPackReader::DataOffset(CReadView& view, const tagTPackEntry& e, uint64_t& offset) const
{
    // The local header's name and extra field lengths may differ from the directory's.
    const uint64_t local = m_local[static_cast<size_t>(e.index)].second;
    uint8_t h[kLocalSize];
    if (local > view.Size() - std::min<uint64_t>(view.Size(), kLocalSize) || !view.ReadAt(local, h, sizeof h) ||
        Le32(h) != kLocalSig)
        return false;
    offset = local + kLocalSize + Le16(h + 26) + Le16(h + 28);
    return offset <= view.Size() && e.stored <= view.Size() - offset;
}

template <class Sink>
bool CTPackReader::Stream(Lane& lane, int entry, Sink&& sink, bool checkOnly)
{
    const auto Fail = [&lane](const std::string& text) { return lane.Fail(text); };
    if (!m_zip) return Fail("No archive open");
    if (entry < 0 || entry >= static_cast<int>(m_entries.size()) || m_entries[entry].isDir)
        return Fail("No such file in archive");
    const auto& e = m_entries[entry];
    const bool own = &lane == m_main.get();  // the prefetcher serves the calling thread alone
    if (own) PrefetchAfter(entry);
    // The raw entry is read in place, and deciphered, checked and inflated here.
    uint64_t at = 0;
    CReadView& view = *lane.view;
    if (!DataOffset(view, e, at)) return Fail("Damaged " + e.name + ": its data lie outside the archive");
    CAesEntryDecoder& dec = lane.decoder;
    const int64_t id = entry;
    const auto keys = [this, id, own](const uint8_t* salt, uint8_t* out) {
        if (m_keySource) return m_keySource(salt, out);
        return own && m_prefetch ? m_prefetch->Take(id, salt, out) : CAesEntryDecoder::DeriveKeys(*m_kdf, salt, out);
    };
    // A stored file is proven by its authentication code and its length alone: a check need not
    // decipher it.
    const bool macOnly = checkOnly && e.method == CAesEntryDecoder::kStore;
    if (!dec.Begin(keys, e.method, !macOnly))
        return Fail(e.name + ": " + dec.GetLastError());
    uint64_t total = 0;
    bool ownError = false;  // the failure text is already set
    const CAesEntryDecoder::Sink out = [&](const char* p, size_t n) {
        total += n;
        if (total > e.size) {
            ownError = true;
            return Fail("Damaged " + e.name + ": longer than recorded");
        }
        if (!sink(p, n)) {
            ownError = true;
            return false;
        }
        return true;
    };
    auto decodeFailure = [&]() {
        if (ownError) return false;
        return Fail(dec.WrongPassword() ? std::string("Wrong archive key") : "Damaged " + e.name + ": " + dec.GetLastError());
    };
    std::vector<uint8_t>& buf = lane.buf;
    for (uint64_t left = e.stored; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
        if (!view.ReadAt(at, buf.data(), n)) return Fail("Cannot read " + e.name + ": " + view.GetLastError());
        at += n;
        left -= n;
        if (!dec.Feed(buf.data(), n, out)) return decodeFailure();
        // Nothing is handed on: the sink is still asked whether to go on.
        if (macOnly && !sink(nullptr, 0)) return false;
    }
    if (!dec.Finish(out)) return decodeFailure();
    if (macOnly) total = dec.DataBytes();
    if (total > e.size) return Fail("Damaged " + e.name + ": longer than recorded");
    if (total != e.size) return Fail("Damaged " + e.name + ": shorter than recorded");
    return true;
}

bool CTPackReader::ReadSalt(const tagTPackEntry& e, uint8_t* salt, size_t size)
{
    uint64_t at = 0;
    return e.stored >= size && DataOffset(*m_view, e, at) && m_view->ReadAt(at, salt, size);
}

bool CTPackReader::ProveKey(const tagTPackEntry& e)
{
    // Salt and password check, as WinZip puts them before the data.
    uint8_t head[CAesEntryDecoder::kSaltSize + 2];
    if (!ReadSalt(e, head, sizeof head)) return Fail("Damaged " + e.name + ": no cipher header");
    uint8_t keys[CAesEntryDecoder::kKeysSize];
    const bool derived = m_keySource ? m_keySource(head, keys) : CAesEntryDecoder::DeriveKeys(*m_kdf, head, keys);
    const bool match = derived && std::memcmp(keys + CAesEntryDecoder::kKeysSize - 2, head + CAesEntryDecoder::kSaltSize, 2) == 0;
    OPENSSL_cleanse(keys, sizeof keys);
    if (!derived) return Fail("Key derivation failed");
    return match || Fail("Wrong archive key");
}

void CTPackReader::PrefetchAfter(int entry)
{
    // Parts and whole archives are read in archive order; other reading gets nothing ahead.
    if (m_keySource) return;  // nothing to derive
    bool inOrder = entry > m_lastRead;
    for (int i = m_lastRead + 1; i < entry && inOrder; ++i) inOrder = m_entries[i].isDir;
    m_lastRead = entry;
    if (!inOrder) {
        if (m_prefetch) m_prefetch->Keep(entry, entry);
        return;
    }
    if (!m_prefetch) {
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned workers = std::clamp(cores > 1 ? cores - 1 : 1u, 1u, kMaxWorkers);  // at most
        const CPbkdf2Sha1& kdf = *m_kdf;
        m_prefetch = std::make_unique<CKeyPrefetcher>(
            [&kdf](const uint8_t* salt, uint8_t* keys) { return CAesEntryDecoder::DeriveKeys(kdf, salt, keys); },
            workers);
    }
    int last = entry;
    for (int i = entry + 1, found = 0; i < static_cast<int>(m_entries.size()) && found < kAhead; ++i) {
        const auto& e = m_entries[i];
        if (e.isDir) continue;
        ++found;
        last = i;
        uint8_t salt[CAesEntryDecoder::kSaltSize];
        if (!m_prefetch->Has(i) && ReadSalt(e, salt)) m_prefetch->Ahead(i, salt);
    }
    m_prefetch->Keep(entry, last);
}

bool CTPackReader::Lane::SpareIsNamed() const
{
    struct stat open{}, named{};
    return spareFd >= 0 && ::fstat(spareFd, &open) == 0 && ::lstat(sparePath.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void CTPackReader::Lane::DropSpare()
{
    if (spareFd < 0) return;
    if (SpareIsNamed()) ::unlink(sparePath.c_str());
    ::close(spareFd);
    spareFd = -1;
    sparePath.clear();
}

bool CTPackReader::Lane::TakeSpare(const std::string& folder)
{
    // Still the file at the spare's name: its folder may have gone meanwhile.
    if (spareFolder == folder && SpareIsNamed()) return ::lseek(spareFd, 0, SEEK_SET) == 0;
    DropSpare();
    std::string path;
    // Made with the user's umask: the spare becomes the extracted file.
    const int fd = durable::CreateFresh(folder + ".tpack-", path);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    spareMode = st.st_mode & 07777;
    spareFd = fd;
    sparePath = path;
    spareFolder = folder;
    return true;
}

void CTPackReader::Lane::KeepSpare()
{
    // After the exchange the spare's name holds what the destination held; it is written over next
    // time only when it is a plain file of ours that no other name shares.
    ::close(spareFd);
    spareFd = ::open(sparePath.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    if (spareFd >= 0 && ::fstat(spareFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        st.st_uid == ::geteuid() && ::fchmod(spareFd, spareMode) == 0)
        return;
    if (spareFd >= 0) ::close(spareFd);
    spareFd = -1;
    ::unlink(sparePath.c_str());
    sparePath.clear();
}

bool CTPackReader::ExtractTo(int entry, const std::string& dest) { return Keep(Extract(*m_main, entry, dest)); }

bool CTPackReader::Extract(Lane& lane, int entry, const std::string& dest)
{
    const auto Fail = [&lane](const std::string& text) { return lane.Fail(text); };
    if (dest.empty() || dest.back() == '/') return Fail("No destination");
    const size_t slash = dest.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : dest.substr(0, slash + 1);
    // Written to a spare file beside the destination and put in its place only once the entry was
    // read and its authentication code checked: a damaged member never costs the file already there.
    if (!lane.TakeSpare(folder)) return Fail("Cannot create " + dest + ": " + std::strerror(errno));
    const int fd = lane.spareFd;
    uint64_t written = 0;
    bool ok = Stream(lane, entry, [&](const char* p, size_t n) {
        written += n;
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return Fail("Cannot write " + dest + ": " + std::strerror(errno));
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    });
    // Cut to length rather than emptied first: ext4 flushes a file cut to nothing when it is closed.
    if (ok && ::ftruncate(fd, static_cast<off_t>(written)) != 0)
        ok = Fail("Cannot write " + dest + ": " + std::strerror(errno));
    if (!ok) return false;
    struct stat st{};
    if (::lstat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail("Cannot write " + dest + ": is a folder");
    // Exchanged with the file there, not renamed over it: ext4 flushes the data of a file renamed
    // over another, milliseconds per entry when one temporary file takes entry after entry.
    if (::renameat2(AT_FDCWD, lane.sparePath.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) == 0) {
        lane.KeepSpare();
        return true;
    }
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS)
        return Fail("Cannot write " + dest + ": " + std::strerror(errno));
    // No file there yet, or a file system without exchange.
    if (::rename(lane.sparePath.c_str(), dest.c_str()) != 0) return Fail("Cannot write " + dest + ": " + std::strerror(errno));
    ::close(lane.spareFd);
    lane.spareFd = -1;
    lane.sparePath.clear();
    return true;
}

bool CTPackReader::ExtractMany(const std::vector<std::pair<int, std::string>>& jobs, unsigned workers,
                               const std::function<void(size_t)>& done)
{
    if (!m_zip) return Fail("No archive open");
    // Each worker reads through a view of its own: one view's window is no place for two threads.
    std::vector<std::unique_ptr<Lane>> lanes;
    const size_t want = std::min<size_t>(workers, jobs.size());
    for (size_t i = 0; want > 1 && i < want; ++i) {
        std::unique_ptr<CReadView> twin = m_view->Twin();
        if (!twin) break;
        auto lane = std::make_unique<Lane>();
        lane->twin = std::move(twin);
        lane->view = lane->twin.get();
        lane->buf.resize(kChunk);
        lanes.push_back(std::move(lane));
    }
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0, running = 0, failed = SIZE_MAX;
    std::string failure;
    std::vector<size_t> finished;  // written, not yet handed to done
    auto work = [&](Lane& lane) {
        for (;;) {
            size_t job = 0;
            {
                std::lock_guard<std::mutex> g(lock);
                if (failed != SIZE_MAX || next >= jobs.size()) break;
                job = next++;
            }
            const bool ok = Extract(lane, jobs[job].first, jobs[job].second);
            std::lock_guard<std::mutex> g(lock);
            if (ok) finished.push_back(job);
            else if (job < failed) {
                failed = job;
                failure = lane.error;
            }
            changed.notify_all();
        }
        std::lock_guard<std::mutex> g(lock);
        --running;
        changed.notify_all();
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; lanes.size() > 1 && i < lanes.size(); ++i) {
        {
            std::lock_guard<std::mutex> g(lock);
            ++running;
        }
        try {
            threads.emplace_back(work, std::ref(*lanes[i]));
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> g(lock);
            --running;
            break;  // the threads there are share the jobs
        }
    }
    if (threads.empty()) {
        // One at a time on this thread, with the keys derived ahead.
        for (size_t job = 0; job < jobs.size(); ++job) {
            if (!ExtractTo(jobs[job].first, jobs[job].second)) return false;
            if (done) done(job);
        }
        return true;
    }
    // Progress is told from here, so that done need not be safe on other threads.
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
        changed.wait(g, [&] { return !finished.empty() || running == 0; });
        std::vector<size_t> now;
        now.swap(finished);
        const bool end = running == 0;
        g.unlock();
        if (done)
            for (const size_t job : now) done(job);
        g.lock();
        if (end && finished.empty()) break;
    }
    g.unlock();
    for (auto& t : threads) t.join();
    if (failed != SIZE_MAX) return Fail(failure);
    return true;
}

bool CTPackReader::StreamTo(int entry, const std::function<bool(const char*, size_t)>& sink)
{
    return Keep(Stream(*m_main, entry, sink));
}

bool CTPackReader::Check(int entry, const std::function<bool()>& goOn)
{
    return Keep(Stream(*m_main, entry, [&](const char*, size_t) { return !goOn || goOn(); }, true));
}

bool CTPackReader::ReadToMemory(int entry, char* buf, uint64_t capacity, uint64_t& got)
{
    got = 0;
    if (entry >= 0 && entry < static_cast<int>(m_entries.size()) && m_entries[entry].size > capacity)
        return Fail("Buffer too small for " + m_entries[entry].name);
    Lane& lane = *m_main;
    const bool ok = Stream(lane, entry, [&](const char* p, size_t n) {
        if (got + n > capacity) return lane.Fail("Buffer too small");
        std::memcpy(buf + got, p, n);
        got += n;
        return true;
    });
    return Keep(ok);
}
