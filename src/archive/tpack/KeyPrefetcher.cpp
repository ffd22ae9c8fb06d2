/*
 * Runs a caller-supplied key derivation ahead of need on a small pool of threads. Ahead queues a
 * job, Work takes it through running to done or failed, and Take collects the keys or derives them
 * on the calling thread. m_lock guards the job list and the stop flag and is let go while a
 * derivation runs. The thread list, its limit and the late count are used without it, by the
 * caller's thread alone.
 */
#include "archive/tpack/KeyPrefetcher.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>
#include <system_error>

namespace {

// Takes in a row that find their keys not yet derived before another worker is added.
constexpr int kLateTakes = 2;

}  // namespace

CKeyPrefetcher::CKeyPrefetcher(Derive derive, unsigned maxWorkers)
    : m_derive(std::move(derive)), m_maxWorkers(maxWorkers)
{
    // Started in the body, when every member the worker uses has been constructed.
    AddWorker();
}

void CKeyPrefetcher::AddWorker()
{
    if (m_threads.size() >= m_maxWorkers) return;
    try {
        m_threads.emplace_back(&CKeyPrefetcher::Work, this);
    } catch (const std::system_error&) {
        m_maxWorkers = static_cast<unsigned>(m_threads.size());  // no more: Take derives what they do not
    }
}

CKeyPrefetcher::~CKeyPrefetcher()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_queued.notify_all();
    for (auto& t : m_threads) t.join();
    for (auto& j : m_jobs) OPENSSL_cleanse(j.keys, sizeof j.keys);
}

std::list<CKeyPrefetcher::Job>::iterator CKeyPrefetcher::Find(int64_t id)
{
    return std::find_if(m_jobs.begin(), m_jobs.end(), [id](const Job& j) { return j.id == id && j.wanted; });
}

void CKeyPrefetcher::Remove(std::list<Job>::iterator it)
{
    // The worker still holds an iterator to a running job, so the job is only marked here and
    // erased by that worker.
    if (it->state == EState::kRunning) {
        it->wanted = false;
        return;
    }
    OPENSSL_cleanse(it->keys, sizeof it->keys);
    m_jobs.erase(it);
}

bool CKeyPrefetcher::Has(int64_t id)
{
    std::lock_guard<std::mutex> g(m_lock);
    return Find(id) != m_jobs.end();
}

void CKeyPrefetcher::Ahead(int64_t id, const uint8_t* salt)
{
    if (m_threads.empty()) return;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = Find(id);
        if (it != m_jobs.end()) {
            if (std::memcmp(it->salt, salt, kSalt) == 0) return;
            Remove(it);
        }
        Job& j = m_jobs.emplace_back();
        j.id = id;
        std::memcpy(j.salt, salt, kSalt);
        j.state = EState::kQueued;
        j.wanted = true;
    }
    m_queued.notify_one();
}

void CKeyPrefetcher::Keep(int64_t first, int64_t last)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        // Fetched first, because Remove may erase the element it is on.
        auto next = std::next(it);
        if (it->wanted && (it->id < first || it->id > last)) Remove(it);
        it = next;
    }
}

bool CKeyPrefetcher::Take(int64_t id, const uint8_t* salt, uint8_t* keys)
{
    {
        std::unique_lock<std::mutex> g(m_lock);
        bool late = false;
        for (auto it = Find(id); it != m_jobs.end(); it = Find(id)) {
            if (it->state == EState::kRunning) {
                late = true;
                m_finished.wait(g);
                continue;
            }
            // A job no worker has reached is dropped and derived here instead of being waited for.
            late = late || it->state == EState::kQueued;
            const bool usable = it->state == EState::kDone && std::memcmp(it->salt, salt, kSalt) == 0;
            if (usable) std::memcpy(keys, it->keys, kKeys);
            Remove(it);
            if (usable) {
                g.unlock();
                Count(late);
                return true;
            }
            break;
        }
        g.unlock();
        Count(late);
    }
    return m_derive(salt, keys);
}

void CKeyPrefetcher::Count(bool late)
{
    // Two late takes in a row add a worker; late, in time, late adds none. A take that finds no
    // job counts as in time.
    m_late = late ? m_late + 1 : 0;
    if (m_late >= kLateTakes) {
        m_late = 0;
        AddWorker();
    }
}

void CKeyPrefetcher::Work()
{
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
        if (m_stop) return;
        auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [](const Job& j) { return j.state == EState::kQueued; });
        if (it == m_jobs.end()) {
            m_queued.wait(g);
            continue;
        }
        it->state = EState::kRunning;
        uint8_t salt[kSalt], keys[kKeys];
        std::memcpy(salt, it->salt, kSalt);
        g.unlock();
        const bool ok = m_derive(salt, keys);
        g.lock();
        // The state must change before Remove below, which would only mark a job that is still
        // running.
        it->state = ok ? EState::kDone : EState::kFailed;
        if (it->wanted) std::memcpy(it->keys, keys, kKeys);
        else Remove(it);
        OPENSSL_cleanse(keys, sizeof keys);
        m_finished.notify_all();
    }
}
