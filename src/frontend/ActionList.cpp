#include "frontend/ActionList.h"

#include <cstring>

tagUPGPAR CActionList::Blank()
{
    tagUPGPAR p;
    std::memset(&p, 0, sizeof p);
    return p;
}

void CActionList::Put(char* dest, size_t size, const std::string& text)
{
    if (!dest || size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

bool CActionList::HasAddress(const char* address) const
{
    for (const Row& r : m_rows)
        if (std::strcmp(r.par.szAddress, address) == 0) return true;
    return false;
}

void CActionList::Append(Row row)
{
    m_rows.push_back(std::move(row));
}

void CActionList::Remove(const std::vector<int>& ascending)
{
    int k = 0;
    for (int index : ascending) {
        // Each row already removed moved the later ones up by one: for 1 and 3, the second erase
        // is at 3 - 1 = 2. The indexes must be ascending and distinct. One out of range is skipped
        // and not counted.
        int at = index - k;
        if (at < 0 || at >= Count()) continue;
        m_rows.erase(m_rows.begin() + at);
        ++k;
    }
}

void CActionList::SetResult(int i, int interpreterResult)
{
    if (i >= 0 && i < Count()) m_rows[size_t(i)].result = interpreterResult == 0 ? "OK" : "ER";
}

void CActionList::SetNotRun(int i)
{
    if (i >= 0 && i < Count()) m_rows[size_t(i)].result = kNotRun;
}

void CActionList::SetParams(int i, const std::string& params)
{
    if (i < 0 || i >= Count()) return;
    Row& r = m_rows[size_t(i)];
    Put(r.par.szParams, sizeof r.par.szParams, params);
    // Read back from the record, so the column shows the text as cut to fit.
    r.extra = r.par.szParams;
}

std::string CActionList::ColumnText(int i, int column) const
{
    if (i < 0 || i >= Count()) return {};
    const Row& r = m_rows[size_t(i)];
    switch (column) {
    case ColIp: return r.ip;
    case ColPort: return std::to_string(r.par.nPort);
    case ColSource: return r.par.szArchive;
    case ColVersion: return r.version;
    case ColExtra: return r.extra;
    case ColRes: return r.result;
    default: return {};
    }
}
