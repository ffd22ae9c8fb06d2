#pragma once
// The bytes of one upload handed from the thread that produces them (an archive entry as it is
// deciphered) to the FTP link's transfer as the library asks for them: a bounded pipe, so memory
// stays flat whatever the size, and the producer and the transfer run side by side. Bytes already
// held whole (and checked) are handed over in place instead, without a ring or a producer.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class CFtpUploadStream
{
public:
    static constexpr size_t kCapacity = 1024 * 1024;
    // What Read answers when the producer failed: the transfer must be broken off.
    static constexpr size_t kFailed = static_cast<size_t>(-1);

    explicit CFtpUploadStream(uint64_t size);
    // Over size bytes the caller keeps until the transfer has ended: all there, read in place.
    CFtpUploadStream(const char* held, size_t size);
    CFtpUploadStream(const CFtpUploadStream&) = delete;
    CFtpUploadStream& operator=(const CFtpUploadStream&) = delete;

    // The number of bytes the upload announces.
    uint64_t Size() const { return m_size; }

    // Producer: waits for room; false once the reader has given up, for bytes beyond Size, and over
    // held bytes.
    bool Write(const char* data, size_t n);
    // Producer: no more bytes; ok false when the bytes could not all be produced. Fewer bytes than
    // Size count as a failure too: the adapter must never keep a short file for a whole one.
    void Finish(bool ok);

    // Reader: up to n bytes, waiting for them; 0 at the end, kFailed when the producer failed. The
    // last byte of Size is held back until the producer finished well.
    size_t Read(char* data, size_t n);
    // Reader: the transfer is over (done or not); a waiting producer returns.
    void Abandon();
    // Reader: held bytes are read again from their start by the next transfer; false for bytes a
    // producer hands over (they are gone once read).
    bool Rewind();
    bool IsHeld() const { return m_held != nullptr; }
    // libcurl's read callback over Read; user is the stream.
    static size_t OnCurlRead(char* data, size_t size, size_t count, void* user);

private:
    // Bytes Read may hand out now; with m_lock held.
    size_t Ready() const;

    std::mutex m_lock;
    std::condition_variable m_changed;
    const size_t m_capacity;
    std::unique_ptr<char[]> m_ring;
    const char* const m_held = nullptr;  // the bytes read in place, when given
    size_t m_head = 0;  // next byte to read
    size_t m_used = 0;
    const uint64_t m_size;
    uint64_t m_written = 0;
    uint64_t m_delivered = 0;
    bool m_finished = false;
    bool m_failed = false;
    bool m_abandoned = false;
};
