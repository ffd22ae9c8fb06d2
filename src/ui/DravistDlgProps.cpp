// The main window's found list opens the property sheet of the adapter double-clicked: the KX
// sheet for a KX16 or KX160 adapter, the RV05 sheet for a converter; a new search follows a change.
#include "DravistDlg.h"

#include "KxProperties.h"
#include "discovery/Kx16FoundInfo.h"
#include "discovery/Rv05FoundInfo.h"
#include "ui/rv05/RvProperties.h"

void CDravistDlg::ShowProperties(int index)
{
    if (index < 0 || IsUpgradeRunning()) return;
    bool kx = false, rv05 = false;
    m_found.With(index, [&](CBaseFoundInfo* r) {
        kx = dynamic_cast<CKx16FoundInfo*>(r) != nullptr;
        rv05 = dynamic_cast<CRv05FoundInfo*>(r) != nullptr;
    });
    if (kx) ShowKxProperties(index);
    else if (rv05) ShowRv05Properties(index);
}

void CDravistDlg::ShowKxProperties(int index)
{
    std::string broadcast;
    if (GetAddress(broadcast) != 0) return;
    // The sheet works on a copy: a search may replace the list's records meanwhile.
    CKx16FoundInfo record;
    bool present = false;
    m_found.With(index, [&](CBaseFoundInfo* r) {
        if (auto* k = dynamic_cast<CKx16FoundInfo*>(r)) {
            record = *k;
            present = true;
        }
    });
    if (!present) return;
    const bool hasInfo = record.m_hasInfo != 0;
    CKxProperties sheet(m_searchType == TypeKx16 ? QStringLiteral("KX16 properties") : QStringLiteral("KX160 properties"),
                        this, 0, hasInfo);
    sheet.NetPage().Init(&record, &m_locator, broadcast);
    if (hasInfo) sheet.SystemPage().Fill(record);
    sheet.Run();
    // The sheet stopped the search before it wrote: a new one shows the adapter as it now answers.
    if (sheet.NetPage().Written() && !m_locator.IsSearching()) Find();
}

void CDravistDlg::ShowRv05Properties(int index)
{
    // The search thread replaces records as it goes: only once it has ended.
    if (IsRv05Searching()) return;
    CRv05FoundInfo record;
    bool present = false;
    m_found.With(index, [&](CBaseFoundInfo* r) {
        if (auto* v = dynamic_cast<CRv05FoundInfo*>(r)) {
            record = *v;
            present = true;
        }
    });
    if (!present) return;
    if (OpenRv05Properties(this, record) || record.m_changed) Find();
}
