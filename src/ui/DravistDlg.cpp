#include "DravistDlg.h"

#include "AboutDlg.h"
#include "ArchiveCreator.h"
#include "CloseSearchDlg.h"
#include "ConnTimeoutsDlg.h"
#include "ControlIds.h"
#include "HelpLauncher.h"
#include "DravistDialogs.h"
#include "FileAsk.h"
#include "UiHost.h"
#include "app/ResStrings.h"
#include "app/Settings.h"
#include "base/TmpFileManager.h"
#include "controls/ColorListBox.h"
#include "controls/DialogButtons.h"
#include "controls/IpAddressCtrl.h"
#include "controls/ProgressBar.h"
#include "discovery/BaseFoundInfo.h"
#include "models/ActionListModel.h"
#include "models/ActionProgressDelegate.h"
#include "models/FoundListModel.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QTreeView>
#include <cstdlib>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Refits the archive path's column whenever the list's viewport changes size.
class CSourceColumnFit : public QObject
{
public:
    explicit CSourceColumnFit(CDravistDlg* dlg) : QObject(dlg), m_dlg(dlg) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) m_dlg->FitSourceColumn();
        return QObject::eventFilter(watched, event);
    }

private:
    CDravistDlg* m_dlg;
};

constexpr const char* kFocusFrameStyle = "QAbstractScrollArea:focus { border: 2px solid palette(highlight); }";

// A static inside the function is constructed at its first use, so a factory can be set from any
// point of start-up. The reference lets SetDialogs replace the stored one.
std::function<std::unique_ptr<IMainDialogs>()>& DialogsFactory()
{
    static std::function<std::unique_ptr<IMainDialogs>()> factory;
    return factory;
}
}  // namespace

// Takes effect for windows made afterwards, because the constructor is where the factory is asked.
// An empty factory brings back the built-in dialogs.
void CDravistDlg::SetDialogs(std::function<std::unique_ptr<IMainDialogs>()> factory)
{
    DialogsFactory() = std::move(factory);
}

CDravistDlg::CDravistDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QLatin1String(dlgid::kDlgMain));
    setWindowTitle(QStringLiteral("KX Varnok Control"));
    m_exit = [](int code) { std::exit(code); };
    m_tcpWindowCheck = &CDravistDlg::CheckTcpWindowSize;
    m_dialogs = DialogsFactory() ? DialogsFactory()() : nullptr;
    if (!m_dialogs) m_dialogs = std::make_unique<CDravistDialogs>();
    m_dialogs->Attach(this);
    m_globalSettings = m_dialogs->MakeUpgradeSettings(this);
    m_globalSettings->SetTitle("Global upgrade settings");

    // The event log first: everything after it may log.
    m_log = std::make_unique<CCtrlInfoLog>();
    m_log->SetView(this);
    m_logTimer = new QTimer(this);
    m_logTimer->setObjectName(QStringLiteral("logTimer"));
    m_logTimer->setInterval(kLogTickMs);
    connect(m_logTimer, &QTimer::timeout, this, &CDravistDlg::OnLogTick);
    m_logTimer->start();

    // The extracted manifest's file, reserved for the window's life.
    if (theTmpFiles) m_versionIniFile = theTmpFiles->CreateTmpFile("iv");

    setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("body"));
    auto* grid = new QGridLayout(m_body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(MakeArchiveGroup(), 0, 0);
    grid->addWidget(MakeConnectionGroup(), 0, 1);
    grid->addWidget(MakeFoundGroup(), 1, 0);
    grid->addWidget(MakeActionsGroup(), 1, 1);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 3);
    grid->setRowStretch(1, 1);

    m_logList = new CColorListBox(this);
    m_logList->setObjectName(QLatin1String(dlgid::kLog));
    m_logList->setMinimumHeight(140);

    m_close = MakeButton(this, QStringLiteral("Close"), dlgid::kClose);
    connect(m_close, &QPushButton::clicked, this, &CDravistDlg::reject);
    m_help = MakeButton(this, QStringLiteral("&Help"), dlgid::kHelp);
    connect(m_help, &QPushButton::clicked, this, &CDravistDlg::OnHelp);
    CHelpLauncher::BindHelpKey(this, [this] { OnHelp(); });
    m_tools = MakeButton(this, QStringLiteral("T&ools >>"), dlgid::kTools);
    connect(m_tools, &QPushButton::clicked, this, &CDravistDlg::ShowToolsMenu);
    m_timeouts = MakeButton(this, QStringLiteral("&Timeouts"), dlgid::kTimeouts);
    connect(m_timeouts, &QPushButton::clicked, this, [this] {
        CConnTimeoutsDlg dlg(m_timeoutsStore, Host(), this);
        dlg.exec();
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_timeouts);
    buttons->addWidget(m_tools);
    buttons->addStretch(1);
    buttons->addWidget(m_help);
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->addWidget(m_body, 3);
    layout->addWidget(m_logList, 1);
    layout->addLayout(buttons);

    // Lists and read-only text draw no focus of their own: a frame in the highlight colour shows it.
    for (QAbstractScrollArea* w : std::initializer_list<QAbstractScrollArea*>{m_versionEdit, m_foundView, m_actionsView, m_logList})
        w->setStyleSheet(QString::fromLatin1(kFocusFrameStyle));

    // The bottom row was made right to left; Tab walks it left to right.
    setTabOrder(m_logList, m_timeouts);
    setTabOrder(m_timeouts, m_tools);
    setTabOrder(m_tools, m_help);
    setTabOrder(m_help, m_close);

    SetColumnWidths();
    MakeMenus();
    m_udpPort = 30000;
    ShowFields();  // an archive of the command line is loaded once the window is shown
    MakeStatusBar();
    layout->addWidget(m_statusBar);
    if (m_versionIniFile >= 0) m_upg.Start();
    m_ipCtrl->setEnabled(false);
    SetBroadcastAddress();

    m_searchTimer = new QTimer(this);
    m_searchTimer->setObjectName(QStringLiteral("timer1"));
    m_searchTimer->setInterval(dlgtimer::kSearchMs);
    connect(m_searchTimer, &QTimer::timeout, this, &CDravistDlg::OnSearchTimer);
    m_upgradeTimer = new QTimer(this);
    m_upgradeTimer->setObjectName(QStringLiteral("timer2"));
    m_upgradeTimer->setInterval(dlgtimer::kUpgradeMs);
    connect(m_upgradeTimer, &QTimer::timeout, this, &CDravistDlg::OnUpgradeTimer);
    m_rv05Timer = new QTimer(this);
    m_rv05Timer->setObjectName(QStringLiteral("timer3"));
    m_rv05Timer->setInterval(dlgtimer::kRv05SearchMs);
    connect(m_rv05Timer, &QTimer::timeout, this, &CDravistDlg::OnRv05SearchTimer);
    m_run.onResult = [this](int row) { m_actionsModel->RowChanged(row); };
    m_run.onFinished = [this] { OnRunFinished(); };
    resize(900, 640);
}

CDravistDlg::~CDravistDlg()
{
    // Locator, interpreter, RV05 search, then the log that all of them still write to.
    m_searchTimer->stop();
    m_upgradeTimer->stop();
    m_locator.Stop();
    m_upg.Stop();
    EndRv05Search();
    m_logTimer->stop();
    // The log holds the window as its view and must let go of it before either is destroyed.
    m_log->SetView(nullptr);
    m_log.reset();
    // A manifest still being read: its worker ends soon (a local file); its result is never taken.
    if (m_archiveWorker.joinable()) m_archiveWorker.join();
    // After the join, since the worker may still be using a manifest file until then. A negative
    // slot means that no file was reserved.
    if (theTmpFiles && m_versionIniFile >= 0) theTmpFiles->Delete(m_versionIniFile);
    if (theTmpFiles && m_pendingManifest >= 0) theTmpFiles->Delete(m_pendingManifest);
    // The views outlive the lists they show (children go after the members): they let go first.
    m_actionsView->setModel(nullptr);
    m_foundView->setModel(nullptr);
    // Deleting a QObject takes it out of its parent's list, so the window does not delete the
    // models again later.
    delete m_actionsModel;
    delete m_foundModel;
}

QWidget* CDravistDlg::MakeArchiveGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Archive"), this);
    auto* form = new QGridLayout(group);
    m_archiveEdit = new QLineEdit(group);
    m_archiveEdit->setObjectName(QLatin1String(dlgid::kArchivePath));
    // A long path does not fit the field: the tip shows it whole.
    connect(m_archiveEdit, &QLineEdit::textChanged, m_archiveEdit, &QWidget::setToolTip);
    m_browse = MakeButton(group, QStringLiteral("&>>"), dlgid::kBrowse);
    connect(m_browse, &QPushButton::clicked, this, &CDravistDlg::Browse);
    m_devices = new QComboBox(group);
    m_devices->setObjectName(QLatin1String(dlgid::kDevice));
    connect(m_devices, &QComboBox::activated, this, [this] { DeviceChanged(); });
    m_adapterEdit = new QLineEdit(group);
    m_adapterEdit->setObjectName(QLatin1String(dlgid::kAdapter));
    m_adapterEdit->setReadOnly(true);
    m_modelEdit = new QLineEdit(group);
    m_modelEdit->setObjectName(QLatin1String(dlgid::kModel));
    m_modelEdit->setReadOnly(true);
    m_versionEdit = new QPlainTextEdit(group);
    m_versionEdit->setObjectName(QLatin1String(dlgid::kVersion));
    m_versionEdit->setReadOnly(true);
    m_versionEdit->setMaximumHeight(m_versionEdit->fontMetrics().lineSpacing() * 3 + 12);
    // Each label takes its field's accelerator.
    auto label = [group](const char* text, QWidget* field) {
        auto* l = new QLabel(QLatin1String(text), group);
        l->setBuddy(field);
        return l;
    };
    form->addWidget(label("Ar&chive", m_archiveEdit), 0, 0);
    form->addWidget(m_archiveEdit, 0, 1, 1, 3);
    form->addWidget(m_browse, 0, 4);
    form->addWidget(label("D&evice", m_devices), 1, 0);
    form->addWidget(m_devices, 1, 1, 1, 4);
    form->addWidget(label("Adapte&r", m_adapterEdit), 2, 0);
    form->addWidget(m_adapterEdit, 2, 1);
    form->addWidget(label("&Model", m_modelEdit), 2, 2);
    form->addWidget(m_modelEdit, 2, 3, 1, 2);
    form->addWidget(label("&Version", m_versionEdit), 3, 0, Qt::AlignTop);
    form->addWidget(m_versionEdit, 3, 1, 1, 4);
    return group;
}

QWidget* CDravistDlg::MakeConnectionGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Connection"), this);
    auto* form = new QGridLayout(group);
    m_ipLabel = new QLabel(QStringLiteral("&IP Broadcast"), group);
    m_ipLabel->setObjectName(QLatin1String(dlgid::kIpLabel));
    m_ipCtrl = new CIpAddressCtrl(group);
    m_ipCtrl->setObjectName(QLatin1String(dlgid::kIpAddress));
    // The label's accelerator lands in the first field.
    m_ipLabel->setBuddy(m_ipCtrl->Field(0));
    auto* portLabel = new QLabel(QStringLiteral("UDP &Port"), group);
    m_portEdit = new QLineEdit(group);
    m_portEdit->setObjectName(QLatin1String(dlgid::kUdpPort));
    m_portEdit->setValidator(new QIntValidator(0, 65535, m_portEdit));
    portLabel->setBuddy(m_portEdit);
    m_manualBox = new QCheckBox(QStringLiteral("&Define IP manually"), group);
    m_manualBox->setObjectName(QLatin1String(dlgid::kManualIp));
    connect(m_manualBox, &QCheckBox::clicked, this, &CDravistDlg::ManualAddressChanged);
    form->addWidget(m_ipLabel, 0, 0);
    form->addWidget(m_ipCtrl, 0, 1);
    form->addWidget(portLabel, 1, 0);
    form->addWidget(m_portEdit, 1, 1);
    form->addWidget(m_manualBox, 2, 0, 1, 2);
    form->setRowStretch(3, 1);
    return group;
}

QWidget* CDravistDlg::MakeFoundGroup()
{
    m_foundGroup = new QGroupBox(QStringLiteral("Found adapters"), this);
    m_foundGroup->setObjectName(QLatin1String(dlgid::kFoundGroup));
    auto* box = new QVBoxLayout(m_foundGroup);
    m_foundView = new QListView(m_foundGroup);
    m_foundView->setObjectName(QLatin1String(dlgid::kFoundList));
    m_foundModel = new CFoundListModel(m_found, this);
    m_foundView->setModel(m_foundModel);
    m_foundView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_foundView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(m_foundView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& i) { ShowProperties(m_foundModel->RecordIndex(i.row())); });
    m_find = MakeButton(m_foundGroup, QStringLiteral("&Find"), dlgid::kFind);
    connect(m_find, &QPushButton::clicked, this, &CDravistDlg::Find);
    m_foundCount = new QLabel(QStringLiteral("0"), m_foundGroup);
    m_foundCount->setObjectName(QLatin1String(dlgid::kFoundCount));
    auto* row = new QHBoxLayout;
    row->addWidget(m_find);
    row->addStretch(1);
    row->addWidget(m_foundCount);
    box->addWidget(m_foundView, 1);
    box->addLayout(row);
    return m_foundGroup;
}

QWidget* CDravistDlg::MakeActionsGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Actions"), this);
    auto* box = new QVBoxLayout(group);
    m_actionsView = new QTreeView(group);
    m_actionsView->setObjectName(QLatin1String(dlgid::kActionsList));
    m_actionsModel = new CActionListModel(m_actions, this);
    m_actionsView->setModel(m_actionsModel);
    m_actionsView->setItemDelegateForColumn(CActionList::ColRes, new CActionProgressDelegate(m_actionsView));
    m_actionsView->setRootIsDecorated(false);
    m_actionsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_actionsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_actionsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_actionsView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_actionsView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { ShowContextMenu(m_actionsView->viewport()->mapToGlobal(p)); });
    m_add = MakeButton(group, QStringLiteral("&Add "), dlgid::kAdd);
    connect(m_add, &QPushButton::clicked, this, &CDravistDlg::AddAction);
    m_global = MakeButton(group, QStringLiteral("&Global upgrade settings"), dlgid::kGlobalSettings);
    connect(m_global, &QPushButton::clicked, this, &CDravistDlg::EditGlobalSettings);
    m_upgrade = MakeButton(group, QStringLiteral("&UPGRADE"), dlgid::kUpgrade);
    connect(m_upgrade, &QPushButton::clicked, this, &CDravistDlg::StartUpgrade);
    auto* row = new QHBoxLayout;
    row->addWidget(m_add);
    row->addWidget(m_global);
    row->addStretch(1);
    row->addWidget(m_upgrade);
    box->addWidget(m_actionsView, 1);
    box->addLayout(row);
    return group;
}

void CDravistDlg::SetColumnWidths()
{
    // Each column as wide as its title and its rows, so that no address is cut; the last one takes
    // the rest of the list. Only the archive path, then the version, give way when the list is too
    // narrow for all: shortened in the middle (the tip holds them whole), "Res" stays in sight.
    QHeaderView* header = m_actionsView->header();
    header->setStretchLastSection(true);
    for (int c = 0; c < CActionList::ColumnCount - 1; ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(CActionList::ColSource, QHeaderView::Interactive);
    header->setSectionResizeMode(CActionList::ColVersion, QHeaderView::Interactive);
    m_actionsView->setTextElideMode(Qt::ElideMiddle);
    m_actionsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_actionsView->viewport()->installEventFilter(new CSourceColumnFit(this));
    auto fit = [this] { FitSourceColumn(); };
    connect(m_actionsModel, &QAbstractItemModel::rowsInserted, this, fit);
    connect(m_actionsModel, &QAbstractItemModel::rowsRemoved, this, fit);
    connect(m_actionsModel, &QAbstractItemModel::dataChanged, this, fit);
    connect(m_actionsModel, &QAbstractItemModel::modelReset, this, fit);
    connect(m_actionsModel, &QAbstractItemModel::headerDataChanged, this, fit);
}

int CDravistDlg::ActionColumnWidth(int column) const
{
    int width = m_actionsView->header()->sectionSizeHint(column);
    QStyleOptionViewItem option;
    option.initFrom(m_actionsView);
    option.widget = m_actionsView;
    option.font = m_actionsView->font();
    for (int row = 0; row < m_actionsModel->rowCount(); ++row) {
        const QModelIndex index = m_actionsModel->index(row, column);
        width = std::max(width, m_actionsView->itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    return width;
}

void CDravistDlg::FitSourceColumn()
{
    if (!m_actionsView->model()) return;  // the window is going
    QHeaderView* header = m_actionsView->header();
    int widths[CActionList::ColumnCount];
    int total = 0;
    for (int c = 0; c < CActionList::ColumnCount; ++c) total += widths[c] = ActionColumnWidth(c);
    // Too wide for the list: the archive path gives way first, then the version text.
    int excess = total - m_actionsView->viewport()->width();
    for (int c : {int(CActionList::ColSource), int(CActionList::ColVersion)}) {
        const int cut = std::clamp(excess, 0, std::max(0, widths[c] - kMinShortenedWidth));
        widths[c] -= cut;
        excess -= cut;
    }
    // The stretched last column keeps at least the size it was given last: its own texts' width.
    header->resizeSection(CActionList::ColRes, widths[CActionList::ColRes]);
    header->resizeSection(CActionList::ColSource, widths[CActionList::ColSource]);
    header->resizeSection(CActionList::ColVersion, widths[CActionList::ColVersion]);
}

// Overwrites whatever has been typed, so TakeFields must run first where the user's input matters.
void CDravistDlg::ShowFields()
{
    m_archiveEdit->setText(m_archivePath);
    m_adapterEdit->setText(m_adapterText);
    m_modelEdit->setText(m_modelText);
    m_versionEdit->setPlainText(m_versionText);
    m_portEdit->setText(QString::number(m_udpPort));
    m_manualBox->setChecked(m_manualAddress);
}

// The address is not taken here; GetAddress reads and checks it when it is needed. A port that is
// not a number comes out as 0, the answer of toInt on failure.
void CDravistDlg::TakeFields()
{
    m_archivePath = m_archiveEdit->text();
    m_udpPort = m_portEdit->text().toInt();
    m_manualAddress = m_manualBox->isChecked();
}

void CDravistDlg::SetBroadcastAddress()
{
    // The limited broadcast unless the settings name another (loopback for simulated adapters).
    if (!m_ipCtrl->SetAddress(QString::fromStdString(CSettings::SearchBroadcast())))
        m_ipCtrl->SetAddress(0xFFFFFFFFu);
}

// Answers 0 with the address in text, or -1 after telling the user, with text unchanged. Callers
// need not show an error of their own.
int CDravistDlg::GetAddress(std::string& text)
{
    QString t;
    if (!m_ipCtrl->GetAddress(t)) {
        ShowError(1);
        return -1;
    }
    text = t.toStdString();
    return 0;
}

bool CDravistDlg::MakeStatusBar()
{
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setSizeGripEnabled(false);
    static const char* const kTexts[] = {"No connection", "File:", "Data:"};
    // One third, 8/27 and 10/27 of the width.
    static const int kStretch[] = {9, 8, 10};
    for (int i = 0; i < 3; ++i) {
        m_panes[i] = new QLabel(QLatin1String(kTexts[i]), m_statusBar);
        m_panes[i]->setObjectName(QStringLiteral("pane%1").arg(i));
        m_panes[i]->setFrameShape(QFrame::Panel);
        m_panes[i]->setFrameShadow(QFrame::Sunken);
        // Ignored drops the text's own width from the layout, so a long status text cannot push
        // the panes around and the stretch factors decide: 810 pixels are shared as about 270, 240
        // and 300.
        m_panes[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_panes[i]->setMinimumWidth(1);
        m_statusBar->addPermanentWidget(m_panes[i], kStretch[i]);
    }
    m_fileBar = std::make_unique<CProgressBar>(m_panes[1], QStringLiteral("Files:"), 100, 100, true, 1);
    m_fileBar->setObjectName(QStringLiteral("fileBar"));
    m_dataBar = std::make_unique<CProgressBar>(m_panes[2], QStringLiteral("Data:"), 100, 100, true, 2);
    m_dataBar->setObjectName(QStringLiteral("dataBar"));
    // At 0, as the event log takes a new view's bars to be.
    m_fileBar->setValue(0);
    m_dataBar->setValue(0);
    return true;
}

QLabel* CDravistDlg::StatusPane(int index) const
{
    return index >= 0 && index < 3 ? m_panes[index] : nullptr;
}

void CDravistDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A window hidden and shown again comes here once more, but the archive path is loaded at the
    // first showing alone.
    if (m_opened) return;
    m_opened = true;
    // After the window is on the screen, so that its boxes have a parent to sit on.
    if (!m_archivePath.isEmpty()) QTimer::singleShot(0, this, &CDravistDlg::LoadArchive);
}

// The codes are this dialog's own and have gaps; one without a text still gives a message.
QString CDravistDlg::ErrorText(int code)
{
    switch (code) {
    case 1: return QStringLiteral("Bad IP address format");
    case 2: return QStringLiteral("You must select some items in the list box 'Found adapters'");
    case 6: return QStringLiteral("No actions are specified");
    case 7: return QStringLiteral("Input path must be set!");
    case 8: return QStringLiteral("File exception during the exporting");
    case 10: return QStringLiteral("Bad format of input archive");
    case 12: return QStringLiteral("You must select device from list of devices");
    case 13: return QStringLiteral("Missing or corrupted modul 'chtl.dl_'");
    case 14: return QStringLiteral("Password is necessary. Upgrade of firmware is password protected");
    default: return QStringLiteral("Unknown error");
    }
}

void CDravistDlg::ShowError(int code)
{
    CUiHost::Box(Host(), ErrorText(code), QStringLiteral("Dravist: Error"), HB_OK | HB_ICONERROR);
}

// Numbered apart from ErrorText: 2 is a question about the BIOS here and a missing selection
// there. An unknown code counts as No without asking.
bool CDravistDlg::Ask(int code)
{
    switch (code) {
    case 2:
        return Ask(QStringLiteral("This version of archive doesn't support upgrade of BIOS via router.\n"
                                  "Is correct to disable it?"));
    case 3:
        return Ask(QStringLiteral("Set TcpWindowSize failed. Proper communication is not guaranteed. "
                                  "Continue anyway?"));
    default: return false;
    }
}

bool CDravistDlg::Ask(const QString& text)
{
    return CUiHost::Box(Host(), text, QStringLiteral("Question"), HB_YESNO | HB_ICONQUESTION) == HB_IDYES;
}

// Runs on the window's thread, the one that may touch widgets; worker threads write to the log and
// leave the drawing to this tick.
void CDravistDlg::OnLogTick()
{
    if (m_log) m_log->Drain();
}

void CDravistDlg::ClearLog()
{
    if (m_log) m_log->Clear();
}

void CDravistDlg::ExportLog()
{
    CFileAsk::Request ask;
    ask.kind = CFileAsk::kSaveFile;
    ask.id = QStringLiteral("exportDialog");
    ask.filters = QStringLiteral("Log Files (*.log);;Text Files (*.txt)");
    ask.proposed = QStringLiteral("export");
    ask.suffix = QStringLiteral("log");
    const QString path = CFileAsk::Ask(this, ask);
    if (path.isEmpty()) return;
    ExportLogTo(path);
}

// Answers 0, or -1 after showing error 8. The first failure turns ok false, which ends the loop
// and carries through to the box at the end. An export that fails halfway leaves its partial file
// behind.
int CDravistDlg::ExportLogTo(const QString& path)
{
    QFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (int i = 0; ok && i < m_logList->count(); ++i) {
        // The line break goes in front: lines a and b give "\r\na\r\nb", so the file starts with
        // an empty line and has no break at its end. An empty log gives an empty file.
        const QByteArray line = "\r\n" + m_logList->LineText(i).toUtf8();
        ok = file.write(line) == line.size();
    }
    // Written lines may still sit in a buffer, so a full disk can show up as late as the flush or
    // the close; both are checked.
    if (ok) ok = file.flush();
    file.close();
    if (ok && file.error() != QFileDevice::NoError) ok = false;
    if (!ok) {
        ShowError(8);
        return -1;
    }
    return 0;
}

// Makes the note once, as a child of the window, and reuses it. While there is no note,
// ShowWaitNote answers false and shows nothing.
CCloseSearchDlg* CDravistDlg::CreateWaitNote()
{
    if (!m_waitNote) m_waitNote = new CCloseSearchDlg(this);
    return m_waitNote;
}

bool CDravistDlg::ShowWaitNote(const QString& text)
{
    if (!m_waitNote) return false;
    // Text first, then place, then show: the note's size depends on the text, and its position on
    // the size.
    m_waitNote->SetText(text);
    m_waitNote->CentreOver(this);
    m_waitNote->show();
    m_waitNote->raise();
    return true;
}

void CDravistDlg::HideWaitNote()
{
    if (m_waitNote) m_waitNote->hide();
}

void CDravistDlg::ShowAbout()
{
    CAboutDlg about(this);
    about.exec();
}

// TypeKx16 and TypeKx160Kx16 share one help page; a type not listed, such as TypeNone, gets the
// general one.
int CDravistDlg::HelpContext() const
{
    switch (m_adapterType) {
    case TypeKx12: return kHelpContextKx12;
    case TypeKx16:
    case TypeKx160Kx16: return kHelpContextKx16;
    case TypeRv05: return kHelpContextRv05;
    default: return kHelpContextGeneral;
    }
}

void CDravistDlg::OnHelp()
{
    CHelpLauncher::Show(HelpContext());
}

int CDravistDlg::AskSerialNumber(int mode, const std::string& address, std::string& serial, std::string& netmask,
                                 std::string& gateway, int& dhcp)
{
    // Cleared here too, so no old number goes into the request, whichever IMainDialogs is in use.
    serial.clear();
    return m_dialogs->AskSerialNumber(this, mode, address, serial, netmask, gateway, dhcp);
}

bool CDravistDlg::AskPassword(std::string& password)
{
    return m_dialogs->AskPassword(this, password);
}

void CDravistDlg::AddListLine(const std::string& text, uint32_t colour)
{
    m_logList->AddLine(QString::fromStdString(text), colour);
    m_logList->scrollToBottom();
}

void CDravistDlg::ClearList()
{
    m_logList->clear();
}

void CDravistDlg::SetStatusText(const std::string& text)
{
    // Without a status pane the text is dropped; SetDataBar and SetFileBar treat a missing bar the
    // same way.
    if (m_panes[0]) m_panes[0]->setText(QString::fromStdString(text));
}

std::string CDravistDlg::GetStatusText()
{
    return m_panes[0] ? m_panes[0]->text().toStdString() : std::string();
}

void CDravistDlg::SetDataBar(const std::string& label, int percent)
{
    if (!m_dataBar) return;
    m_dataBar->SetLabel(QString::fromStdString(label));
    m_dataBar->SetPos(percent);
}

void CDravistDlg::SetFileBar(const std::string& label, int percent)
{
    if (!m_fileBar) return;
    m_fileBar->SetLabel(QString::fromStdString(label));
    m_fileBar->SetPos(percent);
}

void CDravistDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_H && (event->modifiers() & Qt::ControlModifier)) {
        event->accept();
        if (IsUpgradeRunning()) return;
        CArchiveCreator creator(this);
        creator.SetHost(m_host);
        creator.exec();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();  // never closes the window
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget())) button->click();
        else focusNextChild();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CDravistDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // Reached for right clicks that no child control has handled; the actions list reports its own
    // through a signal.
    ShowContextMenu(event->globalPos());
}

void CDravistDlg::reject()
{
    // Escape is swallowed before it gets here; what remains is "Close" and the window's close.
    if (IsUpgradeRunning()) return;
    QDialog::reject();
}

// The state has already changed when this event comes, so refusing means undoing it. The undoing
// is queued, to run after this event has been handled, and clears the minimised bit alone: a
// maximised window comes back maximised.
void CDravistDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Minimising is refused during a run, as the system menu's command is.
    if (event->type() == QEvent::WindowStateChange && IsUpgradeRunning() && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, [this] { setWindowState(windowState() & ~Qt::WindowMinimized); });
}

void CDravistDlg::closeEvent(QCloseEvent* event)
{
    // QDialog's own handler would call reject, which does nothing during a run; ignoring the event
    // here keeps the window open before it gets that far.
    if (IsUpgradeRunning()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
