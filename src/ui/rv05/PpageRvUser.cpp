#include "PpageRvUser.h"

#include "PktTemplatesDlg.h"
#include "RvControlIds.h"
#include "RvWorker.h"
#include "TabPageDio.h"
#include "TabPageErrConf.h"
#include "TabPageEvent.h"
#include "TabPageIpProt.h"
#include "TabPageSerProto.h"
#include "UiHost.h"
#include "app/ResStrings.h"
#include "controls/TabCtrlSSL.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/NEUpgTools.h"

#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>
#include <utility>

namespace {

const QString kTitle = QStringLiteral("Dravist");
constexpr int kHelpContextServer = 7, kHelpContextSerial = 8, kHelpContextEvents = 9, kHelpContextInputs = 10;
// Indexed by the current tab, so the order must follow the Tab enum. Tab 2, the events, gives 9.
constexpr int kHelpContexts[] = {kHelpContextServer, kHelpContextSerial, kHelpContextEvents, kHelpContextInputs};
constexpr int kHelpContextConfig = 18;
using C = CRvUserConfig;
} // namespace

CPpageRvUser::CPpageRvUser(QWidget* parent) : CRvPage(parent)
{
    setObjectName(QLatin1String(rvid::UserPage));
    m_tabs = new CTabCtrlSSL(this);
    m_tabs->setObjectName(QLatin1String(rvid::UserTabs));
    m_tabs->SetLeaveCheck([this](int index) { return ValidateAndCompare(index) != 0; });
    m_write = new QPushButton(QStringLiteral("Write"), this);
    m_write->setObjectName(QLatin1String(rvid::UserWrite));
    m_templates = new CPktTemplatesDlg(this);
    m_notRead = MakeNotReadNote();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_notRead);
    layout->addWidget(m_tabs);
    layout->addWidget(m_write, 0, Qt::AlignRight);
    connect(m_write, &QPushButton::clicked, this, &CPpageRvUser::Write);
}

CPpageRvUser::~CPpageRvUser() = default;

int CPpageRvUser::HelpContext() const
{
    if (m_incompatible) return kHelpContextConfig;
    const int i = m_tabs->currentIndex();
    return i >= 0 && i < 4 ? kHelpContexts[i] : 0;
}

void CPpageRvUser::Prepare(CRv05FoundInfo* record)
{
    m_record = record;
    if (record) std::memcpy(m_saved.data(), record->m_userConfig, m_saved.size());
    // A block never read is all zeros, which would show as a configuration of version 0.00; ports
    // never read would be written back as 0 baud; the version decides how much Write sends.
    QStringList unread;
    const std::pair<unsigned, const char*> parts[] = {{CRv05FoundInfo::ReadUserConfig, "the application configuration"},
                                                      {CRv05FoundInfo::ReadPorts, "the serial port settings"},
                                                      {CRv05FoundInfo::ReadSystem, "the application version"}};
    for (const auto& [part, what] : parts)
        if (record && !record->WasRead(part)) unread << QLatin1String(what);
    if (!unread.isEmpty()) {
        ShowNotRead(m_notRead, unread.join(QStringLiteral(", ")));
        m_tabs->hide();
        m_write->hide();
        m_unread = true;
        return;
    }
    const uint8_t* b = m_saved.data();
    if (!C::IsKnownVersion(b)) {
        m_tabs->AddSSLPage(QStringLiteral("Config"), 0, new CTabPageErrConf(b));
        m_write->hide();
        m_incompatible = true;
        return;
    }
    m_server = new CTabPageIpProt;
    m_server->Load(b + C::kServerData);
    m_serial = new CTabPageSerProto;
    tagRVPORTSETTINGS none{};
    m_serial->Load(record ? record->m_port1 : none, record ? record->m_port2 : none, C::Get32(b, C::kCharTimeout),
                   C::Get32(b, C::kPacketTimeout), b + C::kFilterData, C::VersionNumber(b));
    m_events = new CTabPageEvent;
    m_events->Load(b + C::kEventData);
    m_digital = new CTabPageDio;
    m_digital->Load(b + C::kDiBlock);
    m_templates->SetTable(CPktTemplatesDlg::Requests, b + C::kRequestTable);
    m_templates->SetTable(CPktTemplatesDlg::Responses, b + C::kResponseTable);
    m_templates->SetTable(CPktTemplatesDlg::Ignored, b + C::kIgnoredTable);
    m_serial->SetTemplatesHandler([this] { RunTemplates(CPktTemplatesDlg::ModeIgnored); });
    m_events->SetTemplatesHandler(
        [this] { RunTemplates(CPktTemplatesDlg::ModeRequests | CPktTemplatesDlg::ModeResponses); });
    m_tabs->AddSSLPage(QStringLiteral("Server"), TabServer, m_server);
    m_tabs->AddSSLPage(QStringLiteral("Serial"), TabSerial, m_serial);
    m_tabs->AddSSLPage(QStringLiteral("Events"), TabEvents, m_events);
    m_tabs->AddSSLPage(QStringLiteral("Digital inputs"), TabDigital, m_digital);
    m_tabs->setCurrentIndex(0);
}

// The mode is a set of bits. Responses are handed over together with requests, because the events
// tab takes both tables in one call and its handler asks for both. A dialog that is not accepted
// changes neither tab.
void CPpageRvUser::RunTemplates(int mode)
{
    m_templates->SetMode(mode);
    if (m_templates->exec() != QDialog::Accepted) return;
    if (mode & CPktTemplatesDlg::ModeIgnored) m_serial->SetIgnoredTable(m_templates->GetTable(CPktTemplatesDlg::Ignored).data());
    if (mode & CPktTemplatesDlg::ModeRequests)
        m_events->SetTables(m_templates->GetTable(CPktTemplatesDlg::Requests).data(),
                            m_templates->GetTable(CPktTemplatesDlg::Responses).data());
}

int CPpageRvUser::ValidateAndCompare(int tab)
{
    if (m_incompatible || m_unread) return 0;
    const uint8_t* s = m_saved.data();
    bool differs = false;
    switch (tab) {
    case TabServer: {
        if (!m_server->Collect()) return 0;
        CTabPageIpProt::Data d = m_server->Get();
        C::Set32(d.data(), C::kPacketTimeout - C::kServerData, m_serial->PacketTimeout());
        C::Set32(d.data(), C::kCharTimeout - C::kServerData, m_serial->CharTimeout());
        differs = !std::equal(d.begin(), d.end(), s + C::kServerData);
        break;
    }
    case TabSerial:
        if (!m_serial->Collect()) return 0;
        differs = m_serial->Differs(s);
        break;
    case TabEvents:
        if (!m_events->Collect()) return 0;
        differs = !std::equal(m_events->Get().begin(), m_events->Get().end(), s + C::kEventData);
        break;
    case TabDigital:
        if (!m_digital->Collect()) return 0;
        differs = !std::equal(m_digital->Get().begin(), m_digital->Get().end(), s + C::kDiBlock);
        break;
    default: return 0;
    }
    if (differs) m_dirty = true;
    return 1;
}

bool CPpageRvUser::ValidateEveryTab()
{
    if (m_incompatible || m_unread) return false;
    const int current = m_tabs->currentIndex();
    if (ValidateAndCompare(current) == 0) return false;
    // A tab never left still holds the values as read: the block goes out whole, so each is checked,
    // and the user is shown the tab whose value was refused.
    for (int tab = 0; tab < m_tabs->count(); ++tab) {
        if (tab == current || ValidateAndCompare(tab) != 0) continue;
        QWidget* field = m_tabs->Page(tab)->focusWidget();
        m_tabs->setCurrentIndex(tab);
        if (field) field->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
        return false;
    }
    return true;
}

CPpageRvUser::Block CPpageRvUser::Compose() const
{
    Block b{};
    if (m_incompatible || m_unread) return m_saved;
    C::Compose(b.data(), m_saved.data(), m_server->Get().data(), m_serial->PacketTimeout(), m_serial->CharTimeout(),
               m_events->Get().data(), m_digital->Get().data(), m_serial->GetFilter().data());
    return b;
}

void CPpageRvUser::Write()
{
    if (!m_record || !ValidateEveryTab()) return;
    const Block block = Compose();
    CRv05FoundInfo* record = m_record;
    if (CRvWorker::Run(window(), [record] { return CNEUpgTools().Login(record, nullptr); }) != 0) {
        CUiHost::Box(QString::fromStdString(LoadResString(IDS_USER_NOT_LOGGED)), kTitle, HB_OK | HB_ICONERROR);
        return;
    }
    if (CRvWorker::Run(window(), [record, &block] { return CNEUpgTools().WriteUserConfig(record, block.data(), true); }) !=
        0) {
        CUiHost::Box(QString::fromStdString(LoadResString(IDS_CONFIG_PARTLY_WRITTEN)), kTitle, HB_OK | HB_ICONERROR);
        return;
    }
    // Every step that ends without a failed write leaves something to save on the converter: the
    // block just written, or a port's settings. A port not written keeps its changes for the next
    // Write: the failed one and any after it.
    for (int port = 1; port <= 2; ++port) {
        if (m_serial->Changes(port - 1)) {
            tagRVPORTSETTINGS copy = m_serial->Port(port - 1);
            const int r = CRvWorker::Run(
                window(), [record, port, &copy] { return CNEUpgTools().WriteSerialConfig(record, port, &copy, true); });
            if (r != 0) {
                CUiHost::Box(QString::fromStdString(LoadResString(IDS_CONFIG_PARTLY_WRITTEN)) +
                                 QStringLiteral("\nThe settings of serial link %1 were not written.").arg(port),
                             kTitle, HB_OK | HB_ICONERROR);
                break;
            }
            // The record shows what the converter now holds.
            *m_record->GetPortSettings(port) = copy;
            m_serial->ClearChanges(port - 1);
        }
        ++m_pending;
    }
    m_record->m_changed = 1;
    m_saved = block;
    std::memcpy(m_record->m_userConfig, block.data(), block.size());
    m_dirty = m_serial->Changes(0) || m_serial->Changes(1);
}

bool CPpageRvUser::OnKillActive()
{
    // Nothing shown, nothing to keep the user for.
    if (m_unread) return true;
    if (!ValidateEveryTab()) return false;
    if (m_dirty &&
        CUiHost::Box(QString::fromStdString(LoadResString(IDS_CONFIG_NOT_WRITTEN)), kTitle,
                     HB_YESNO | HB_ICONQUESTION) == HB_IDYES)
        Write();
    return true;
}

void CPpageRvUser::OnOK()
{
    // The session is ended even if nothing was written; the second argument tells whether writes
    // are pending. Resetting the count afterwards keeps a later OK from reporting the same writes
    // again.
    EndSession(m_record, m_pending != 0);
    m_pending = 0;
}
