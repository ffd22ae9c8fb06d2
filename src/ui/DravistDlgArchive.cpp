// The main window's archive side: choosing an archive, reading its manifest, setting the window up
// for the archive's adapter type, the device list.
#include "DravistDlg.h"

#include "CloseSearchDlg.h"
#include "ControlIds.h"
#include "FileAsk.h"
#include "SetTcpWndSizeDlg.h"
#include "UiHost.h"
#include "base/TmpFileManager.h"
#include "archive/VersionIni.h"
#include "controls/IpAddressCtrl.h"
#include "frontend/UpgradeSettings.h"
#include "models/ActionListModel.h"
#include "upgrade/Tools.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QListView>
#include <QPushButton>
#include <QCheckBox>
#include <cstdio>

namespace {

// Display text only: SelectedDevice goes by m_allSupported and does not compare this string.
constexpr const char* kAllSupported = "All supp.";

// The reserved manifest file is replaced only by one that was read well, so that a bad archive
// leaves the window as it was.
class CPendingManifest
{
public:
    // Without a file manager the number is -1, Path() is empty and LoadArchive refuses the
    // archive.
    CPendingManifest() : m_number(theTmpFiles ? theTmpFiles->CreateTmpFile("iv") : -1) {}
    // Takes over a file that an earlier owner gave up with Release.
    explicit CPendingManifest(int number) : m_number(number) {}
    ~CPendingManifest()
    {
        if (m_number >= 0 && theTmpFiles) theTmpFiles->Delete(m_number);
    }
    // Two owners of one number would delete the same file twice.
    CPendingManifest(const CPendingManifest&) = delete;
    CPendingManifest& operator=(const CPendingManifest&) = delete;
    std::string Path() const { return m_number >= 0 ? theTmpFiles->GetName(m_number) : std::string(); }
    // Hands the file over to the caller.
    int Release()
    {
        // With the number set to -1 the destructor leaves the file alone; from here the caller has
        // to delete it.
        int n = m_number;
        m_number = -1;
        return n;
    }

private:
    int m_number;
};

}  // namespace

// Empty until an archive has been accepted. The null test matters because a std::string must not
// be built from a null pointer.
std::string CDravistDlg::ManifestPath() const
{
    if (!theTmpFiles || m_versionIniFile < 0) return {};
    const char* name = theTmpFiles->GetName(m_versionIniFile);
    return name ? name : "";
}

void CDravistDlg::Browse()
{
    CFileAsk::Request ask;
    ask.kind = CFileAsk::kOpenFile;
    ask.id = QStringLiteral("browseDialog");
    ask.folder = m_lastFolder;
    ask.filters = QStringLiteral("Varnok KX archives(*.kxa);;Rar archives(*.rar);;All Files (*)");
    const QString path = CFileAsk::Ask(this, ask);
    if (path.isEmpty()) return;
    m_lastFolder = QFileInfo(path).absolutePath();
    m_archivePath = path;
    m_archiveEdit->setText(path);
    m_creatorVersion = 0;
    LoadArchive();
}

void CDravistDlg::LoadArchive()
{
    if (m_archiveLoading) {
        m_archiveReload = true;
        return;
    }
    // 1. The manifest, into a file of its own until it proved readable.
    CPendingManifest pending;
    const std::string archive = m_archivePath.toStdString();
    const std::string dest = pending.Path();
    if (archive.empty() || dest.empty()) return RefuseArchive(10);
    // The last worker posted its result before it ended: joining it does not wait.
    if (m_archiveWorker.joinable()) m_archiveWorker.join();
    m_archiveLoading = true;
    // Until the manifest is in, an action or a run would mix the old archive with the new one.
    m_add->setEnabled(false);
    m_upgrade->setEnabled(false);
    m_pendingManifest = pending.Release();
    m_archiveWorker = std::thread([this, archive, dest] {
        const int rc = CTools().ExtractVersionIni(archive, dest);
        QMetaObject::invokeMethod(this, [this, rc] { TakeManifest(rc); }, Qt::QueuedConnection);
    });
}

// Puts the window back to the archive accepted last, or to an empty path if there was none. Code 0
// means that no further message is wanted because the user has already been told or asked.
void CDravistDlg::RefuseArchive(int code)
{
    if (code) ShowError(code);
    m_archivePath = m_loadedArchive;
    m_archiveEdit->setText(m_archivePath);
}

void CDravistDlg::TakeManifest(int rc)
{
    if (IsUpgradeRunning()) {
        m_manifestHeld = true;
        m_heldManifestRc = rc;
        return;
    }
    m_archiveLoading = false;
    m_add->setEnabled(true);
    m_upgrade->setEnabled(true);
    CPendingManifest pending(m_pendingManifest);
    m_pendingManifest = -1;
    // Another archive was chosen while this one was read: that one counts.
    if (m_archiveReload) {
        m_archiveReload = false;
        LoadArchive();
        return;
    }
    if (rc != 0) return RefuseArchive(10);
    CVersionIni manifest;
    manifest.SetPath(pending.Path());
    const int type = manifest.GetAdapterType();
    // A manifest for no known adapter is refused like an unreadable one, the window unchanged.
    if (type == TypeNone) return RefuseArchive(10);
    // 2. A search of the previous archive ends first.
    StopSearch();
    if (type == TypeKx12 && !CheckKx12TcpWindow()) return RefuseArchive(0);
    if (manifest.GetMinRequiredVersion() > CVersionIni::PackFourPart(kProgramVersion)) {
        ShowMinVersionError(manifest.GetMinRequiredVersion());
        return RefuseArchive(0);
    }

    if (theTmpFiles && m_versionIniFile >= 0) theTmpFiles->Delete(m_versionIniFile);
    m_versionIniFile = pending.Release();
    m_loadedArchive = m_archivePath;
    m_adapterType = m_searchType = type;
    m_creatorVersion = manifest.GetCreatorVersion();
    EmptyFound();
    m_versionText = QStringLiteral("-- According to selected device --");
    ApplyAdapterType();
}

void CDravistDlg::ShowMinVersionError(uint32_t required)
{
    char text[128];
    std::snprintf(text, sizeof text, "Minimal required version of Dravist for this upgrade is %d.%d.%d.%d.",
                  int(required >> 24), int((required >> 16) & 0xFF), int((required >> 8) & 0xFF), int(required & 0xFF));
    CUiHost::Box(Host(), QString::fromLatin1(text), QStringLiteral("Dravist: Error"), HB_OK | HB_ICONERROR);
}

// True lets the loading go on. Only a check result of 1 brings up the dialog; if the size was not
// set, or the dialog was declined, the user may still continue through question 3, and a no ends
// the program.
bool CDravistDlg::CheckKx12TcpWindow()
{
    uint32_t current = 0, wanted = 0;
    if (!m_tcpWindowCheck || m_tcpWindowCheck(current, wanted) != 1) return true;
    CSetTcpWndSizeDlg dlg(this);
    dlg.SetValues(int(current), int(wanted));
    if (dlg.exec() == QDialog::Accepted && SetTcpWindowSizeAndRestart() == 0) return false;
    if (Ask(3)) return true;
    // Ending at once, but not leaving the temporary files behind.
    if (theTmpFiles) theTmpFiles->DeleteAll();
    m_exit(kExitTcpWindowDeclined);
    return false;
}

std::string CDravistDlg::ManifestModelWord() const
{
    // The model code of the first device the manifest lists ("DEV1 = S:1,"), "S" when none.
    CVersionIni manifest;
    manifest.SetPath(ManifestPath());
    for (const auto& [device, pairs] : manifest.GetDevices()) {
        // A device whose text has no colon, or begins with one, is passed over and the next is
        // tried.
        const size_t colon = pairs.find(':');
        if (colon != std::string::npos && colon > 0) return pairs.substr(0, colon);
    }
    return "S";
}

void CDravistDlg::ApplyAdapterType()
{
    m_adapterText = m_modelText = QStringLiteral("UNK");
    m_udpPort = 0;
    m_foundCount->clear();
    const int type = m_adapterType;
    if (type == TypeKx160) m_modelText = QStringLiteral("FULL");
    else if (type == TypeKx12 || type == TypeRv05) m_modelText = QStringLiteral("S");
    else if (type == TypeKx16 || type == TypeKx160Kx16) m_modelText = QString::fromStdString(ManifestModelWord());
    ShowFields();
    FillDevices();

    const bool kx16 = type == TypeKx16 || type == TypeKx160Kx16 || type == TypeKx160;
    const bool known = type == TypeKx12 || kx16 || type == TypeRv05;
    if (type == TypeKx12) m_adapterText = QStringLiteral("KX12");
    else if (type == TypeKx16) m_adapterText = QStringLiteral("KX16");
    else if (kx16) m_adapterText = QStringLiteral("KX160");
    else if (type == TypeRv05) m_adapterText = QStringLiteral("RV05");
    if (known) {
        m_ipLabel->setText(type == TypeKx12 ? QStringLiteral("&IP Address") : QStringLiteral("&IP Broadcast"));
        m_portEdit->setEnabled(type == TypeKx12);
        m_udpPort = type == TypeKx12 ? 30000 : kx16 ? 8001 : 4900;
        m_ipCtrl->setEnabled(type == TypeKx12);
        if (type == TypeKx12) m_ipCtrl->ClearAddress();
        else SetBroadcastAddress();
        m_manualAddress = type == TypeKx12;
        m_manualBox->setEnabled(type != TypeKx12);
        m_foundGroup->setEnabled(type != TypeKx12);
        m_foundView->setEnabled(type != TypeKx12);
        m_find->setEnabled(type != TypeKx12);
        m_devices->setEnabled(kx16 && !m_allSupported);
        m_global->setEnabled(type != TypeRv05);
        m_actionsModel->SetFirstTitle(kx16 ? QStringLiteral("Device/Version") : QStringLiteral("IP"));
        if (type == TypeRv05) CreateWaitNote();
    }
    if (kx16) {
        if (type == TypeKx160) m_globalSettings->SetBiosOptions(false, true);
        else m_globalSettings->SetBiosOptions(true, m_creatorVersion != 0);
        if (type == TypeKx160Kx16) m_adapterType = TypeKx16;
    }
    ShowFields();
    m_globalSettings->SetAdapterKind(m_adapterType);
    if (kx16 || type == TypeRv05) Find();
}

void CDravistDlg::FillDevices()
{
    m_devices->clear();
    m_allSupported = false;
    CVersionIni manifest;
    manifest.SetPath(ManifestPath());
    std::string list;
    if (manifest.GetSupportedDevices(list) == 0 && list != "ALL") {
        // Each name is written with a comma after it.
        size_t start = 0;
        // "A,,B," gives A and B: the empty name is skipped, and text after the last comma is not
        // taken.
        for (size_t comma = list.find(',', start); comma != std::string::npos; comma = list.find(',', start)) {
            const std::string name = list.substr(start, comma - start);
            if (!name.empty()) m_devices->addItem(QString::fromStdString(name));
            start = comma + 1;
        }
        // No device is preselected, so AddAction refuses until the user picks one.
        m_devices->setCurrentIndex(-1);
        return;
    }
    // Reached for the list "ALL" and also when the manifest gives no list. The flag has to be set
    // before DeviceChanged, which asks SelectedDevice.
    m_allSupported = true;
    m_devices->addItem(QLatin1String(kAllSupported));
    m_devices->setCurrentIndex(0);
    m_devices->setEnabled(false);
    DeviceChanged();
}

std::string CDravistDlg::SelectedDevice() const
{
    // "All supp." stands for the manifest's device "ALL".
    return m_allSupported ? std::string("ALL") : m_devices->currentText().toStdString();
}

void CDravistDlg::DeviceChanged()
{
    CVersionIni manifest;
    manifest.SetPath(ManifestPath());
    std::string name, version, versionEx;
    if (m_adapterType == TypeKx16 || m_adapterType == TypeKx160) {
        const std::string model = m_modelText.left(1).toStdString();
        const std::string device = SelectedDevice();
        if (manifest.GetArchive(model, device, name, version, versionEx) != 0) {
            CUiHost::Box(Host(), QStringLiteral("The archive holds no upgrade for model '%1' and device '%2'")
                             .arg(QString::fromStdString(model), QString::fromStdString(device)),
                         QStringLiteral("Dravist: Error"), HB_OK | HB_ICONERROR);
            m_archivePath.clear();
            m_modelText.clear();
            m_adapterText = QStringLiteral("UNK");
            m_devices->clear();
            ShowFields();
            return;
        }
    } else {
        manifest.GetArchive("S", "ALL", name, version, versionEx);
    }
    m_versionText = version.empty() && versionEx.empty()
                        ? QString()
                        : QString::fromStdString(version + " (" + versionEx + " )");
    ShowFields();
}
