#include "PpageRvService.h"

#include "FileAsk.h"
#include "RvControlIds.h"
#include "RvWorker.h"
#include "UiHost.h"
#include "app/ResStrings.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/NEUpgTools.h"
#include "rv05/RvConfigCheck.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

namespace {

const QString kTitle = QStringLiteral("Dravist");
const QString kFilter = QStringLiteral("CFG Files (*.cfg)");

QString PickFile(QWidget* parent, bool save)
{
    CFileAsk::Request ask;
    ask.filters = kFilter;
    ask.suffix = QStringLiteral("cfg");
    if (save) {
        ask.kind = CFileAsk::kSaveFile;
        ask.id = QStringLiteral("storeDialog");
        ask.proposed = QStringLiteral("rv05.cfg");
    } else {
        ask.kind = CFileAsk::kOpenFile;
        ask.id = QStringLiteral("loadDialog");
    }
    return CFileAsk::Ask(parent, ask);
}

// The file keeps the converter's mode flag, and its application's version decides how much of the
// block is read and written: without them read, neither Store nor Load goes ahead.
bool SoftwareWasRead(const CRv05FoundInfo& record, QLineEdit* path, const QString& outcome)
{
    if (record.WasRead(CRv05FoundInfo::ReadSystem)) return true;
    path->setText(QString::fromStdString(LoadResString(IDS_ERROR)));
    CUiHost::Box(QStringLiteral("The converter's software information was not read; %1").arg(outcome), kTitle,
                 HB_OK | HB_ICONERROR);
    return false;
}
} // namespace

CPpageRvService::CPpageRvService(QWidget* parent) : CRvPage(parent)
{
    setObjectName(QLatin1String(rvid::ServicePage));
    auto* store = new QPushButton(QStringLiteral("Store ..."), this);
    store->setObjectName(QLatin1String(rvid::Store));
    auto* load = new QPushButton(QStringLiteral("Load ..."), this);
    load->setObjectName(QLatin1String(rvid::Load));
    m_storePath = new QLineEdit(this);
    m_storePath->setObjectName(QLatin1String(rvid::StorePath));
    m_storePath->setReadOnly(true);
    m_loadPath = new QLineEdit(this);
    m_loadPath->setObjectName(QLatin1String(rvid::LoadPath));
    m_loadPath->setReadOnly(true);
    m_restart = new QCheckBox(QStringLiteral("Save and restart after successful load"), this);
    m_restart->setObjectName(QLatin1String(rvid::RestartAfterLoad));
    // Restart starts ticked but the network option does not, so a plain load leaves the
    // converter's IP settings alone unless the user asks for them.
    m_restart->setChecked(true);
    m_network = new QCheckBox(QStringLiteral("Also load network configuration"), this);
    m_network->setObjectName(QLatin1String(rvid::LoadNetwork));
    auto* grid = new QGridLayout(this);
    grid->addWidget(store, 0, 0);
    grid->addWidget(m_storePath, 0, 1);
    grid->addWidget(load, 1, 0);
    grid->addWidget(m_loadPath, 1, 1);
    grid->addWidget(m_restart, 2, 0, 1, 2);
    grid->addWidget(m_network, 3, 0, 1, 2);
    grid->setRowStretch(4, 1);
    connect(store, &QPushButton::clicked, this, &CPpageRvService::Store);
    connect(load, &QPushButton::clicked, this, &CPpageRvService::Load);
}

void CPpageRvService::Prepare(CRv05FoundInfo* record, QDialog* sheet)
{
    m_record = record;
    m_sheet = sheet;
}

void CPpageRvService::Store()
{
    if (!m_record) return;
    const QString path = PickFile(this, true);
    if (path.isEmpty()) return;
    m_storePath->setText(path);
    if (!SoftwareWasRead(*m_record, m_storePath, QStringLiteral("nothing was stored"))) return;
    // A scratch record on the record's connection: the sheet's record keeps what it shows.
    auto scratch = std::make_unique<CRv05FoundInfo>(*m_record);
    CRv05FoundInfo* record = m_record;
    CRv05FoundInfo* s = scratch.get();
    const QByteArray file = QFile::encodeName(path);
    const int r = CRvWorker::Run(window(), [record, s, &file] {
        CNEUpgTools t;
        s->SetConnection(record->m_loggedIn, record->m_handle);
        if (record->m_handle < 0) return -1;
        if (t.ReadDeviceInfo(s, record->m_deviceEntry, record->m_handle, true) != 0) return -1;
        if (t.ReadUserConfig(s) != 0) return -1;
        return s->SaveConfigFile(file.constData()) ? 0 : -1;
    });
    if (r == 0) {
        CUiHost::Box(QStringLiteral("Configuration saved successfully"), kTitle, HB_OK | HB_ICONINFORMATION);
    } else {
        m_storePath->setText(QString::fromStdString(LoadResString(IDS_ERROR)));
        CUiHost::Box(QStringLiteral("Saving of configuration failed"), kTitle, HB_OK | HB_ICONERROR);
    }
}

void CPpageRvService::Load()
{
    if (!m_record) return;
    const QString path = PickFile(this, false);
    if (path.isEmpty()) return;
    const bool restart = m_restart->isChecked(), network = m_network->isChecked();
    m_loadPath->setText(path);
    if (!SoftwareWasRead(*m_record, m_loadPath, QStringLiteral("nothing was written"))) return;
    auto scratch = std::make_unique<CRv05FoundInfo>();
    // The converter's application decides how much of the block it takes.
    scratch->m_appVersionNumber = m_record->m_appVersionNumber;
    if (!scratch->LoadConfigFile(QFile::encodeName(path).constData())) {
        m_loadPath->setText(QString::fromStdString(LoadResString(IDS_ERROR)));
        CUiHost::Box(QString::fromStdString(LoadResString(IDS_FILE_FORMAT_ERROR)), kTitle, HB_OK | HB_ICONERROR);
        return;
    }
    // A file with a value no converter takes changes nothing, instead of half of the converter.
    if (const std::string bad = FirstBadConfigValue(*scratch, network); !bad.empty()) {
        m_loadPath->setText(QString::fromStdString(LoadResString(IDS_ERROR)));
        CUiHost::Box(QStringLiteral("The file holds a bad value (%1); nothing was written").arg(QString::fromStdString(bad)),
                     kTitle, HB_OK | HB_ICONERROR);
        return;
    }
    CRv05FoundInfo* record = m_record;
    CRv05FoundInfo* s = scratch.get();
    const int failed = CRvWorker::Run(window(), [record, s, network] {
        if (theHost) theHost->ShowWaitNote(LoadResString(IDS_WAIT_FOR_WRITING));
        CNEUpgTools t;
        int errors = 0;
        errors += t.WriteSerialConfig(record, 1, &s->m_port1, false) != 0;
        errors += t.WriteSerialConfig(record, 2, &s->m_port2, false) != 0;
        errors += t.WriteUserConfig(record, s->m_userConfig, false) != 0;
        if (network) {
            uint32_t values[CNEUpgTools::NetCount] = {uint32_t(s->m_ipMode), s->m_ipValue, s->m_netmaskValue,
                                                      s->m_gatewayValue};
            errors += t.WriteNetworkConfig(record, values, false, false) != 0;
        }
        if (theHost) theHost->HideWaitNote();
        return errors;
    });
    if (failed) {
        m_loadPath->setText(QString::fromStdString(LoadResString(IDS_ERROR)));
        CUiHost::Box(QStringLiteral("Loading of configuration failed"), kTitle, HB_OK | HB_ICONERROR);
        return;
    }
    m_record->m_changed = 1;
    if (!restart) {
        ++m_pending;
        CUiHost::Box(QStringLiteral("Configuration loaded successfully"), kTitle, HB_OK | HB_ICONINFORMATION);
        return;
    }
    // Said only once the converter took the save and restart.
    // SaveAndRestart answers 1 when the converter took it.
    if (CRvWorker::Run(window(), [record] { return CNEUpgTools().SaveAndRestart(record); }) != 1)
        CUiHost::Box(QStringLiteral("The converter did not confirm the save and restart: the loaded configuration may "
                                    "not be stored"),
                     kTitle, HB_OK | HB_ICONERROR);
    else
        CUiHost::Box(QStringLiteral("Configuration loaded successfully, RV05 is going to restart"), kTitle,
                     HB_OK | HB_ICONINFORMATION);
    if (m_sheet) m_sheet->reject();
}

void CPpageRvService::OnOK()
{
    if (m_record && m_pending != 0 && m_record->IsLoggedIn()) EndSession(m_record, true);
    m_pending = 0;
}
