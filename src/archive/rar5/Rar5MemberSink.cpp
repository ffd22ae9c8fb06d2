/*
 * Takes one member's data from the caller and passes it in buffers through three threads:
 * checksum, encryption, file output. One mutex guards the queues between them, and having a single
 * thread per stage keeps the buffers in order, which the CRC and the CBC chain need. After a
 * failure buffers still go round, unwritten, so a caller waiting for a free one is released.
 * Finish sends the partly filled buffer and waits for the threads; destroying the sink without it
 * abandons what is queued.
 */
#include "archive/rar5/Rar5MemberSink.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "archive/rar5/Rar5Cipher.h"
#include "archive/rar5/Rar5Format.h"

namespace {

// Buffers of this size (a multiple of the cipher block) go to the threads; enough of them that a
// write held up by the page cache, or a slow turn of the maker, does not stop the cipher.
constexpr size_t kBuffer = 1024 * 1024;
constexpr size_t kMaxBuffers = 12;

}  // namespace

// The IV is copied at once, but the key bytes are first read in RunCipher after keysReady has
// answered, so they may still be in the making here and must stay in place. The threads start last
// because they use the members set above.
CRar5MemberSink::CRar5MemberSink(int fd, const uint8_t* key, const uint8_t* iv, std::shared_future<bool> keysReady,
                                 bool writeBack)
    : m_fd(fd), m_encrypt(key != nullptr && iv != nullptr), m_key(key), m_keysReady(std::move(keysReady))
{
    if (m_encrypt) {
        m_cipher = std::make_unique<CRar5Cipher>();
        std::memcpy(m_iv, iv, sizeof m_iv);
    }
    m_filling.reserve(kBuffer);
    m_buffers = 1;
    m_at = writeBack ? ::lseek(fd, 0, SEEK_CUR) : -1;
    m_checksumThread = std::thread([this] { RunChecksum(); });
    m_cipherThread = std::thread([this] { RunCipher(); });
    m_writerThread = std::thread([this] { RunWriter(); });
}

CRar5MemberSink::~CRar5MemberSink()
{
    if (!m_finished) {
        // Given up: what waits is not written.
        std::lock_guard<std::mutex> g(m_lock);
        m_failed = true;
    }
    Stop();
}

// Only the first stage is told to close. Each stage drains its queue before it ends, and its done
// flag lets the next one follow. joinable() allows the second call, from the destructor after
// Finish.
void CRar5MemberSink::Stop()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_closing = true;
        m_toChecksum.notify_all();
    }
    if (m_checksumThread.joinable()) m_checksumThread.join();
    if (m_cipherThread.joinable()) m_cipherThread.join();
    if (m_writerThread.joinable()) m_writerThread.join();
}

void CRar5MemberSink::RunChecksum()
{
    for (;;) {
        std::vector<uint8_t> buf;
        size_t plain = 0;
        {
            std::unique_lock<std::mutex> g(m_lock);
            m_toChecksum.wait(g, [&] { return !m_full.empty() || m_closing; });
            if (m_full.empty()) {
                m_checksumDone = true;
                m_toCipher.notify_all();
                return;
            }
            buf = std::move(m_full.front());
            m_full.pop_front();
            plain = m_fullPlain.front();
            m_fullPlain.pop_front();
        }
        // Only the plain bytes count, so the zero padding added by Finish stays out of the CRC.
        m_crc = rar5::Crc32(m_crc, buf.data(), plain);
        std::lock_guard<std::mutex> g(m_lock);
        m_checked.push_back(std::move(buf));
        m_toCipher.notify_one();
    }
}

void CRar5MemberSink::RunCipher()
{
    for (;;) {
        std::vector<uint8_t> buf;
        {
            std::unique_lock<std::mutex> g(m_lock);
            m_toCipher.wait(g, [&] { return !m_checked.empty() || m_checksumDone; });
            if (m_checked.empty()) {
                m_cipherDone = true;
                m_toWriter.notify_all();
                return;
            }
            buf = std::move(m_checked.front());
            m_checked.pop_front();
        }
        // The wait for the keys happens on this thread and outside the lock, so the caller and the
        // checksum can go on meanwhile.
        if (m_encrypt && !m_cipherStarted && !m_failed) {
            m_cipherStarted = true;
            if ((m_keysReady.valid() && !m_keysReady.get()) || !m_cipher->Init(true, m_key, m_iv)) m_failed = true;
        }
        const bool ok = m_failed || !m_encrypt || m_cipher->Update(buf.data(), buf.data(), buf.size());
        std::lock_guard<std::mutex> g(m_lock);
        if (!ok) m_failed = true;
        m_enciphered.push_back(std::move(buf));
        m_toWriter.notify_one();
    }
}

void CRar5MemberSink::RunWriter()
{
    for (;;) {
        std::vector<uint8_t> buf;
        bool skip = false;
        {
            std::unique_lock<std::mutex> g(m_lock);
            m_toWriter.wait(g, [&] { return !m_enciphered.empty() || m_cipherDone; });
            if (m_enciphered.empty()) return;
            buf = std::move(m_enciphered.front());
            m_enciphered.pop_front();
            skip = m_failed;
        }
        const bool written = skip || rar5::WriteAll(m_fd, buf.data(), buf.size());
        // The disk starts on what is written now, so that a final sync finds little left.
        if (written && !skip && m_at >= 0) {
            ::sync_file_range(m_fd, m_at, static_cast<off_t>(buf.size()), SYNC_FILE_RANGE_WRITE);
            m_at += static_cast<off_t>(buf.size());
        }
        std::lock_guard<std::mutex> g(m_lock);
        if (!written) {
            m_failed = true;
            m_writeFailed = true;
        }
        // clear() keeps the capacity, so the buffer can be refilled without a new allocation.
        buf.clear();
        m_free.push_back(std::move(buf));
        m_freed.notify_one();
    }
}

// Allocates another buffer only while none is free and fewer than kMaxBuffers exist; otherwise it
// waits, which holds a fast caller to the pace of the slowest stage. A false result may stem from
// an earlier buffer.
bool CRar5MemberSink::Hand(std::vector<uint8_t>&& full)
{
    std::unique_lock<std::mutex> g(m_lock);
    m_full.push_back(std::move(full));
    m_fullPlain.push_back(kBuffer);
    m_toChecksum.notify_one();
    if (m_free.empty() && m_buffers < kMaxBuffers) {
        ++m_buffers;
        m_filling = std::vector<uint8_t>();
        m_filling.reserve(kBuffer);
    } else {
        m_freed.wait(g, [&] { return !m_free.empty(); });
        m_filling = std::move(m_free.back());
        m_free.pop_back();
    }
    return !m_failed;
}

// Writing 2.5 MiB into a new sink hands on two full buffers and leaves 512 KiB in m_filling for
// the next call or Finish.
bool CRar5MemberSink::Write(const void* data, size_t n)
{
    if (m_finished) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    m_plain += n;
    while (n > 0) {
        const size_t take = std::min(n, kBuffer - m_filling.size());
        m_filling.insert(m_filling.end(), p, p + take);
        p += take;
        n -= take;
        if (m_filling.size() == kBuffer) {
            m_packed += kBuffer;
            if (!Hand(std::move(m_filling))) return false;
        }
    }
    return true;
}

bool CRar5MemberSink::Finish()
{
    if (m_finished) return false;
    m_finished = true;
    if (!m_filling.empty()) {
        // Taken before the padding: 100 bytes become (100 + 15) & ~15 = 112 when encrypting, while
        // m_fullPlain still gets 100.
        const size_t plain = m_filling.size();
        // The last block is padded with zeros; the plain size says where the data ends.
        if (m_encrypt) m_filling.resize((m_filling.size() + 15) & ~size_t(15), 0);
        m_packed += m_filling.size();
        std::lock_guard<std::mutex> g(m_lock);
        m_full.push_back(std::move(m_filling));
        m_fullPlain.push_back(plain);
        m_toChecksum.notify_one();
    }
    Stop();
    // Read after the threads have been joined, so it covers the last write too.
    return !m_failed;
}
