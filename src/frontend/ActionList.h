#pragma once
// The actions list: the planned upgrades in the order added, each a tagUPGPAR record with the texts
// of its row. The window and the CLI's fleet run share it; it knows nothing of windows.
#include "frontend/UpgPar.h"

#include <string>
#include <vector>

class CActionList
{
public:
    enum Column { ColIp = 0, ColPort, ColSource, ColVersion, ColExtra, ColRes, ColumnCount };

    struct Row
    {
        tagUPGPAR par;
        std::string ip;       // "IP" column: "%s (%s)" or the address alone
        std::string version;  // "Version" column
        std::string extra;    // "Extra" column
        std::string result;   // "Res" column: empty, "OK" or "ER"
    };

    // A zeroed record.
    static tagUPGPAR Blank();
    // Copies at most size-1 characters and ends with a zero; the rest of dest stays as it was.
    static void Put(char* dest, size_t size, const std::string& text);

    int Count() const { return static_cast<int>(m_rows.size()); }
    const Row& At(int i) const { return m_rows.at(size_t(i)); }
    Row& At(int i) { return m_rows.at(size_t(i)); }
    // Exact text comparison of szAddress.
    bool HasAddress(const char* address) const;
    void Append(Row row);
    // Removes the rows at the ascending indexes, later rows move up.
    void Remove(const std::vector<int>& ascending);
    void Clear() { m_rows.clear(); }
    void SetResult(int i, int interpreterResult);
    // The row's "Res" after a run stopped before it: "not run".
    void SetNotRun(int i);
    static constexpr const char* kNotRun = "not run";
    void SetParams(int i, const std::string& params);
    std::string ColumnText(int i, int column) const;

private:
    std::vector<Row> m_rows;
};
