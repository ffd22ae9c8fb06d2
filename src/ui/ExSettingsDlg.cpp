#include "ExSettingsDlg.h"

#include "FileAsk.h"

#include "app/ResStrings.h"
#include "archive/tpack/TPack.h"
#include "controls/DialogButtons.h"
#include "frontend/ConfigSaver.h"
#include "HelpLauncher.h"
#include "UiHost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr const char* kCfgFilter = "CFG Files (*.cfg)";


// Why a save failed, for the status text beside the sources.
QString FailureStatus(int result, const QString& address)
{
    switch (result) {
    case CConfigSaver::NotConnected: return QStringLiteral("No FTP connection to %1").arg(address);
    case CConfigSaver::NotFetched: return QStringLiteral("chip.ini not loaded from %1").arg(address);
    // OnSaveDone asks for a text when the result is not Saved, so any code besides the two above
    // ends up here.
    default: return QStringLiteral("File not written");
    }
}
}  // namespace

CExSettingsDlg::CExSettingsDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("140"));
    setWindowTitle(QStringLiteral("Upgrade settings"));

    m_kx16Group = new QGroupBox(QStringLiteral("Kx16/160/161"), this);
    m_kx16Group->setObjectName(QLatin1String(kKx16GroupId));
    m_upgradeBios = new QCheckBox(QStringLiteral("Upgrade &bios"), m_kx16Group);
    m_upgradeBios->setObjectName(QLatin1String(kUpgradeBiosId));
    m_useConfig = new QCheckBox(QStringLiteral("&Use saved configuration"), m_kx16Group);
    m_useConfig->setObjectName(QLatin1String(kUseConfigId));
    auto* configGroup = new QGroupBox(QStringLiteral("Configuration"), m_kx16Group);
    configGroup->setObjectName(QLatin1String(kConfigGroupId));
    m_saveFrom = MakeButton(configGroup, QStringLiteral("&Save from:"), kSaveFromId);
    m_sources = new QComboBox(configGroup);
    m_sources->setObjectName(QLatin1String(kSourcesId));
    m_status = new QLabel(QStringLiteral(" "), configGroup);
    m_status->setObjectName(QLatin1String(kStatusId));
    m_configPath = new QLineEdit(configGroup);
    m_configPath->setObjectName(QLatin1String(kConfigPathId));
    m_browse = MakeButton(configGroup, QStringLiteral("&>>"), kBrowseId);
    auto* cg = new QGridLayout(configGroup);
    cg->addWidget(m_saveFrom, 0, 0);
    cg->addWidget(m_sources, 0, 1);
    cg->addWidget(m_status, 0, 2);
    cg->addWidget(m_configPath, 1, 0, 1, 2);
    cg->addWidget(m_browse, 1, 2, Qt::AlignLeft);
    cg->setColumnStretch(2, 1);
    auto* k16 = new QVBoxLayout(m_kx16Group);
    k16->addWidget(m_upgradeBios);
    k16->addWidget(m_useConfig);
    k16->addWidget(configGroup);

    m_kx12Group = new QGroupBox(QStringLiteral("Kx12"), this);
    m_kx12Group->setObjectName(QLatin1String(kKx12GroupId));
    m_targetDisc = new QComboBox(m_kx12Group);
    m_targetDisc->setObjectName(QLatin1String(kTargetDiscId));
    // The order matters: ShowFields and TakeFields map index 0 to m_disc 0 and index 1 to m_disc
    // 1, so A: has to stay second.
    m_targetDisc->addItems({QStringLiteral("C:"), QStringLiteral("A:")});
    auto* k12 = new QHBoxLayout(m_kx12Group);
    k12->addWidget(new QLabel(QStringLiteral("Target disc"), m_kx12Group));
    k12->addWidget(m_targetDisc, 1);

    m_ok = MakeButton(this, QStringLiteral("OK"), kOkId);
    m_ok->setDefault(true);
    m_cancel = MakeButton(this, QStringLiteral("Cancel"), kCancelId);
    auto* help = MakeButton(this, QStringLiteral("&Help"), kHelpId);
    connect(m_ok, &QPushButton::clicked, this, &CExSettingsDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CExSettingsDlg::reject);
    connect(help, &QPushButton::clicked, this, &CExSettingsDlg::OnHelp);
    connect(m_saveFrom, &QPushButton::clicked, this, &CExSettingsDlg::OnSaveFrom);
    connect(m_browse, &QPushButton::clicked, this, &CExSettingsDlg::OnBrowse);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(help);
    auto* groups = new QVBoxLayout;
    groups->addWidget(m_kx16Group);
    groups->addWidget(m_kx12Group);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(groups, 1);
    layout->addLayout(buttons);
}

// A thread that has finished stays joinable until it is joined, and destroying a joinable
// std::thread calls std::terminate. The join is therefore needed after a completed save too, not
// just during one.
CExSettingsDlg::~CExSettingsDlg()
{
    // Closing is refused during a save; only the owner's end can get here with one running.
    if (m_worker.joinable()) m_worker.join();
}

// Prepare runs on every call, so the controls start from the current m_params. The event loop
// inside exec also delivers the calls the save worker queues.
bool CExSettingsDlg::Run()
{
    Prepare();
    return exec() == QDialog::Accepted;
}

void CExSettingsDlg::Prepare()
{
    setWindowTitle(m_params.Title().empty() ? QStringLiteral("Upgrade settings")
                                            : QString::fromStdString(m_params.Title()));
    const int kind = m_params.Kind();
    // Kind 1 opens the Kx12 group, kinds 2 and 5 the Kx16 group; any other kind leaves both
    // disabled.
    m_kx12Group->setEnabled(kind == 1);
    m_kx16Group->setEnabled(kind == 2 || kind == 5);
    // Qt keeps the children of a disabled group disabled, so this flag takes effect for kinds 2
    // and 5.
    m_upgradeBios->setEnabled(m_params.GetBiosAllowed());
    // Cleared first so that a second Prepare does not list the sources twice. Empty parts are
    // dropped: "a;b;" gives the two entries a and b.
    m_sources->clear();
    for (const QString& s : QString::fromStdString(m_params.SaveSources()).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        m_sources->addItem(s);
    if (m_sources->count() > 0) m_sources->setCurrentIndex(0);
    m_status->setText(QStringLiteral(" "));
    ShowFields();
}

void CExSettingsDlg::ShowFields()
{
    m_upgradeBios->setChecked(m_params.GetUpgradeBios());
    m_useConfig->setChecked(m_params.m_useConfig);
    m_configPath->setText(QString::fromStdString(m_params.m_configPath));
    // Any m_disc other than 1 is shown as C:, and TakeFields then stores it as 0.
    m_targetDisc->setCurrentIndex(m_params.m_disc == 1 ? 1 : 0);
}

void CExSettingsDlg::TakeFields()
{
    m_params.SetUpgradeBios(m_upgradeBios->isChecked());
    m_params.m_useConfig = m_useConfig->isChecked();
    m_params.m_configPath = m_configPath->text().toStdString();
    m_params.m_disc = m_targetDisc->currentIndex() == 1 ? 1 : 0;
}

void CExSettingsDlg::accept()
{
    // The OK button is disabled during a save, but accept is a public slot and can be called
    // without it.
    if (m_saving) return;
    TakeFields();
    QDialog::accept();
}

// Esc and the window's close button arrive here as well as Cancel, so disabling the button alone
// would not keep the dialog open during a save.
void CExSettingsDlg::reject()
{
    // The worker writes into this dialog's fields: it ends first.
    if (m_saving) return;
    QDialog::reject();
}

void CExSettingsDlg::OnBrowse()
{
    CFileAsk::Request ask;
    ask.kind = CFileAsk::kOpenFile;
    ask.id = QStringLiteral("browseDialog");
    ask.filters = QLatin1String(kCfgFilter);
    ask.suffix = QStringLiteral("cfg");
    ask.ownDialog = true;
    const QString path = CFileAsk::Ask(this, ask);
    if (path.isEmpty()) return;
    if (TPack_CheckEncryptedFile(path.toLocal8Bit().constData()) != 0) {
        CUiHost::Box(QString::fromStdString(LoadResString(kIncorrectFormatResId)), QStringLiteral("Dravist"),
                     HB_OK | HB_ICONERROR);
        return;
    }
    // Shown only: OK takes it, Cancel leaves the settings as the dialog opened with them.
    m_configPath->setText(path);
    m_useConfig->setChecked(true);
}

void CExSettingsDlg::OnSaveFrom()
{
    if (m_saving || m_sources->currentIndex() < 0) return;
    const QString address = m_sources->currentText();
    CFileAsk::Request ask;
    ask.kind = CFileAsk::kSaveFile;
    ask.id = QStringLiteral("saveDialog");
    ask.filters = QLatin1String(kCfgFilter);
    ask.proposed = QLatin1String(kDefaultFileName);
    ask.suffix = QStringLiteral("cfg");
    ask.ownDialog = true;
    const QString path = CFileAsk::Ask(this, ask);
    if (path.isEmpty()) return;
    StartSave(address, path);
}

bool CExSettingsDlg::StartSave(const QString& address, const QString& path)
{
    if (m_saving || address.isEmpty() || path.isEmpty()) return false;
    if (m_worker.joinable()) m_worker.join();  // the last one has ended: it cleared m_saving
    m_saving = true;
    SetSavingLocked(true);
    const std::string a = address.toStdString(), p = path.toStdString();
    const tagCONNTIMEOUTS timeouts = CurrentTimeouts();  // the store is the window's: read here
    m_worker = std::thread([this, a, p, timeouts] {
        CConfigSaver saver;
        saver.SetTimeouts(timeouts);
        saver.SetStatusSink([this](const std::string& text) {
            const QString t = QString::fromStdString(text);
            QMetaObject::invokeMethod(this, [this, t] { m_status->setText(t); }, Qt::QueuedConnection);
        });
        const int result = saver.Save(a, p);
        QMetaObject::invokeMethod(
            this, [this, result, p, a] { OnSaveDone(result, QString::fromStdString(p), QString::fromStdString(a)); },
            Qt::QueuedConnection);
    });
    return true;
}

void CExSettingsDlg::OnSaveDone(int result, const QString& path, const QString& address)
{
    // The lock comes off before the signal is emitted at the end, so a slot on SaveFinished can
    // already start the next save.
    m_saving = false;
    SetSavingLocked(false);
    if (result == CConfigSaver::Saved) {
        m_configPath->setText(path);
        CUiHost::Box(QStringLiteral("Configuration was successfully saved"), QStringLiteral("Dravist"),
                     HB_OK | HB_ICONINFORMATION);
    } else {
        m_status->setText(FailureStatus(result, address));
        CUiHost::Box(QStringLiteral("Configuration was not saved."), QStringLiteral("Dravist"), HB_OK | HB_ICONERROR);
    }
    emit SaveFinished(result);
}

// Locks the controls that could start another save or close the dialog. Browsing, the path, the
// checkboxes, the target disc and Help are left as they are.
void CExSettingsDlg::SetSavingLocked(bool locked)
{
    m_saveFrom->setEnabled(!locked);
    m_sources->setEnabled(!locked);
    m_ok->setEnabled(!locked);
    m_cancel->setEnabled(!locked);
}

void CExSettingsDlg::OnHelp()
{
    CHelpLauncher::Show(kHelpContext);
}
