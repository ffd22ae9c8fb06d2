// The main window's search for adapters: the KX16 locator on timer 1, the RV05 search on timer 3,
// the found list, the address entered by hand.
#include "DravistDlg.h"

#include "ControlIds.h"
#include "app/ResStrings.h"
#include "controls/IpAddressCtrl.h"
#include "discovery/IpHlpApi.h"
#include "discovery/Rv05FoundInfo.h"
#include "frontend/UpgradeSettings.h"
#include "links/ConnTimeoutsStore.h"
#include "models/FoundListModel.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtEndian>

namespace {
constexpr int kFoundAdaptersResId = 218;
constexpr int kRv05SearchSeconds = 4;
constexpr int kRv05SearchFlags = 4;
}  // namespace

bool CDravistDlg::IsSearching() const
{
    return m_locator.IsSearching() || IsRv05Searching();
}

void CDravistDlg::StopSearch()
{
    if (m_locator.IsSearching()) {
        m_locator.Stop();
        OnSearchTimer();  // the button and the count at once
    }
    if (m_rv05State == Rv05Searching) StopRv05Search();
    else if (m_rv05State == Rv05StopThenStart) m_rv05State = Rv05Stopping;
}

void CDravistDlg::StopRv05Search()
{
    m_rv05.StopSearch();
    m_rv05State = Rv05Stopping;
    ShowWaitNote(QString::fromStdString(LoadResString(IDS_CLOSING_SEARCH)));
}

void CDravistDlg::EndRv05Search()
{
    m_rv05Timer->stop();
    if (m_rv05State == Rv05Idle) return;
    m_rv05.StopSearch();
    while (!m_rv05.IsSearchFinished()) {
        // each look waits a little for the thread
    }
    m_rv05State = Rv05Idle;
}

void CDravistDlg::Find()
{
    const int type = m_searchType;
    if (type != TypeKx16 && type != TypeRv05 && type != TypeKx160Kx16 && type != TypeKx160) {
        ShowFindMenu();
        return;
    }
    // The window never waits for the RV05 thread: while it ends, each press turns the search that
    // follows it on or off (loading an archive turns it on).
    if (m_rv05State == Rv05Stopping || m_rv05State == Rv05StopThenStart) {
        m_rv05State = m_rv05State == Rv05Stopping ? Rv05StopThenStart : Rv05Stopping;
        if (m_rv05State == Rv05Stopping && m_adapterType == TypeNone) m_searchType = TypeNone;
        return;
    }
    const bool running = type == TypeRv05 ? m_rv05State == Rv05Searching : m_locator.IsSearching();
    if (running) {
        if (type == TypeRv05) StopRv05Search();
        else m_locator.Stop();
        if (m_adapterType == TypeNone) m_searchType = TypeNone;
        return;
    }
    EmptyFound();
    if (m_manualAddress) {
        QString typed;
        if (m_ipCtrl->GetAddress(typed))
            if (CIpHlpApi* ip = CIpHlpApi::Instance()) ip->RemoveStaleArpEntry(typed.toLatin1().constData(), nullptr, 0);
    }
    // Without an archive, a search that could not start leaves the choice to the menu again.
    auto notStarted = [this] {
        if (m_adapterType == TypeNone) m_searchType = TypeNone;
    };
    if (type == TypeRv05) {
        if (StartRv05Search() != 0) return notStarted();
        m_find->setText(QStringLiteral("St&op"));
        m_rv05Timer->start();
        return;
    }
    std::string address;
    if (GetAddress(address) != 0) return notStarted();
    m_locator.SetChipFilter(type == TypeKx16 ? "SC12" : "SC143");
    if (m_locator.Start(address.c_str()) != 0) return notStarted();
    m_searchTimer->start();
    m_find->setText(QStringLiteral("St&op"));
}

int CDravistDlg::StartRv05Search()
{
    std::string text;
    uint32_t address = 0;
    if (GetAddress(text) != 0 || !m_ipCtrl->GetAddress(address)) return -1;
    // The library takes the address as it travels: the first field in the first byte.
    if (m_rv05.StartSearch(qToBigEndian(address), kRv05SearchSeconds, kRv05SearchFlags) != 0) return -1;
    m_rv05State = Rv05Searching;
    m_rv05Archive = m_loadedArchive;
    return 0;
}

void CDravistDlg::ShowFindMenu()
{
    Menu(dlgid::kMenuFind)->exec(m_find->mapToGlobal(QPoint(0, m_find->height())));
}

void CDravistDlg::OnSearchTimer()
{
    if (m_locator.IsSearching()) {
        m_locator.Poll();
        TakeFoundRows();
        return;
    }
    TakeFoundRows();
    if (!m_searchTimer->isActive()) return;
    m_searchTimer->stop();
    m_find->setText(QStringLiteral("&Find"));
    m_log->AddLineF(kLogResult, kFoundAdaptersResId, m_foundModel->rowCount());
}

void CDravistDlg::OnRv05SearchTimer()
{
    TakeFoundRows();
    // Joined only once its work is done, so that a tick never waits on the thread.
    if (m_rv05.IsSearching() || !m_rv05.IsSearchFinished()) return;
    const bool restart = m_rv05State == Rv05StopThenStart;
    // What it reported after another archive emptied the list belongs to the old archive; what the
    // new archive's own search found meanwhile stays.
    if (!restart && m_loadedArchive != m_rv05Archive) {
        m_foundModel->RemoveIf([](const CBaseFoundInfo& r) { return dynamic_cast<const CRv05FoundInfo*>(&r) != nullptr; });
        m_foundCount->setText(QString::number(m_found.Count()));
    }
    TakeFoundRows();  // the records it reported last
    m_rv05State = Rv05Idle;
    HideWaitNote();
    m_rv05Timer->stop();
    m_find->setText(QStringLiteral("&Find"));
    m_log->AddLineF(kLogResult, kFoundAdaptersResId, m_foundModel->rowCount());
    if (restart) Find();
}

void CDravistDlg::ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo> record, bool replace)
{
    // The list guards its records; the rows are made on the user-interface thread, once for a
    // whole burst of replies rather than once per record.
    m_found.Report(std::move(record), replace);
    if (m_rowsPending.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { TakeFoundRows(); }, Qt::QueuedConnection);
}

void CDravistDlg::TakeFoundRows()
{
    m_rowsPending = false;
    if (m_foundModel->TakeAdded() > 0 || m_foundCount->text().isEmpty())
        m_foundCount->setText(QString::number(m_found.Count()));
}

int CDravistDlg::GetFoundAdapterNet(const std::string& serial, std::string& netmask, std::string& gateway, int& dhcp)
{
    return m_found.GetNet(serial, netmask, gateway, dhcp);
}

void CDravistDlg::EmptyFound()
{
    m_foundModel->Clear();
    m_foundCount->setText(QStringLiteral("0"));
}

int CDravistDlg::GetSelectedFound()
{
    const QModelIndexList rows = m_foundView->selectionModel()->selectedRows();
    int first = -1;
    for (const QModelIndex& i : rows)
        if (first < 0 || i.row() < first) first = i.row();
    const int index = m_foundModel->RecordIndex(first);
    if (index < 0) ShowError(2);
    return index;
}

void CDravistDlg::ManualAddressChanged()
{
    m_manualAddress = m_manualBox->isChecked();
    if (m_manualAddress) {
        m_ipCtrl->setEnabled(true);
        m_ipLabel->setText(QStringLiteral("&IP Address"));
        if (m_adapterType == TypeKx16) {
            m_globalSettings->SetBiosOptions(true, true);
            if (m_timeoutsStore) m_timeoutsStore->m_nFtpPassiveMode = 1;
        } else if (m_adapterType == TypeKx160) {
            if (m_timeoutsStore) m_timeoutsStore->m_nFtpPassiveMode = 1;
        }
        if ((m_adapterType == TypeKx16 || m_adapterType == TypeKx160) && m_locator.IsSearching()) Find();
        return;
    }
    m_ipCtrl->setEnabled(false);
    m_ipLabel->setText(QStringLiteral("&Broadcast"));
    SetBroadcastAddress();
    if (m_adapterType == TypeKx16) m_globalSettings->SetBiosOptions(true, m_creatorVersion != 0);
}
