#include "upgrade/PartWalk.h"

#include "archive/tpack/TPack.h"
#include "upgrade/EntryUpload.h"

#include <cstdint>

namespace {
constexpr unsigned kNameSize = 128;  // entry names of the archive walk
}

CPartWalk::CPartWalk() : m_thread([this] { Run(); }) {}

CPartWalk::~CPartWalk()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

tagPartEntry CPartWalk::Next()
{
    std::unique_lock<std::mutex> g(m_lock);
    if (m_ended) return m_last;
    m_changed.wait(g, [&] { return !m_ready.empty(); });
    tagPartEntry e = std::move(m_ready.front());
    m_ready.pop_front();
    if (e.pos < 0) {
        m_last = e;
        m_ended = true;
    }
    m_changed.notify_all();
    return e;
}

void CPartWalk::Run()
{
    int after = -1;
    for (bool first = true;; first = false) {
        {
            std::unique_lock<std::mutex> g(m_lock);
            m_changed.wait(g, [&] { return m_stop || m_ready.size() < kAhead; });
            if (m_stop) return;
        }
        tagPartEntry e;
        Take(e, first ? nullptr : &after);
        after = e.pos;
        const bool end = e.pos < 0;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_ready.push_back(std::move(e));
        }
        m_changed.notify_all();
        if (end) return;
    }
}

void CPartWalk::Take(tagPartEntry& e, const int* after)
{
    char name[kNameSize] = {};
    uint64_t size = 0;
    int isFolder = 0;
    e.pos = after ? TPack_GetNextArchFile(*after, nullptr, name, &size, &isFolder, sizeof name)
                  : TPack_GetFirstArchFile(nullptr, name, &size, &isFolder, sizeof name);
    e.name = name;
    e.size = size;
    e.isFolder = isFolder != 0;
    // Larger files are refused by the upload without being read.
    if (e.pos >= 0 && !e.isFolder && e.size <= static_cast<uint64_t>(INT32_MAX)) {
        const bool ok = CEntryUpload::Check(e.name, e.size, e.bytes, &m_stop);
        e.held = ok && e.size <= CEntryUpload::kHeldBytes;
        if (!ok) e.pos = -2;
    }
    if (e.pos < -1) {
        // The archive's failure text is kept per thread: the entry carries it to the taker.
        char why[80] = {};
        TPack_GetLastError(why, sizeof why);
        e.reason = why;
    }
}
