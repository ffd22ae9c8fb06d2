#include "DravistDlg.h"

#include "AboutDlg.h"
#include "CloseSearchDlg.h"
#include "ControlIds.h"
#include "HelpLauncher.h"
#include "UiHost.h"
#include "app/ResStrings.h"
#include "controls/ColorListBox.h"
#include "controls/ProgressBar.h"
#include "discovery/BaseFoundInfo.h"

#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kAboutResId = IDS_ABOUT_MENU;
}

CDravistDlg::CDravistDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QLatin1String(IDD_MAIN));
    setWindowTitle(QStringLiteral("KX Varnok Control"));

    // The event log first: everything after it may log.
    m_log = std::make_unique<CCtrlInfoLog>();
    m_log->SetView(this);
    m_logTimer = new QTimer(this);
    m_logTimer->setObjectName(QStringLiteral("logTimer"));
    m_logTimer->setInterval(kLogTickMs);
    connect(m_logTimer, &QTimer::timeout, this, &CDravistDlg::OnLogTick);
    m_logTimer->start();

    setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));

    // The archive, found-adapter and action controls go into the body.
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("body"));

    m_logList = new CColorListBox(this);
    m_logList->setObjectName(QLatin1String(IDC_LOG_LIST));
    m_logList->setMinimumHeight(160);

    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QLatin1String(IDC_CANCEL));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* help = new QPushButton(QStringLiteral("&Help"), this);
    help->setObjectName(QLatin1String(IDC_HELP));
    help->setAutoDefault(false);
    connect(help, &QPushButton::clicked, this, &CDravistDlg::OnHelp);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(help);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->addWidget(m_body);
    layout->addWidget(m_logList, 1);
    layout->addLayout(buttons);
    MakeStatusBar();
    layout->addWidget(m_statusBar);
    resize(720, 520);
}

CDravistDlg::~CDravistDlg()
{
    // Later the locator and the upgrade worker are stopped here, before the log goes.
    m_logTimer->stop();
    m_log->SetView(nullptr);
    m_log.reset();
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
        m_panes[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_panes[i]->setMinimumWidth(1);
        m_statusBar->addPermanentWidget(m_panes[i], kStretch[i]);
    }
    m_fileBar = std::make_unique<CProgressBar>(m_panes[1], QStringLiteral("Files:"), 100, 100, true, 1);
    m_fileBar->setObjectName(QStringLiteral("fileBar"));
    m_dataBar = std::make_unique<CProgressBar>(m_panes[2], QStringLiteral("Data:"), 100, 100, true, 2);
    m_dataBar->setObjectName(QStringLiteral("dataBar"));
    return true;
}

QLabel* CDravistDlg::StatusPane(int index) const
{
    return index >= 0 && index < 3 ? m_panes[index] : nullptr;
}

void CDravistDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_opened) return;
    m_opened = true;
    // After the window is on the screen, so that its boxes have a parent to sit on.
    if (!m_archivePath.isEmpty()) QTimer::singleShot(0, this, &CDravistDlg::LoadArchive);
}

void CDravistDlg::LoadArchive()
{
    // Reading the archive's manifest and setting the window up for it come with the archive controls.
}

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
    CUiHost::Box(ErrorText(code), QStringLiteral("Dravist: Error"), HB_OK | HB_ICONERROR);
}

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
    return CUiHost::Box(text, QStringLiteral("Question"), HB_YESNO | HB_ICONQUESTION) == HB_IDYES;
}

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
    QFileDialog dlg(this, QString(), QString(), QStringLiteral("Log Files (*.log);;Text Files (*.txt)"));
    dlg.setObjectName(QStringLiteral("exportDialog"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QStringLiteral("log"));
    dlg.selectFile(QStringLiteral("export"));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    ExportLogTo(dlg.selectedFiles().first());
}

int CDravistDlg::ExportLogTo(const QString& path)
{
    QFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (int i = 0; ok && i < m_logList->count(); ++i) {
        const QByteArray line = "\r\n" + m_logList->LineText(i).toUtf8();
        ok = file.write(line) == line.size();
    }
    if (ok) ok = file.flush();
    file.close();
    if (ok && file.error() != QFileDevice::NoError) ok = false;
    if (!ok) {
        ShowError(8);
        return -1;
    }
    return 0;
}

CCloseSearchDlg* CDravistDlg::CreateWaitNote()
{
    if (!m_waitNote) m_waitNote = new CCloseSearchDlg(this);
    return m_waitNote;
}

bool CDravistDlg::ShowWaitNote(const QString& text)
{
    if (!m_waitNote) return false;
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

void CDravistDlg::ShowContextMenu(const QPoint& globalPos)
{
    QMenu menu(this);
    if (m_logList->rect().contains(m_logList->mapFromGlobal(globalPos))) {
        QAction* exportAct = menu.addAction(QStringLiteral("Export ..."), this, &CDravistDlg::ExportLog);
        exportAct->setObjectName(QLatin1String(IDM_LOG_EXPORT));
        QAction* clearAct = menu.addAction(QStringLiteral("Clear"), this, &CDravistDlg::ClearLog);
        clearAct->setObjectName(QLatin1String(IDM_LOG_CLEAR));
    } else {
        // The desktop keeps the window's system menu to itself; its About entry lives here.
        menu.addSeparator();
        QAction* about = menu.addAction(QString::fromStdString(LoadResString(kAboutResId)), this,
                                        &CDravistDlg::ShowAbout);
        about->setObjectName(QStringLiteral("about"));
    }
    menu.exec(globalPos);
}

void CDravistDlg::ShowAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CDravistDlg::OnHelp()
{
    CHelpLauncher::Show(kHelpContextGeneral);
}

void CDravistDlg::ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo> record, bool replace)
{
    // The found list comes with the search controls; until then the record is dropped.
}

int CDravistDlg::GetFoundAdapterNet(const std::string& serial, std::string& netmask, std::string& gateway, int& dhcp)
{
    return 0;
}

int CDravistDlg::AskSerialNumber(int mode, const std::string& address, std::string& serial, std::string& netmask,
                                 std::string& gateway, int& dhcp)
{
    serial.clear();
    return 0;
}

bool CDravistDlg::AskPassword(std::string& password)
{
    return false;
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
    ShowContextMenu(event->globalPos());
}

void CDravistDlg::closeEvent(QCloseEvent* event)
{
    if (IsUpgradeRunning()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
