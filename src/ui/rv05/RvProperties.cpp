#include "RvProperties.h"

#include "HelpLauncher.h"
#include "PpageRvHard.h"
#include "PpageRvNet.h"
#include "PpageRvService.h"
#include "PpageRvSoft.h"
#include "PpageRvSystem.h"
#include "PpageRvUser.h"
#include "RvControlIds.h"
#include "RvWorker.h"
#include "UiHost.h"
#include "app/ResStrings.h"
#include "controls/TabCtrlSSL.h"
#include "discovery/IpHlpApi.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/NEUpgTools.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>
#include <memory>

namespace {

const QString kTitle = QStringLiteral("Dravist");
// What the preparation found out on its worker.
enum : int { PrepReachable = 1, PrepLoginFailed = 2, PrepReadFailed = 4 };
} // namespace

CRvProperties::CRvProperties(const QString& caption, QWidget* parent, int firstPage)
    : QDialog(parent), m_firstPage(firstPage)
{
    setObjectName(QLatin1String(rvid::Sheet));
    setWindowTitle(caption);
    m_tabs = new CTabCtrlSSL(this);
    m_tabs->setObjectName(QLatin1String(rvid::Pages));
    m_tabs->SetLeaveCheck([this](int index) {
        CRvPage* page = Page(index);
        return !page || page->OnKillActive();
    });
    m_net = new CPpageRvNet;
    m_soft = new CPpageRvSoft;
    m_hard = new CPpageRvHard;
    m_system = new CPpageRvSystem;
    m_service = new CPpageRvService;
    m_user = new CPpageRvUser;
    // Pages not added still belong to the sheet.
    for (QWidget* w : std::initializer_list<QWidget*>{m_net, m_soft, m_hard, m_system, m_service, m_user}) {
        w->setParent(this);
        w->hide();
    }
    // No Apply: every page writes with its own button.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QLatin1String(rvid::Ok));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QLatin1String(rvid::Cancel));
    buttons->button(QDialogButtonBox::Help)->setObjectName(QLatin1String(rvid::Help));
    connect(buttons, &QDialogButtonBox::accepted, this, &CRvProperties::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRvProperties::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, &CRvProperties::ShowHelp);
    CHelpLauncher::BindHelpKey(this, [this] { ShowHelp(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
}

CRvProperties::~CRvProperties() = default;

void CRvProperties::Prepare(CRv05FoundInfo* record, int reachable)
{
    m_record = record;
    int outcome = 0;
    if (record) {
        const int given = reachable;
        // The owner waits with its windows alive; a second sheet cannot start meanwhile.
        outcome = CRvWorker::Run(parentWidget(), [record, given] {
            int r = 0;
            bool answered = given > 0;
            if (given < 0) {
                CIpHlpApi* ip = CIpHlpApi::Instance();
                if (ip) {
                    answered = ip->Ping(record->m_ip, kPingTimeoutMs) > 0;
                }
            }
            if (!answered) return r;
            r |= PrepReachable;
            CNEUpgTools t;
            // A converter the search could not read holds only its search answer: one more try,
            // so that the pages show its values rather than say they were not read.
            if (!record->WasRead(CRv05FoundInfo::ReadDevice) && record->m_handle < 0) {
                uint8_t entry[CRv05FoundInfo::kDeviceEntrySize];
                std::memcpy(entry, record->m_deviceEntry, sizeof entry);
                t.ReadDeviceInfo(record, entry, -1, false);
            }
            if (t.Login(record, nullptr) != 0) r |= PrepLoginFailed;
            else if (t.ReadUserConfig(record) != 0) r |= PrepReadFailed;
            return r;
        }, QString::fromStdString(LoadResString(IDS_LOGGING_TO)).replace(QLatin1String("%s"), QString::fromLatin1(record->m_ip)));
    }
    m_reachable = outcome & PrepReachable;
    const QString notAll = QString::fromStdString(LoadResString(IDS_CONFIG_NOT_ALL_SHOWN));
    if (outcome & PrepLoginFailed)
        CUiHost::Box(QString::fromStdString(LoadResString(IDS_USER_NOT_LOGGED)) + notAll, kTitle, HB_OK | HB_ICONERROR);
    if (outcome & PrepReadFailed)
        CUiHost::Box(QString::fromStdString(LoadResString(IDS_ERROR_READING)) + notAll, kTitle, HB_OK | HB_ICONERROR);

    AddPage(m_net);
    m_net->Prepare(record, m_reachable);
    if (m_reachable) {
        AddPage(m_soft);
        AddPage(m_hard);
        AddPage(m_system);
        AddPage(m_service);
        AddPage(m_user);
        m_soft->Prepare(record);
        m_hard->Prepare(record);
        m_system->Prepare(record);
        m_service->Prepare(record, this);
        m_user->Prepare(record);
    }
    // The sheet starts on Network whatever page was asked for.
    m_tabs->setCurrentIndex(0);
    (void)m_firstPage;
}

void CRvProperties::AddPage(CRvPage* page)
{
    m_shown.push_back(page);
    // The page is already in m_shown, so its index is the size less one: 0 for the first.
    m_tabs->AddSSLPage(page->Title(), int(m_shown.size()) - 1, page);
}

int CRvProperties::PageCount() const
{
    return int(m_shown.size());
}

CRvPage* CRvProperties::Page(int index) const
{
    return index >= 0 && index < int(m_shown.size()) ? m_shown[size_t(index)] : nullptr;
}

void CRvProperties::ShowHelp()
{
    CRvPage* page = Page(m_tabs->currentIndex());
    CHelpLauncher::Show(page ? page->HelpContext() : CHelpLauncher::kDefaultTopic);
}

void CRvProperties::accept()
{
    if (CRvWorker::Busy()) return;
    CRvPage* current = Page(m_tabs->currentIndex());
    // OK changes no tab, so the leave check of the tab control has not run for the current page.
    if (current && !current->OnKillActive()) return;
    // In page order: the first page with writes to save asks; its answer ends the connection, so
    // the pages after it find nothing to ask.
    for (CRvPage* page : m_shown) page->OnOK();
    QDialog::accept();
}

void CRvProperties::reject()
{
    if (CRvWorker::Busy()) return;
    // Only the Network page takes part in Cancel; a connection still open afterwards is closed by
    // OpenRv05Properties.
    m_net->OnCancel();
    QDialog::reject();
}

void CRvProperties::closeEvent(QCloseEvent* event)
{
    if (CRvWorker::Busy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool OpenRv05Properties(QWidget* parent, const CRv05FoundInfo& record, CRv05FoundInfo* after)
{
    auto copy = std::make_unique<CRv05FoundInfo>(record);
    // Cleared so that the answer tells of this sheet's changes, not of an earlier flag in the
    // caller's record.
    copy->m_changed = 0;
    CRvProperties sheet(QStringLiteral("RV05 properties"), parent, 0);
    sheet.Prepare(copy.get());
    sheet.exec();
    // The sheet worked on a copy: a connection still open (locate, or OK without writes) would
    // be nobody's once the copy goes.
    bool attached = false;
    // IsLoggedIn runs first because it also fills attached; a link without a login counts as open
    // too.
    if (copy->IsLoggedIn(&attached) || attached) {
        CRv05FoundInfo* r = copy.get();
        CRvWorker::Run(parent, [r] {
            CNEUpgTools().Logout(r);
            return 0;
        });
    }
    const bool changed = copy->m_changed != 0;
    // Assigned after the logout, so the caller gets the record as it stands once the session has
    // ended.
    if (after) *after = *copy;
    return changed;
}
