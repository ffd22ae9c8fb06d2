// The main window's actions list: adding an action from the archive, the device and the found
// adapter or typed address; removing rows; the upgrade settings of new and existing actions.
#include "DravistDlg.h"

#include "ControlIds.h"
#include "MainDialogs.h"
#include "archive/VersionIni.h"
#include "controls/IpAddressCtrl.h"
#include "discovery/Kx16FoundInfo.h"
#include "discovery/Rv05FoundInfo.h"
#include "frontend/UpgradeSettings.h"
#include "models/ActionListModel.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeView>
#include <algorithm>
#include <cstring>

namespace {

// Values taken out of a found record while the list's With callback runs, so that AddAction can go
// on using them, even across the password dialog, without a pointer into a list that a search may
// change meanwhile.
struct FoundCopy
{
    bool present = false;
    bool rv05 = false;
    std::string ip, serial, rtos;
    // Stays all zero unless the record is an RV05 one. FillRv05Request reads
    // upgpar::kRv05EntrySize bytes from here, so that size must not exceed kDeviceEntrySize.
    uint8_t entry[CRv05FoundInfo::kDeviceEntrySize] = {};
};

// An index that no longer leads to a record reaches the callback as null and leaves present false,
// which callers must test before they use the other values.
FoundCopy CopyFound(CFoundAdapterList& list, int index)
{
    FoundCopy c;
    list.With(index, [&](CBaseFoundInfo* r) {
        if (!r) return;
        c.present = true;
        c.ip = r->m_ip;
        c.serial = r->m_serial;
        if (auto* kx = dynamic_cast<CKx16FoundInfo*>(r)) c.rtos = kx->m_rtosVersion;
        if (auto* rv = dynamic_cast<CRv05FoundInfo*>(r)) {
            c.rv05 = true;
            std::memcpy(c.entry, rv->m_deviceEntry, sizeof c.entry);
        }
    });
    return c;
}

}  // namespace

void CDravistDlg::AddAction()
{
    if (m_archiveLoading) return;  // the device and the archive would come from two manifests
    TakeFields();
    if (m_archivePath.isEmpty()) {
        ShowError(7);
        return;
    }
    tagUPGPAR par = CActionList::Blank();
    par.nType = m_adapterType;
    std::string address;
    if (GetAddress(address) != 0) return;

    CActionList::Row row;
    bool fromFound = false;
    FoundCopy found;
    const int type = m_adapterType;
    if (type == TypeKx12) {
        CActionList::Put(par.szAddress, sizeof par.szAddress, address);
        CActionList::Put(par.szSerial, sizeof par.szSerial, "   ");
        CActionList::Put(par.szDevice, sizeof par.szDevice, "ALL");
        CActionList::Put(par.szModel, sizeof par.szModel, "S");
    } else if (type == TypeKx16 || type == TypeKx160) {
        if (!m_manualAddress) {
            const int index = GetSelectedFound();
            if (index < 0) return;
            found = CopyFound(m_found, index);
            if (!found.present) return ShowError(2);  // gone with a new search
            fromFound = true;
            CActionList::Put(par.szAddress, sizeof par.szAddress, found.ip);
            CActionList::Put(par.szSerial, sizeof par.szSerial, found.serial);
        } else {
            CActionList::Put(par.szAddress, sizeof par.szAddress, address);
        }
        if (m_devices->currentIndex() < 0) {
            ShowError(12);
            m_devices->setFocus();
            return;
        }
        const std::string device = SelectedDevice();
        CActionList::Put(par.szDevice, sizeof par.szDevice, device);
        if (m_manualAddress) {
            CVersionIni manifest;
            manifest.SetPath(ManifestPath());
            if (manifest.GetVersionNumber(m_modelText.toStdString(), device) < kBiosViaRouterVersion) {
                if (!Ask(2)) return;
                m_globalSettings->SetBiosOptions(false, false);
            }
        }
        CActionList::Put(par.szModel, sizeof par.szModel, m_modelText.left(1).toStdString());
    } else if (type == TypeRv05) {
        const int index = GetSelectedFound();
        if (index < 0) return;
        found = CopyFound(m_found, index);
        if (!found.present || !found.rv05) return;
        fromFound = true;
        CActionList::Put(par.szAddress, sizeof par.szAddress, found.ip);
        CActionList::Put(par.szSerial, sizeof par.szSerial, found.serial);
        CActionList::Put(par.szDevice, sizeof par.szDevice, "ALL");
        CActionList::Put(par.szModel, sizeof par.szModel, "S");
        std::string password;
        if (!AskPassword(password)) return ShowError(14);
        FillRv05Request(par, found.entry, password);
    } else {
        return;
    }

    if (m_actions.HasAddress(par.szAddress) &&
        !Ask(QStringLiteral("Adapter with IP %1 already exists int the list. Add anyway?").arg(QLatin1String(par.szAddress))))
        return;
    par.nPort = uint32_t(m_udpPort);
    CActionList::Put(par.szArchive, sizeof par.szArchive, m_archivePath.toStdString());
    CActionList::Put(par.szVersion, sizeof par.szVersion, m_versionText.toStdString());

    row.ip = fromFound ? std::string(par.szAddress) + " (" + par.szSerial + ")" : std::string(par.szAddress);
    const bool kx16 = type == TypeKx16 || type == TypeKx160;
    row.version = kx16 ? std::string(par.szDevice) + "/" + par.szVersion : std::string(par.szVersion);
    if (type == TypeKx160 && fromFound && !found.rv05)
        CActionList::Put(par.szBios, sizeof par.szBios, "CRTOS:" + found.rtos);
    if (type == TypeRv05) {
        row.extra = "Password";
    } else {
        CActionList::Put(par.szParams, sizeof par.szParams, m_globalSettings->BuildParameters());
        row.extra = par.szParams;
    }
    row.par = par;
    m_actions.Append(std::move(row));
    m_actionsModel->RowAppended();
}

// Lays the RV05 request out in szParams as bytes at fixed offsets: device entry, password and the
// name "RV05". It is not settings text, which is why EditActionSettings turns such rows away.
void CDravistDlg::FillRv05Request(tagUPGPAR& par, const uint8_t* entry, const std::string& password)
{
    std::memset(par.szParams, 0, sizeof par.szParams);
    std::memcpy(par.szParams + upgpar::kRv05EntryOffset, entry, upgpar::kRv05EntrySize);
    // One byte of the password field is kept back, and the memset above has made it zero, so the
    // password stays terminated; a longer one is cut to kRv05PasswordSize - 1 characters.
    const size_t n = std::min(password.size(), upgpar::kRv05PasswordSize - 1);
    std::memcpy(par.szParams + upgpar::kRv05PasswordOffset, password.data(), n);
    std::memcpy(par.szParams + upgpar::kRv05NameOffset, "RV05", 4);
}

// The selection model gives rows in no promised order. Sorting makes front() the topmost selected
// row, which EditActionSettings and RunTool rely on; with nothing selected the result is empty.
std::vector<int> CDravistDlg::SelectedActionRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& i : m_actionsView->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CDravistDlg::RemoveSelected()
{
    if (IsUpgradeRunning()) return;
    m_actions.Remove(SelectedActionRows());
    m_actionsModel->Reset();
}

void CDravistDlg::ClearActions()
{
    if (IsUpgradeRunning()) return;
    m_actions.Clear();
    m_actionsModel->Reset();
}

void CDravistDlg::EditActionSettings()
{
    if (IsUpgradeRunning()) return;
    const std::vector<int> rows = SelectedActionRows();
    // Of several selected rows the topmost is edited.
    if (rows.empty() || rows.front() >= m_actions.Count()) return;
    const int i = rows.front();
    const tagUPGPAR& par = m_actions.At(i).par;
    if (par.nType == TypeRv05) return;
    std::unique_ptr<IUpgradeSettings> dlg = m_dialogs->MakeUpgradeSettings(this);
    dlg->SetTitle(std::string("Upgrade settings for ") + par.szAddress);
    dlg->SetAdapterKind(par.nType);
    dlg->SetBiosOptions(true, m_globalSettings->GetBiosAllowed());
    // The dialog starts from the parameters stored in this row, not from the global settings; only
    // the BIOS permission above comes from those.
    dlg->ParseParameters(par.szParams);
    dlg->AddSaveSource(par.szAddress);
    // Cancelling leaves the row's parameters untouched.
    if (!dlg->Run()) return;
    m_actions.SetParams(i, dlg->BuildParameters());
    m_actionsModel->RowChanged(i);
}

// Changes what AddAction will build for later rows. Rows already in the list keep the parameters
// copied into them when they were added.
void CDravistDlg::EditGlobalSettings()
{
    if (m_adapterType == TypeNone) return;
    m_globalSettings->SetTitle("Global upgrade settings");
    if (m_adapterType == TypeKx16 || m_adapterType == TypeKx160) {
        m_globalSettings->SetAdapterKind(m_adapterType);
        if (m_manualAddress) {
            std::string address;
            // Without a usable address the dialog still opens, just without that save source.
            if (GetAddress(address) == 0) m_globalSettings->AddSaveSource(address);
        } else {
            for (int i = 0; i < m_found.Count(); ++i)
                m_found.With(i, [&](CBaseFoundInfo* r) {
                    if (r) m_globalSettings->AddSaveSource(r->m_ip);
                });
        }
    }
    m_globalSettings->Run();
}
