#include "discovery/FoundAdapterList.h"

#include "app/CtrlInfoLog.h"

#include <cstring>

int CFoundAdapterList::Find(const char* serial) const
{
    for (size_t i = 0; i < m_records.size(); ++i)
        if (std::strcmp(m_records[i]->m_serial, serial) == 0) return int(i);
    return -1;
}

int CFoundAdapterList::Report(std::unique_ptr<CBaseFoundInfo> record, bool replace)
{
    if (!record) return kDropped;
    std::unique_lock<std::mutex> g(m_lock);
    int i = Find(record->m_serial);
    if (i >= 0) {
        if (!replace) return kDropped;
        m_records[size_t(i)] = std::move(record);
        return i;
    }
    if (m_records.size() >= size_t(kMaxRecords)) {
        const bool note = !m_capNoted;
        m_capNoted = true;
        g.unlock();
        if (note) LogLine(kLogError, kCapText);
        return kDropped;
    }
    m_records.push_back(std::move(record));
    i = int(m_records.size()) - 1;
    m_added.push_back(i);
    return i;
}

int CFoundAdapterList::GetNet(const std::string& serial, std::string& netmask, std::string& gateway,
                              int& dhcp) const
{
    std::lock_guard<std::mutex> g(m_lock);
    int i = Find(serial.c_str());
    if (i < 0) return 0;
    const CBaseFoundInfo& r = *m_records[size_t(i)];
    netmask = r.m_netmask;
    gateway = r.m_gateway;
    dhcp = r.m_dhcp;
    return 1;
}

void CFoundAdapterList::Clear()
{
    // Outlives the lock's block, so the old records are destroyed after the lock is released.
    std::vector<std::unique_ptr<CBaseFoundInfo>> old;
    {
        std::lock_guard<std::mutex> g(m_lock);
        old.swap(m_records);
        m_added.clear();
        m_capNoted = false;
    }
}

int CFoundAdapterList::RemoveIf(const std::function<bool(const CBaseFoundInfo&)>& drop)
{
    // Declared before the guard and so destroyed after it: the dropped records are freed without
    // the lock.
    std::vector<std::unique_ptr<CBaseFoundInfo>> dropped;
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::unique_ptr<CBaseFoundInfo>> kept;
    for (auto& r : m_records) (drop(*r) ? dropped : kept).push_back(std::move(r));
    m_records.swap(kept);
    m_added.clear();
    // With records 0, 1, 2 and 1 dropped, record 2 moves to index 1 and the queue becomes 0, 1.
    for (int i = 0; i < int(m_records.size()); ++i) m_added.push_back(i);
    return int(dropped.size());
}

int CFoundAdapterList::Count() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return int(m_records.size());
}

bool CFoundAdapterList::Capped() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_capNoted;
}

int CFoundAdapterList::IndexOf(const std::string& serial) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return Find(serial.c_str());
}

void CFoundAdapterList::With(int index, const std::function<void(CBaseFoundInfo*)>& f)
{
    std::lock_guard<std::mutex> g(m_lock);
    CBaseFoundInfo* r = index >= 0 && size_t(index) < m_records.size() ? m_records[size_t(index)].get() : nullptr;
    // f must not call back into this list: the mutex is not recursive and is held here.
    f(r);
}

std::vector<std::string> CFoundAdapterList::ListTexts() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::string> texts;
    texts.reserve(m_records.size());
    for (const auto& r : m_records) texts.push_back(r->ListText());
    return texts;
}

std::vector<int> CFoundAdapterList::TakeAdded()
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<int> added;
    added.swap(m_added);
    return added;
}
