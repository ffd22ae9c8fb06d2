/*
 * Implements signalling and waiting on one or several objects. A wait registers one Waiter with
 * each object, and Set raises that waiter's generation number and wakes it; the woken thread then
 * tries to take the signal itself. Waking is therefore only a hint, and TryAcquire, under the
 * object's lock, decides who gets an auto-reset signal.
 */
#include "links/dHandle.h"

#include <algorithm>
#include <chrono>
#include <thread>

void CdWaitable::Set()
{
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_signalled = true;
        m_hint.store(true, std::memory_order_release);
        waiters = m_waiters;
    }
    // Works on a copy, after m_lock is released, so the two locks are never held together here;
    // the shared pointers keep a waiter alive even if it is removed meanwhile. The generation
    // changes under the waiter's own mutex, so a thread about to sleep cannot miss it.
    for (auto& w : waiters) {
        { std::lock_guard<std::mutex> g(w->m); ++w->generation; }
        w->cv.notify_all();
    }
}

void CdWaitable::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_signalled = false;
    m_hint.store(false, std::memory_order_release);
}

bool CdWaitable::TryAcquire()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_signalled) return false;
    // An auto-reset signal goes to one taker. Several Set calls before it is taken still count as
    // one, since the signal is a flag.
    if (!m_manual) {
        m_signalled = false;
        m_hint.store(false, std::memory_order_release);
    }
    return true;
}

bool CdWaitable::IsSignalled()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_signalled;
}

void CdWaitable::AddWaiter(const std::shared_ptr<Waiter>& w)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_waiters.push_back(w);
}

void CdWaitable::RemoveWaiter(const std::shared_ptr<Waiter>& w)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), w), m_waiters.end());
}

uint32_t Wait(const CdHandle* object, uint32_t ms)
{
    return WaitAny(object ? 1 : 0, &object, false, ms);
}

uint32_t WaitSpinning(const CdHandle* object, uint32_t spinUs, uint32_t ms)
{
    HANDLE_T h = object ? object->GetHandle() : nullptr;
    if (!h) return WAIT_TIMEOUT_CODE;
    using clock = std::chrono::steady_clock;
    // A short time-out caps the spin: with ms 1 and spinUs 5000 it lasts 1000 microseconds. The
    // product stays below spinUs, so it cannot overflow.
    const uint32_t spin = (ms != WAIT_INFINITE_MS && ms < spinUs / 1000) ? ms * 1000 : spinUs;
    const auto start = clock::now();
    const auto until = start + std::chrono::microseconds(spin);
    for (auto now = start; now < until; now = clock::now()) {
        if (h->MaybeSignalled() && h->TryAcquire()) return WAIT_OBJECT_0_CODE;
        // Yield rather than spin in place: a thread this one has just woken may have been put on this
        // processor, and would otherwise wait for the end of the spin.
        std::this_thread::yield();
    }
    if (ms == WAIT_INFINITE_MS) return Wait(object, ms);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
    // The spin counts towards ms: after 2 of 10 ms, 8 remain. Even with 0 left, the object is
    // checked once more.
    return Wait(object, spent >= ms ? 0u : ms - static_cast<uint32_t>(spent));
}

uint32_t WaitAny(unsigned count, const CdHandle* const* objects, bool waitAll, uint32_t ms)
{
    std::vector<std::pair<unsigned, HANDLE_T>> hs;
    for (unsigned i = 0; i < count && i < 64 && objects; ++i) {
        if (!objects[i]) continue;
        // Holding the handle keeps the state alive during the wait. The caller's index is stored
        // with it, so skipped entries do not shift the answer: with {null, a, b}, a signalled b
        // answers 2.
        HANDLE_T h = objects[i]->GetHandle();
        if (h) hs.emplace_back(i, std::move(h));
    }
    if (hs.empty()) return WAIT_TIMEOUT_CODE;

    auto waiter = std::make_shared<CdWaitable::Waiter>();
    // Registered before the first check, so a Set from here on reaches this waiter.
    for (auto& p : hs) p.second->AddWaiter(waiter);
    const bool infinite = (ms == WAIT_INFINITE_MS);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : ms);
    uint32_t result = WAIT_TIMEOUT_CODE;
    for (;;) {
        // Read before the objects are checked: a Set that comes after the check makes the number
        // differ, and the wait below returns at once.
        uint64_t gen;
        { std::lock_guard<std::mutex> g(waiter->m); gen = waiter->generation; }
        if (waitAll) {
            // Looks without consuming, so no auto-reset signal is taken while another object is
            // still missing.
            bool all = std::all_of(hs.begin(), hs.end(), [](auto& p) { return p.second->IsSignalled(); });
            if (all) {
                for (auto& p : hs) p.second->TryAcquire();
                result = WAIT_OBJECT_0_CODE;
                break;
            }
        } else {
            bool got = false;
            for (auto& p : hs) {
                // If several are signalled, the lowest index wins, and the others keep their
                // signals.
                if (p.second->TryAcquire()) { result = WAIT_OBJECT_0_CODE + p.first; got = true; break; }
            }
            if (got) break;
        }
        std::unique_lock<std::mutex> lk(waiter->m);
        if (infinite) {
            waiter->cv.wait(lk, [&] { return waiter->generation != gen; });
        } else if (!waiter->cv.wait_until(lk, deadline, [&] { return waiter->generation != gen; })) {
            break;
        }
    }
    for (auto& p : hs) p.second->RemoveWaiter(waiter);
    return result;
}
