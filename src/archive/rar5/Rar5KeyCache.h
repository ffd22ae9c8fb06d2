#pragma once
// Keys derived for RAR 5 archives, kept for the whole process: an upgrade opens the same archive
// again for each step (manifest, every inner archive), and each derivation costs tens of
// milliseconds. Entries are named by count, salt and a hash of the password, so a key is only ever
// handed to a caller that would derive the very same one. Few entries; wiped when dropped.
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

class CRar5KeyCache
{
public:
    static constexpr size_t kMaxEntries = 8;
    static constexpr size_t kKeyBytes = 72;   // AES key, checksum key, password check

    static CRar5KeyCache& Process();

    CRar5KeyCache() = default;
    ~CRar5KeyCache();
    CRar5KeyCache(const CRar5KeyCache&) = delete;
    CRar5KeyCache& operator=(const CRar5KeyCache&) = delete;

    // Copies the keys stored under id into keys; false when there are none.
    bool Find(const std::string& id, uint8_t keys[kKeyBytes]);
    // Stores the keys under id; the oldest entry goes when the cache is full.
    void Store(const std::string& id, const uint8_t keys[kKeyBytes]);
    void Clear();

private:
    struct Entry
    {
        std::string id;
        uint8_t keys[kKeyBytes];
    };
    static void WipeEntry(Entry& e);

    std::mutex m_lock;
    std::list<Entry> m_entries;  // most recently used first
};
