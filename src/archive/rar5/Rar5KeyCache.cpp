/*
 * Keeps derived keys in a short list ordered by last use, under one mutex. Find moves a hit to the
 * front, Store puts new entries there and drops old ones from the back, and entries are wiped
 * before they leave the list.
 */
#include "archive/rar5/Rar5KeyCache.h"

#include "archive/rar5/Rar5Crypto.h"

#include <cstring>

CRar5KeyCache& CRar5KeyCache::Process()
{
    static CRar5KeyCache cache;
    return cache;
}

CRar5KeyCache::~CRar5KeyCache() { Clear(); }

void CRar5KeyCache::WipeEntry(Entry& e)
{
    rar5::Wipe(e.id.data(), e.id.size());
    rar5::Wipe(e.keys, sizeof e.keys);
}

bool CRar5KeyCache::Find(const std::string& id, uint8_t keys[kKeyBytes])
{
    std::lock_guard<std::mutex> g(m_lock);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->id != id) continue;
        std::memcpy(keys, it->keys, kKeyBytes);
        // splice relinks the node, so the keys are not copied within the list.
        m_entries.splice(m_entries.begin(), m_entries, it);
        return true;
    }
    return false;
}

void CRar5KeyCache::Store(const std::string& id, const uint8_t keys[kKeyBytes])
{
    std::lock_guard<std::mutex> g(m_lock);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->id != id) continue;
        WipeEntry(*it);
        m_entries.erase(it);
        break;
    }
    // Stopping below the limit leaves room for the new entry, so the list ends at no more than
    // kMaxEntries.
    while (m_entries.size() >= kMaxEntries) {
        WipeEntry(m_entries.back());
        m_entries.pop_back();
    }
    m_entries.emplace_front();
    m_entries.front().id = id;
    std::memcpy(m_entries.front().keys, keys, kKeyBytes);
}

void CRar5KeyCache::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& e : m_entries) WipeEntry(e);
    m_entries.clear();
}
