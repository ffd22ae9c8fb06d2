#pragma once
// The found adapters: records owned under one lock, unique by serial number. The searches add to it
// from any thread (through the host's ReportFoundAdapter); the window, the CLI and the upgrade worker
// read it.
#include "discovery/BaseFoundInfo.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CFoundAdapterList
{
public:
    enum : int { kDropped = -1 };
    // More than any network holds: a flood of made-up serial numbers stops here.
    static constexpr int kMaxRecords = 4096;
    static constexpr const char* kCapText = "The found list holds 4096 adapters; further adapters were ignored";

    CFoundAdapterList() = default;
    CFoundAdapterList(const CFoundAdapterList&) = delete;
    CFoundAdapterList& operator=(const CFoundAdapterList&) = delete;

    // A record with a new serial number is appended and its index queued for TakeAdded. With the
    // serial number already held, replace puts the new record at the old one's index, otherwise the
    // new record is dropped. A new serial number beyond kMaxRecords is dropped too, with one log line
    // the first time. Answers the record's index, or kDropped.
    int Report(std::unique_ptr<CBaseFoundInfo> record, bool replace);
    // Netmask, gateway and DHCP of the record with that serial number: 1 when found, else 0.
    int GetNet(const std::string& serial, std::string& netmask, std::string& gateway, int& dhcp) const;

    void Clear();
    // Drops the records drop picks; the others move up, and all of them are queued again for
    // TakeAdded (their indexes changed). Answers how many were dropped.
    int RemoveIf(const std::function<bool(const CBaseFoundInfo&)>& drop);
    int Count() const;
    // Whether a new adapter was ignored for want of room.
    bool Capped() const;
    int IndexOf(const std::string& serial) const;
    // Runs f with the record at index under the lock (nullptr for an index out of range); the
    // record must not be kept beyond the call.
    void With(int index, const std::function<void(CBaseFoundInfo*)>& f);
    // A copy of the list's row texts ("IP - SERIAL") in index order.
    std::vector<std::string> ListTexts() const;
    // Indexes appended since the last call, in order (the rows still to be shown).
    std::vector<int> TakeAdded();

private:
    int Find(const char* serial) const;

    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<CBaseFoundInfo>> m_records;
    std::vector<int> m_added;
    bool m_capNoted = false;  // the line about ignored adapters was logged
};
