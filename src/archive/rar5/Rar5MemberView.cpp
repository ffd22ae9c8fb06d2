/*
 * Serves random reads of a stored member through one window of at most 1 MiB, deciphering where
 * needed. ReadAt copies from the window, has Move replace it when the offset lies outside, or goes
 * around it for small reads. These paths end in Load, which does the positional read and the
 * deciphering. Once windows are taken in order, Ask hands the next one to a worker thread, and
 * Move later swaps that buffer in. Crc32 keeps apart from the window: its threads have buffers and
 * ciphers of their own, and the part checksums are joined at the end.
 */
#include "archive/rar5/Rar5MemberView.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#include "archive/FastCrc.h"
#include "archive/rar5/Rar5Cipher.h"
#include "archive/rar5/Rar5Crypto.h"
#include "base/FdIo.h"

namespace {

// A thread checks no less than this: below it, starting threads costs more than it saves.
constexpr uint64_t kMinPart = 8u << 20;
// What each checking thread deciphers at a time: still many cipher blocks per call, and little
// memory for all of them together.
constexpr size_t kCheckPiece = 256u << 10;


}  // namespace

// The worker and the window it deciphers; `pending` from the ask until the window is taken.
struct CRar5MemberView::Ahead
{
    // Guards the flags, pos, start and len. The worker uses buf and cipher without it from the ask
    // until ready is set, so the reading side must leave them alone in that time.
    std::mutex lock;
    std::condition_variable changed;
    std::thread worker;
    bool stop = false, pending = false, ready = false, ok = false;
    uint64_t pos = 0;
    std::vector<uint8_t> buf;
    size_t start = 0, len = 0;
    CRar5Cipher cipher;
};

// The view has its own descriptor, so the caller may close fd at once. A failed duplication does
// not throw; it shows in Valid().
CRar5MemberView::CRar5MemberView(int fd, uint64_t dataOffset, uint64_t size, uint64_t packedSize, bool encrypted,
                                 const uint8_t key[32], const uint8_t iv[16])
    : m_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), m_offset(dataOffset), m_size(size), m_packedSize(packedSize),
      m_encrypted(encrypted), m_cipher(std::make_unique<CRar5Cipher>())
{
    if (encrypted) {
        std::memcpy(m_key, key, sizeof m_key);
        std::memcpy(m_iv, iv, sizeof m_iv);
    }
}

CRar5MemberView::~CRar5MemberView()
{
    // The worker reads m_key and fills the look-ahead buffer, so it must have ended before either
    // is wiped.
    StopWorker();
    if (!m_small.empty()) rar5::Wipe(m_small.data(), m_small.size());
    rar5::Wipe(m_key, sizeof m_key);
    if (!m_buf.empty()) rar5::Wipe(m_buf.data(), m_buf.size());
    if (m_ahead && !m_ahead->buf.empty()) rar5::Wipe(m_ahead->buf.data(), m_ahead->buf.size());
}

std::unique_ptr<CReadView> CRar5MemberView::Twin() const
{
    if (!m_fd.Valid()) return nullptr;
    auto twin = std::make_unique<CRar5MemberView>(m_fd.Get(), m_offset, m_size, m_packedSize, m_encrypted, m_key, m_iv);
    if (!twin->Valid()) return nullptr;
    return twin;
}

void CRar5MemberView::StopWorker()
{
    if (!m_ahead || !m_ahead->worker.joinable()) return;
    {
        // Set under the lock, or the worker could miss it between testing its condition and going
        // to sleep. A Load already running is finished first.
        std::lock_guard<std::mutex> g(m_ahead->lock);
        m_ahead->stop = true;
    }
    m_ahead->changed.notify_all();
    m_ahead->worker.join();
}

void CRar5MemberView::Ask(uint64_t pos)
{
    if (!m_ahead) {
        auto ahead = std::make_unique<Ahead>();
        Ahead* a = ahead.get();
        try {
            a->worker = std::thread([this, a] {
                std::unique_lock<std::mutex> g(a->lock);
                for (;;) {
                    // An answer not yet taken keeps ready set, so the worker sleeps until Move has
                    // cleared the flags and Ask has set a new position.
                    a->changed.wait(g, [a] { return a->stop || (a->pending && !a->ready); });
                    if (a->stop) return;
                    const uint64_t at = a->pos;
                    // Load runs unlocked: it is const, reads members that stay fixed after
                    // construction, and writes only to the buffer and cipher handed in.
                    g.unlock();
                    size_t start = 0, len = 0;
                    const bool ok = Load(at, kWindow, a->buf, a->cipher, start, len);
                    g.lock();
                    a->start = start;
                    a->len = len;
                    a->ok = ok;
                    a->ready = true;
                    a->changed.notify_all();
                }
            });
        } catch (const std::system_error&) {
            return;  // no thread to spare: windows are read as they are needed
        }
        m_ahead = std::move(ahead);
    }
    std::lock_guard<std::mutex> g(m_ahead->lock);
    m_ahead->pos = pos;
    m_ahead->pending = true;
    m_ahead->ready = false;
    m_ahead->changed.notify_all();
}

bool CRar5MemberView::Move(uint64_t pos)
{
    bool have = false;
    if (m_ahead) {
        std::unique_lock<std::mutex> g(m_ahead->lock);
        if (m_ahead->pending) {
            // Its buffer is the worker's until it is done with it.
            m_ahead->changed.wait(g, [this] { return m_ahead->ready; });
            // An answer for another position, or a failed one, is dropped, and the window is read
            // below instead.
            if (m_ahead->pos == pos && m_ahead->ok) {
                // The swap gives the worker the old buffer to fill next, so the two buffers take
                // turns and no window is copied.
                m_buf.swap(m_ahead->buf);
                m_winStart = m_ahead->start;
                m_winLen = m_ahead->len;
                have = true;
            }
            m_ahead->pending = m_ahead->ready = false;
        }
    }
    if (!have) {
        m_winLen = 0;
        if (!Load(pos, kWindow, m_buf, *m_cipher, m_winStart, m_winLen)) {
            m_winLen = 0;
            // No window starts at UINT64_MAX, so the next one that loads does not count as read in
            // order.
            m_lastEnd = UINT64_MAX;
            return false;
        }
    }
    // Read in order (this window starts where the last one ended): the next one is wanted too.
    const bool inOrder = pos == m_lastEnd;
    // With a member of 3 MiB read from the start, the window at 0 asks for nothing, the one at 1
    // MiB starts at m_lastEnd and asks for 2 MiB, and the one at 2 MiB reaches m_size and asks for
    // nothing.
    m_winPos = pos;
    m_lastEnd = pos + m_winLen;
    if (inOrder && m_lastEnd < m_size) Ask(m_lastEnd);
    return true;
}

bool CRar5MemberView::Fail(const std::string& text)
{
    m_error = text;
    return false;
}

bool CRar5MemberView::Load(uint64_t pos, size_t want, std::vector<uint8_t>& buf, CRar5Cipher& cipher, size_t& start,
                           size_t& len) const
{
    // Room for the IV block and whole cipher blocks.
    const size_t room = ((want + 15) & ~size_t(15)) + 16;
    if (buf.size() < room) buf.resize(room);
    if (!m_encrypted) {
        start = 0;
        len = static_cast<size_t>(std::min<uint64_t>(want, m_size - pos));
        return PreadAll(m_fd.Get(), buf.data(), len, m_offset + pos);
    }
    // Whole cipher blocks, with the one before them as the IV (the member's own IV for the first).
    const size_t blocks = static_cast<size_t>(std::min<uint64_t>((want + 15) & ~size_t(15), m_packedSize - pos));
    const bool first = pos == 0;
    // Say size 40, packed 48 and pos 32: one block is left, so 32 bytes are read from member
    // offset 16. The first 16 serve as the IV, and len becomes 8, which leaves the padding out.
    if (!PreadAll(m_fd.Get(), first ? buf.data() + 16 : buf.data(), first ? blocks : blocks + 16,
                   m_offset + pos - (first ? 0 : 16))) {
        return false;
    }
    if (first) std::memcpy(buf.data(), m_iv, 16);
    if (!cipher.Init(false, m_key, buf.data()) || !cipher.Update(buf.data() + 16, buf.data() + 16, blocks)) return false;
    start = 16;
    len = static_cast<size_t>(std::min<uint64_t>(blocks, m_size - pos));
    return true;
}

bool CRar5MemberView::ReadAt(uint64_t offset, void* buf, size_t n)
{
    if (!m_fd.Valid()) return Fail("Archive not open");
    // Subtracting after the first test keeps a huge n from wrapping the sum.
    if (offset > m_size || n > m_size - offset) return Fail("Read past the end of a member");
    auto* out = static_cast<uint8_t*>(buf);
    if (n <= kSmallRead && (offset < m_winPos || offset + n > m_winPos + m_winLen)) {
        // Headers and salts: read beside the window, which stays where the data is being read.
        const uint64_t pos = m_encrypted ? offset & ~uint64_t(15) : offset;
        size_t start = 0, len = 0;
        const size_t skip = static_cast<size_t>(offset - pos);
        // Encrypted, 8 bytes at offset 20 give pos 16 and skip 4, so 12 bytes are asked for and
        // Load rounds that up to one block.
        if (!Load(pos, skip + n, m_small, *m_cipher, start, len) || len < skip + n) return Fail("Read error in archive");
        std::memcpy(out, m_small.data() + start + skip, n);
        return true;
    }
    while (n > 0) {
        if (offset < m_winPos || offset >= m_winPos + m_winLen) {
            if (!Move(m_encrypted ? offset & ~uint64_t(15) : offset)) return Fail("Read error in archive");
        }
        const size_t skip = static_cast<size_t>(offset - m_winPos);
        const size_t take = std::min(n, m_winLen - skip);
        std::memcpy(out, m_buf.data() + m_winStart + skip, take);
        out += take;
        offset += take;
        n -= take;
    }
    return true;
}

bool CRar5MemberView::CrcOfRange(uint64_t from, uint64_t to, uint32_t& crc) const
{
    std::vector<uint8_t> buf;
    CRar5Cipher cipher;
    uLong c = crc32(0, nullptr, 0);
    bool ok = true;
    for (uint64_t pos = from; ok && pos < to;) {
        size_t start = 0, len = 0;
        ok = Load(pos, kCheckPiece, buf, cipher, start, len) && len > 0;
        // Load rounds up to whole blocks and may run past `to`; the surplus belongs to no part. An
        // empty answer counts as failure, which also keeps the loop from standing still.
        const size_t keep = ok ? static_cast<size_t>(std::min<uint64_t>(len, to - pos)) : 0;
        if (ok) c = fastcrc::Update(static_cast<uint32_t>(c), buf.data() + start, keep);
        pos += keep;
    }
    if (!buf.empty()) rar5::Wipe(buf.data(), buf.size());
    crc = static_cast<uint32_t>(c);
    return ok;
}

bool CRar5MemberView::Crc32(uint32_t& crc, unsigned threads)
{
    if (!m_fd.Valid()) return Fail("Archive not open");
    // For 100 MiB and 8 threads this gives 8 parts of 12.5 MiB, rounded up below to 13 MiB, so the
    // last part covers 91 to 100 MiB. Under 16 MiB there is one part, read by the calling thread.
    const uint64_t parts = std::clamp<uint64_t>(m_size / kMinPart, 1, std::max(threads, 1u));
    // Parts begin on window bounds (whole cipher blocks).
    const uint64_t per = (m_size / parts + kWindow - 1) / kWindow * kWindow;
    std::vector<uint32_t> crcs(parts, 0);
    // Char and not bool, since vector<bool> packs neighbours into one word and the threads write
    // their own entries at the same time.
    std::vector<char> ok(parts, 0);
    std::vector<std::thread> workers;
    auto run = [&](uint64_t i) {
        const uint64_t from = std::min(m_size, i * per), to = i + 1 == parts ? m_size : std::min(m_size, from + per);
        ok[i] = CrcOfRange(from, to, crcs[i]);
    };
    for (uint64_t i = 1; i < parts; ++i) {
        try {
            workers.emplace_back(run, i);
        } catch (const std::system_error&) {
            run(i);  // no thread to spare: this one reads the part
        }
    }
    run(0);
    // The workers hold references to these locals, and their results may be read only once they
    // have ended.
    for (auto& w : workers) w.join();
    uLong c = crcs[0];
    bool all = ok[0] != 0;
    for (uint64_t i = 1; i < parts; ++i) {
        const uint64_t from = std::min(m_size, i * per), to = i + 1 == parts ? m_size : std::min(m_size, from + per);
        // Joining needs the length of the part being added, so these bounds must match those in
        // run. An empty part changes nothing.
        c = crc32_combine(c, crcs[i], static_cast<z_off_t>(to - from));
        all = all && ok[i] != 0;
    }
    if (!all) return Fail("Read error in archive");
    crc = static_cast<uint32_t>(c);
    return true;
}
