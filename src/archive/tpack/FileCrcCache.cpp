/*
 * Keeps checksums in one map under a mutex, keyed by device and inode, with the size and times
 * that must still match. An entry serves one Take at most, as it is removed whether it matches or
 * not.
 */
#include "archive/tpack/FileCrcCache.h"

#include <map>
#include <mutex>
#include <tuple>

namespace {

// More than any upgrade folder holds; past it the cache starts again.
constexpr size_t kMaxFiles = 100000;

using Key = std::tuple<uint64_t, uint64_t>;

struct Kept
{
    int64_t size, mtimeSec, mtimeNsec, ctimeSec, ctimeNsec;
    uint32_t crc;
};

std::mutex g_lock;
std::map<Key, Kept> g_kept;

Key KeyOf(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

// The change time also exposes a rewrite whose modification time was set back.
bool Same(const Kept& k, const struct stat& st)
{
    return k.size == st.st_size && k.mtimeSec == st.st_mtim.tv_sec && k.mtimeNsec == st.st_mtim.tv_nsec &&
           k.ctimeSec == st.st_ctim.tv_sec && k.ctimeNsec == st.st_ctim.tv_nsec;
}

}  // namespace

void CFileCrcCache::Put(const struct stat& st, uint32_t crc)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_kept.size() >= kMaxFiles) g_kept.clear();
    g_kept[KeyOf(st)] = {st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, crc};
}

bool CFileCrcCache::Take(const struct stat& st, uint32_t& crc)
{
    std::lock_guard<std::mutex> g(g_lock);
    const auto it = g_kept.find(KeyOf(st));
    if (it == g_kept.end()) return false;
    const bool same = Same(it->second, st);
    // Written even on a mismatch, so callers may use crc only when the answer is true.
    crc = it->second.crc;
    g_kept.erase(it);
    return same;
}
