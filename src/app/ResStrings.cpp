/*
 * Finds numbered strings by binary search; both loading forms go through FindResString and turn a
 * missing id into empty text.
 */
#include "app/ResStrings.h"

#include <algorithm>
#include <cstring>

const char* FindResString(int id)
{
    using namespace resstrings_detail;
    const ResEntry* end = kTable + kCount;
    // Gives the first entry whose id is not below the wanted one, so kTable must stay sorted by
    // ascending id.
    const ResEntry* it = std::lower_bound(kTable, end, id, [](const ResEntry& e, int v) { return e.id < v; });
    return (it != end && it->id == id) ? it->text : nullptr;
}

std::string LoadResString(int id)
{
    const char* t = FindResString(id);
    return t ? std::string(t) : std::string();
}

int LoadResString(int id, char* buf, int size)
{
    if (!buf || size <= 0) return 0;
    const char* t = FindResString(id);
    if (!t) { buf[0] = 0; return 0; }
    // With size 128 at most 127 characters are copied, which leaves room for the zero.
    size_t n = std::min(std::strlen(t), static_cast<size_t>(size - 1));
    std::memcpy(buf, t, n);
    buf[n] = 0;
    return static_cast<int>(n);
}
