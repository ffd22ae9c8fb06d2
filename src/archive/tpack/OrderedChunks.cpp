/*
 * Passes bytes from parallel workers to one consumer in job order, with bounded memory. A worker
 * repeats Take, Put and Finish; the consumer calls Next until an empty chunk ends the job, which
 * also moves the window on, and returns buffers through Recycle. Stop wakes every waiting thread.
 */
#include "archive/tpack/OrderedChunks.h"

#include <algorithm>
#include <cstring>

COrderedChunks::COrderedChunks(size_t jobs, size_t window, size_t maxChunks)
    : m_jobCount(jobs), m_jobs(std::make_unique<Job[]>(jobs)), m_window(std::max<size_t>(window, 1)), m_maxChunks(std::max<size_t>(maxChunks, 1))
{
}

std::vector<uint8_t> COrderedChunks::FreshChunk()
{
    std::vector<uint8_t> c;
    if (!m_pool.empty()) {
        c = std::move(m_pool.back());
        m_pool.pop_back();
    }
    c.clear();
    c.reserve(kChunk);
    return c;
}

int COrderedChunks::Take()
{
    std::unique_lock<std::mutex> g(m_lock);
    // With a window of 3 and the consumer on job 2, job 4 may be taken but job 5 waits.
    m_takeable.wait(g, [&] { return m_stopped || m_nextTake >= m_jobCount || m_nextTake < m_reading + m_window; });
    if (m_stopped || m_nextTake >= m_jobCount) return -1;
    Job& job = m_jobs[m_nextTake];
    job.filling = FreshChunk();
    return static_cast<int>(m_nextTake++);
}

bool COrderedChunks::Put(int index, const uint8_t* p, size_t n)
{
    Job& job = m_jobs[static_cast<size_t>(index)];
    while (n > 0) {
        const size_t take = std::min(n, kChunk - job.filling.size());
        job.filling.insert(job.filling.end(), p, p + take);
        p += take;
        n -= take;
        // A partly filled chunk stays with its worker and needs no lock: a first Put of 300 KiB
        // hands over 256 and keeps 44.
        if (job.filling.size() < kChunk) break;
        std::unique_lock<std::mutex> g(m_lock);
        job.room.wait(g, [&] { return m_stopped || job.ready.size() < m_maxChunks; });
        if (m_stopped) return false;
        job.ready.push_back(std::move(job.filling));
        job.filling = FreshChunk();
        m_readyOrDone.notify_one();
    }
    return !m_stopped;
}

void COrderedChunks::Finish(int index)
{
    std::lock_guard<std::mutex> g(m_lock);
    Job& job = m_jobs[static_cast<size_t>(index)];
    // The last chunk ignores the limit on ready ones, so finishing does not wait for room. An
    // empty one is not queued, since to the consumer it would mean the job's end.
    if (!job.filling.empty()) job.ready.push_back(std::move(job.filling));
    job.filling = std::vector<uint8_t>();
    job.finished = true;
    m_readyOrDone.notify_one();
}

bool COrderedChunks::Next(int index, std::vector<uint8_t>& chunk)
{
    std::unique_lock<std::mutex> g(m_lock);
    Job& job = m_jobs[static_cast<size_t>(index)];
    m_readyOrDone.wait(g, [&] { return m_stopped || !job.ready.empty() || job.finished; });
    if (m_stopped) return false;
    // Looked at before the finished flag counts, so chunks queued by Finish are still delivered.
    if (!job.ready.empty()) {
        chunk = std::move(job.ready.front());
        job.ready.pop_front();
        job.room.notify_one();
    } else {
        chunk.clear();
        m_reading = static_cast<size_t>(index) + 1;
        m_takeable.notify_one();
    }
    return true;
}

void COrderedChunks::Recycle(std::vector<uint8_t>&& chunk)
{
    std::lock_guard<std::mutex> g(m_lock);
    // Enough for every chunk that can wait at once; more would only hold memory.
    if (m_pool.size() < m_window * (m_maxChunks + 1) && chunk.capacity() >= kChunk) m_pool.push_back(std::move(chunk));
}

void COrderedChunks::Stop()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_stopped = true;
    m_readyOrDone.notify_all();
    m_takeable.notify_all();
    for (size_t i = 0; i < m_jobCount; ++i) m_jobs[i].room.notify_all();
}
