#pragma once
// The walk through one part of the open inner archive for an upload, on threads of its own that
// keep a few entries ahead of the puts: each file is read whole and checked as extraction checks
// it, written nowhere, before it is handed on, so that the next files are checked while one is put
// and a damaged file is known before any byte of it goes to the adapter. The walk itself (names and
// sizes, nothing read) is made first; two files are then checked at once, one through each of the
// archive's readings. Files are handed on with their bytes while
// those of the files ahead and of the one taken stay within a budget, so that a large file is
// read once; a file larger than the budget is only checked and read again as it is put.
#include "upgrade/EntryUpload.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct tagPartEntry
{
    std::string name;   // "part\path" as the archive names it
    uint64_t size = 0;
    bool isFolder = false;
    int pos = -1;       // as the archive's walk answered: >= 0 an entry, -1 the end, below a failure
    bool held = false;  // bytes holds the file
    std::string bytes;
    std::string reason; // the archive's reason for a failure
};

class CPartWalk
{
public:
    // Entries walked ahead of the one taken, at most.
    static constexpr size_t kAhead = 8;
    // Bytes of files held ahead and of the one taken last, at most.
    static constexpr uint64_t kHeldBudget = 64ull << 20;
    static_assert(kHeldBudget >= CEntryUpload::kHeldBytes, "small files are always held");

    // Starts walking the archive's selection (a part selected by TPack_GetArchPartSize), holding
    // files within heldBudget bytes.
    explicit CPartWalk(uint64_t heldBudget = kHeldBudget);
    // Stops the walk (a check under way is broken off) and waits for its threads.
    ~CPartWalk();
    CPartWalk(const CPartWalk&) = delete;
    CPartWalk& operator=(const CPartWalk&) = delete;

    // The next entry of the walk, waiting for its check. Once the end (pos -1) or a failure (pos
    // below -1) was taken, every call answers it again.
    tagPartEntry Next();

private:
    struct tagSlot
    {
        tagPartEntry e;
        bool done = false;  // e is complete
    };

    // One checking thread; lane 0 reads through the loaded archive, the others its second reading.
    void Run(unsigned lane);
    // The archive's walk, reading nothing, up to its end or failure (the last entry).
    void WalkAll();
    // The next entry of the walk into a slot of its own, its bytes set aside; null once the walk
    // is all handed out or stopped.
    tagSlot* Claim();
    // Checks a file of slot s and marks it done.
    void Check(tagSlot& s, unsigned lane);
    // The archive's reason for this thread's last failure into e.
    static void TakeReason(tagPartEntry& e);

    const uint64_t m_budget;
    std::vector<tagPartEntry> m_walk;  // the whole walk, made before the threads start
    std::mutex m_claimLock;            // one thread claims at a time, so that bytes are set aside in order
    size_t m_next = 0;                 // the next entry of m_walk to claim, with m_lock

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<tagSlot> m_ready;  // in the walk's order; references stay valid while it grows
    std::atomic<bool> m_stop{false};
    uint64_t m_heldBytes = 0;   // of the files ahead and of the one taken last
    uint64_t m_takenBytes = 0;  // of the one taken last
    bool m_ended = false;       // m_last holds the end or failure, taken
    tagPartEntry m_last;
    std::vector<std::thread> m_threads;
};
