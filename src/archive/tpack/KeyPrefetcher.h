#pragma once
// Keys of archive entries derived ahead on worker threads: while one entry is read, the entries
// expected next get theirs. An entry's key derivation (PBKDF2, 1000 rounds) is most of the time a
// small entry takes to read. One worker starts; more are added only while the taker keeps finding
// its keys not yet derived: workers compete for the processor with what the caller does between
// entries (in an FTP upload, the transfer), and more of them than needed slow that down.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

class CKeyPrefetcher
{
public:
    static constexpr size_t kSalt = 16, kKeys = 66;
    // Keys from a salt. Called on the workers and in Take, so possibly on several threads at once.
    using Derive = std::function<bool(const uint8_t* salt, uint8_t* keys)>;

    // maxWorkers 0: everything is derived in Take.
    CKeyPrefetcher(Derive derive, unsigned maxWorkers);
    ~CKeyPrefetcher();  // waits for the derivations under way
    CKeyPrefetcher(const CKeyPrefetcher&) = delete;
    CKeyPrefetcher& operator=(const CKeyPrefetcher&) = delete;

    // For one thread at a time, the caller's. Entries are named by ids of the caller's own.
    // True when the keys of id are derived or on the way.
    bool Has(int64_t id);
    // Derives the keys of id from salt on a worker, after those asked for before.
    void Ahead(int64_t id, const uint8_t* salt);
    // Forgets the keys of every entry outside [first, last].
    void Keep(int64_t first, int64_t last);
    // The keys of id for salt: those derived ahead (waiting while a worker is at them), or else
    // derived here. False when the derivation failed.
    bool Take(int64_t id, const uint8_t* salt, uint8_t* keys);
    unsigned Workers() const { return static_cast<unsigned>(m_threads.size()); }

private:
    enum class EState { kQueued, kRunning, kDone, kFailed };
    struct Job
    {
        int64_t id;
        uint8_t salt[kSalt];
        uint8_t keys[kKeys];
        EState state;
        bool wanted;  // false: forgotten while running, removed by its worker
    };
    void Work();
    void AddWorker();
    void Count(bool late);  // a take that found its keys (not) yet derived
    void Remove(std::list<Job>::iterator it);  // with m_lock held
    std::list<Job>::iterator Find(int64_t id);

    Derive m_derive;
    std::mutex m_lock;
    std::condition_variable m_queued, m_finished;
    std::list<Job> m_jobs;  // in the order asked; a running job stays where it is
    bool m_stop = false;
    unsigned m_maxWorkers;
    int m_late = 0;  // takes in a row that found their keys not yet derived
    std::vector<std::thread> m_threads;  // changed by the caller's thread only
};
