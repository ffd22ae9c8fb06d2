#include "links/FtpUploadStream.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>

// A small entry gets a ring of its own size: most files of a part are small.
CFtpUploadStream::CFtpUploadStream(uint64_t size)
    : m_capacity(size < kCapacity ? static_cast<size_t>(size) + 1 : kCapacity),
      m_ring(std::make_unique_for_overwrite<char[]>(m_capacity)),
      m_size(size)
{
}

CFtpUploadStream::CFtpUploadStream(const char* held, size_t size)
    : m_capacity(0), m_held(held), m_size(size), m_written(size), m_finished(true)
{
}

bool CFtpUploadStream::Write(const char* data, size_t n)
{
    std::unique_lock<std::mutex> g(m_lock);
    // Held bytes are all there already.
    if (m_held) return false;
    if (n > m_size - m_written) {
        // More than the upload announced: what went already cannot be made right.
        m_failed = true;
        m_finished = true;
        m_changed.notify_all();
        return false;
    }
    while (n > 0) {
        m_changed.wait(g, [&] { return m_abandoned || m_used < m_capacity; });
        if (m_abandoned) return false;
        const size_t tail = (m_head + m_used) % m_capacity;
        const size_t room = std::min(m_capacity - m_used, m_capacity - tail);
        const size_t take = std::min(room, n);
        std::memcpy(m_ring.get() + tail, data, take);
        m_used += take;
        m_written += take;
        data += take;
        n -= take;
        m_changed.notify_all();
    }
    return true;
}

void CFtpUploadStream::Finish(bool ok)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_finished) return;
    m_finished = true;
    m_failed = !ok || m_written != m_size;
    m_changed.notify_all();
}

size_t CFtpUploadStream::Ready() const
{
    if (m_finished) return m_used;
    // The last byte waits for the producer's verdict, so a member that fails its check at the end
    // never arrives whole.
    const uint64_t due = m_size - m_delivered;
    return m_used < due ? m_used : static_cast<size_t>(due > 0 ? due - 1 : 0);
}

size_t CFtpUploadStream::Read(char* data, size_t n)
{
    std::unique_lock<std::mutex> g(m_lock);
    if (m_held) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, m_size - m_delivered));
        std::memcpy(data, m_held + m_delivered, take);
        m_delivered += take;
        return take;
    }
    m_changed.wait(g, [&] { return Ready() > 0 || m_finished || m_abandoned; });
    if (m_failed) return kFailed;
    const size_t ready = Ready();
    if (ready == 0) return 0;
    const size_t first = std::min(ready, m_capacity - m_head);
    const size_t take = std::min(first, n);
    std::memcpy(data, m_ring.get() + m_head, take);
    m_head = (m_head + take) % m_capacity;
    m_used -= take;
    m_delivered += take;
    m_changed.notify_all();
    return take;
}

void CFtpUploadStream::Abandon()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_abandoned = true;
    m_changed.notify_all();
}

bool CFtpUploadStream::Rewind()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_held) return false;
    m_delivered = 0;
    m_abandoned = false;
    return true;
}

size_t CFtpUploadStream::OnCurlRead(char* data, size_t size, size_t count, void* user)
{
    const size_t n = static_cast<CFtpUploadStream*>(user)->Read(data, size * count);
    return n == kFailed ? CURL_READFUNC_ABORT : n;
}
