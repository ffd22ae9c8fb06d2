#pragma once
// The data of one stored member, taken as it is made (an inner archive written straight into the
// outer one). In large buffers, one thread keeps the checksum over the plain bytes, one enciphers
// them (AES-256-CBC, when a key is given) and one writes them, so that the maker, the checksum,
// the cipher and the writes run at once. Finish pads the last block and waits for the writes.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <sys/types.h>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/ByteSink.h"

class CRar5Cipher;

class CRar5MemberSink : public CByteSink
{
public:
    // Writes to fd from its current position. key and iv: null for a member in the clear. The key
    // is read once keysReady (when valid) says it is there; false there fails the member.
    // writeBack: the disk is started on each buffer once written, for a sync that follows.
    CRar5MemberSink(int fd, const uint8_t* key, const uint8_t* iv, std::shared_future<bool> keysReady = {},
                    bool writeBack = false);
    ~CRar5MemberSink() override;
    CRar5MemberSink(const CRar5MemberSink&) = delete;
    CRar5MemberSink& operator=(const CRar5MemberSink&) = delete;

    bool Write(const void* data, size_t n) override;
    // After the last byte. False when the cipher or a write failed (also if one failed earlier).
    bool Finish();

    uint64_t PlainSize() const { return m_plain; }
    uint64_t PackedSize() const { return m_packed; }  // as written: padded to whole blocks when enciphered
    uint32_t Crc() const { return m_crc; }  // after Finish
    bool WriteFailed() const { return m_writeFailed; }

private:
    void RunChecksum();
    void RunCipher();
    void RunWriter();
    bool Hand(std::vector<uint8_t>&& full);  // to the cipher; waits for a free buffer
    void Stop();

    const int m_fd;
    off_t m_at = -1;  // where the writer thread writes next (for early writeback)
    const bool m_encrypt;
    std::unique_ptr<CRar5Cipher> m_cipher;
    const uint8_t* m_key;
    uint8_t m_iv[16] = {};
    std::shared_future<bool> m_keysReady;
    bool m_cipherStarted = false;  // the cipher thread's own
    std::vector<uint8_t> m_filling;
    uint64_t m_plain = 0, m_packed = 0;
    uint32_t m_crc = 0;

    std::mutex m_lock;
    // One condition per waiting thread, so that a hand-over wakes only the thread it concerns.
    std::condition_variable m_toChecksum, m_toCipher, m_toWriter, m_freed;
    std::deque<std::vector<uint8_t>> m_full;        // waiting for the checksum
    std::deque<size_t> m_fullPlain;                 // how much of each is data (the last is padded)
    std::deque<std::vector<uint8_t>> m_checked;     // waiting for the cipher
    std::deque<std::vector<uint8_t>> m_enciphered;  // waiting to be written
    std::vector<std::vector<uint8_t>> m_free;
    size_t m_buffers = 0;     // made so far
    bool m_closing = false;   // no more buffers come
    std::atomic<bool> m_failed{false};  // the cipher or a write failed
    bool m_writeFailed = false;
    bool m_finished = false;
    bool m_checksumDone = false;
    bool m_cipherDone = false;
    std::thread m_checksumThread, m_cipherThread, m_writerThread;
};
