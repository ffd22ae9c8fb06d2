#pragma once
// Thin stand-ins for the kernel objects the links, the searches and the upgrade worker wait on.
// Waits answer the wait codes callers compare with: 0 signalled/ended, 258 time-out.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

constexpr uint32_t WAIT_OBJECT_0_CODE = 0;
constexpr uint32_t WAIT_TIMEOUT_CODE = 258;
constexpr uint32_t WAIT_INFINITE_MS = 0xFFFFFFFFu;

// The shared state behind a handle: a signal flag that waiters sleep on.
class CdWaitable
{
public:
    explicit CdWaitable(bool signalled, bool manualReset)
        : m_signalled(signalled), m_hint(signalled), m_manual(manualReset) {}
    void Set();
    void Reset();
    // Consumes the signal of an auto-reset object; answers whether it was signalled.
    bool TryAcquire();
    bool IsSignalled();
    // A look without the lock, for waiters that check before they sleep; TryAcquire decides.
    bool MaybeSignalled() const { return m_hint.load(std::memory_order_acquire); }

    struct Waiter
    {
        std::mutex m;
        std::condition_variable cv;
        uint64_t generation = 0;
    };
    void AddWaiter(const std::shared_ptr<Waiter>& w);
    void RemoveWaiter(const std::shared_ptr<Waiter>& w);

private:
    std::mutex m_lock;
    bool m_signalled;
    std::atomic<bool> m_hint;  // m_signalled as last written under the lock
    bool m_manual;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
};

using HANDLE_T = std::shared_ptr<CdWaitable>;

class CdHandle
{
public:
    virtual ~CdHandle() = default;
    virtual HANDLE_T GetHandle() const = 0;
    virtual bool IsSignallable() const = 0;
};

// 258 when the object or its handle is missing; else 0 when signalled (or ended) within ms.
uint32_t Wait(const CdHandle* object, uint32_t ms);
// Wait, but for the first spinUs microseconds (at most ms) the object is checked without the thread
// going to sleep. For hand-overs that usually follow within microseconds: putting a thread to sleep
// and waking it again costs tens of microseconds, more on a loaded or virtual machine.
uint32_t WaitSpinning(const CdHandle* object, uint32_t spinUs, uint32_t ms);
// Waits on those of the objects that have a handle (at most 64); 258 when none has one.
// Answers 0 + index of the signalled object (or 0 when waiting for all and all are signalled).
uint32_t WaitAny(unsigned count, const CdHandle* const* objects, bool waitAll, uint32_t ms);
