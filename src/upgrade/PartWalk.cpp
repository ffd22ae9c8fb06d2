#include "upgrade/PartWalk.h"

#include "archive/tpack/TPack.h"
#include "upgrade/EntryRead.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace {
constexpr unsigned kNameSize = 128;  // entry names of the archive walk
constexpr unsigned kLanes = 2;       // one per reading of the archive
}

CPartWalk::CPartWalk(uint64_t heldBudget) : m_budget(std::max(heldBudget, CEntryUpload::kHeldBytes))
{
    WalkAll();
    m_threads.emplace_back([this] { Run(0); });
    try {
        for (unsigned lane = 1; lane < kLanes; ++lane) m_threads.emplace_back([this, lane] { Run(lane); });
    } catch (const std::system_error&) {
        // No more threads to be had: the first one walks alone.
    }
}

CPartWalk::~CPartWalk()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads) t.join();
}

tagPartEntry CPartWalk::Next()
{
    std::unique_lock<std::mutex> g(m_lock);
    // The caller is done with the entry it took before.
    m_heldBytes -= m_takenBytes;
    m_takenBytes = 0;
    m_changed.notify_all();
    if (m_ended) return m_last;
    m_changed.wait(g, [&] { return !m_ready.empty() && m_ready.front().done; });
    tagPartEntry e = std::move(m_ready.front().e);
    m_ready.pop_front();
    m_takenBytes = e.bytes.size();
    if (e.pos < 0) {
        m_last = e;
        m_ended = true;
    }
    m_changed.notify_all();
    return e;
}

void CPartWalk::Run(unsigned lane)
{
    while (tagSlot* s = Claim()) Check(*s, lane);
}

void CPartWalk::WalkAll()
{
    char name[kNameSize] = {};
    for (int after = -1;;) {
        tagPartEntry e;
        int isFolder = 0;
        e.pos = after >= 0 ? TPack_GetNextArchFile(after, nullptr, name, &e.size, &isFolder, sizeof name)
                           : TPack_GetFirstArchFile(nullptr, name, &e.size, &isFolder, sizeof name);
        e.name = name;
        e.isFolder = isFolder != 0;
        if (e.pos < -1) TakeReason(e);
        after = e.pos;
        m_walk.push_back(std::move(e));
        if (after < 0) return;
    }
}

CPartWalk::tagSlot* CPartWalk::Claim()
{
    std::lock_guard<std::mutex> w(m_claimLock);
    for (;;) {
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait(g, [&] { return m_stop || m_next == m_walk.size() || m_ready.size() < kAhead; });
        if (m_stop || m_next == m_walk.size()) return nullptr;
        tagPartEntry e = std::move(m_walk[m_next++]);
        // Larger files are refused by the upload without being read; folders have nothing to read.
        const bool check = e.pos >= 0 && !e.isFolder && e.size <= static_cast<uint64_t>(INT32_MAX);
        e.held = check && e.size <= m_budget;
        if (e.held) {
            // Set aside in the walk's order: what is held before this entry is always taken in time.
            m_changed.wait(g, [&] { return m_stop || m_heldBytes + e.size <= m_budget; });
            if (m_stop) return nullptr;
            m_heldBytes += e.size;
        }
        m_ready.push_back(tagSlot{std::move(e), !check});
        // Once done, a slot may be taken at any time: only one still to check is handed out.
        if (check) return &m_ready.back();
        m_changed.notify_all();
    }
}

void CPartWalk::Check(tagSlot& s, unsigned lane)
{
    tagPartEntry& e = s.e;
    const bool held = e.held;
    const entryread::Reading reading = lane == 0 ? TPack_StreamArchiveFile : TPack_StreamArchiveFileAside;
    const bool ok = held ? entryread::ReadHeld(reading, e.name, e.size, e.bytes, &m_stop)
                         : CEntryUpload::Check(e.name, e.size, false, e.bytes, &m_stop);
    if (!ok) {
        e.pos = -2;
        e.held = false;
        TakeReason(e);
    }
    std::lock_guard<std::mutex> g(m_lock);
    // What the check did not keep is not held.
    if (!ok && held) m_heldBytes -= e.size;
    s.done = true;
    m_changed.notify_all();
}

void CPartWalk::TakeReason(tagPartEntry& e)
{
    // The archive's failure text is kept per thread: the entry carries it to the taker.
    char why[80] = {};
    TPack_GetLastError(why, sizeof why);
    e.reason = why;
}
