#pragma once
// Bytes made by several worker threads, a job (an archive entry) each at a time, handed to one
// consumer job by job in the jobs' order. A worker runs at most `window` jobs ahead of the consumer
// and holds at most `maxChunks` full chunks of a job, so what waits in memory stays bounded whatever
// the sizes of the entries.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class COrderedChunks
{
public:
    static constexpr size_t kChunk = 256 * 1024;

    COrderedChunks(size_t jobs, size_t window, size_t maxChunks);

    // Workers. The next job to make; -1 when none is left or after Stop.
    int Take();
    // Appends to the job's bytes (only its worker calls this). False after Stop.
    bool Put(int job, const uint8_t* p, size_t n);
    // The job's bytes are all put, or its worker gave up (the consumer learns why elsewhere).
    void Finish(int job);

    // Consumer. The next chunk of job, waiting for it; an empty chunk at the job's end. False after Stop.
    // Jobs are read in order, each to its end.
    bool Next(int job, std::vector<uint8_t>& chunk);
    // A chunk the consumer is done with, for the workers to fill again.
    void Recycle(std::vector<uint8_t>&& chunk);

    // Wakes and ends every wait; workers' Put and the consumer's Next answer false from now on.
    void Stop();

private:
    struct Job
    {
        std::deque<std::vector<uint8_t>> ready;
        std::vector<uint8_t> filling;  // touched by the job's worker only, until it is ready
        bool finished = false;
        std::condition_variable room;  // its worker waits here for the consumer to take a chunk
    };
    std::vector<uint8_t> FreshChunk();  // called with m_lock held

    // Each wait has its own condition, so that a hand-over wakes the one thread it concerns.
    std::mutex m_lock;
    std::condition_variable m_readyOrDone;  // the consumer waits here
    std::condition_variable m_takeable;     // idle workers wait here
    const size_t m_jobCount;
    std::unique_ptr<Job[]> m_jobs;
    std::vector<std::vector<uint8_t>> m_pool;
    const size_t m_window, m_maxChunks;
    size_t m_nextTake = 0;
    size_t m_reading = 0;  // the job the consumer is on
    std::atomic<bool> m_stopped{false};  // set with m_lock held, read without it too
};
