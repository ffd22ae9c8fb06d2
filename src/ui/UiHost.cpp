#include "UiHost.h"

#include "DravistDlg.h"
#include "discovery/BaseFoundInfo.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <cstdlib>

CUiHost::CUiHost() = default;

CUiHost::~CUiHost()
{
    // Another host installed since then stays in place.
    if (theHost == this) theHost = nullptr;
    if (m_waitCursor) QApplication::restoreOverrideCursor();
}

void CUiHost::Install()
{
    theHost = this;
}

void CUiHost::SetMainWindow(CDravistDlg* dlg)
{
    m_main = dlg;
}

CDravistDlg* CUiHost::MainWindow() const
{
    return m_main;
}

// Unset, empty and exactly "0" mean interactive; other values, even "false", turn the boxes off.
bool CUiHost::NonInteractive()
{
    const char* v = std::getenv("DRAVIST_NONINTERACTIVE");
    return v && *v && std::string(v) != "0";
}

void CUiHost::PumpEvents(int maxEvents)
{
    // A worker has no event loop of its own to keep alive.
    if (!OnUiThread() || maxEvents < 1) return;
    // The argument is a time limit in milliseconds, not a count: 5 allows up to 50 ms, and the
    // call returns sooner when nothing is pending.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10 * maxEvents);
}

bool CUiHost::OnUiThread() const
{
    return QThread::currentThread() == thread();
}

template <typename Fn> void CUiHost::RunOnUi(Fn&& fn)
{
    // A blocking queued call to one's own thread would deadlock, so that case runs directly. A
    // worker's lambda may capture locals by reference because the worker stays here until it has
    // run.
    if (OnUiThread()) fn();
    else QMetaObject::invokeMethod(this, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
}

int CUiHost::ShowBox(const QString& text, const QString& title, unsigned type, QWidget* parent)
{
    // The low four bits choose the buttons and the next four the icon.
    const unsigned buttons = type & 0x0F;
    if (NonInteractive()) {
        std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
        std::fflush(stderr);
        switch (buttons) {
        case HB_OKCANCEL:
        case HB_YESNOCANCEL: return HB_IDCANCEL;
        case HB_YESNO: return HB_IDNO;
        default: return HB_IDOK;
        }
    }
    if (!parent) parent = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                             : QApplication::activeWindow();
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    switch (type & 0xF0) {
    case HB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case HB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case HB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case HB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    switch (buttons) {
    case HB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case HB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case HB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return HB_IDOK;
    case QMessageBox::Yes: return HB_IDYES;
    case QMessageBox::No: return HB_IDNO;
    case QMessageBox::Cancel: return HB_IDCANCEL;
    // Reached when no standard button was clicked; the answer is then the most cautious one the
    // box offers.
    default: return buttons == HB_YESNO ? HB_IDNO : buttons == HB_OK ? HB_IDOK : HB_IDCANCEL;
    }
}

int CUiHost::Box(const QString& text, const QString& title, unsigned type)
{
    return Box(theHost, text, title, type);
}

int CUiHost::Box(IHost* host, const QString& text, const QString& title, unsigned type)
{
    if (host) return host->MessageBox(text.toStdString(), title.toStdString(), type);
    return ShowBox(text, title, type);
}

int CUiHost::MessageBox(const std::string& text, const std::string& title, unsigned type)
{
    // Without a user there is nothing to wait for on the user-interface thread.
    if (NonInteractive()) return ShowBox(QString::fromStdString(text), QString::fromStdString(title), type);
    // The answer if the box could not be run.
    int answer = HB_IDCANCEL;
    RunOnUi([&] { answer = ShowBox(QString::fromStdString(text), QString::fromStdString(title), type, m_main); });
    return answer;
}

void CUiHost::ShowWaitNote(const std::string& text)
{
    const QString t = QString::fromStdString(text);
    auto show = [this, t] {
        if (!m_main || !m_main->ShowWaitNote(t)) return;
        // Override cursors stack in Qt, so the flag allows one push however often the note is
        // shown, and a single restore undoes it.
        if (!m_waitCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
        m_waitCursor = true;
    };
    // The worker goes on at once; the note follows in order with the other queued calls.
    if (OnUiThread()) show();
    else QMetaObject::invokeMethod(this, show, Qt::QueuedConnection);
}

void CUiHost::HideWaitNote()
{
    auto hide = [this] {
        if (m_main) m_main->HideWaitNote();
        if (m_waitCursor) QApplication::restoreOverrideCursor();
        m_waitCursor = false;
    };
    if (OnUiThread()) hide();
    else QMetaObject::invokeMethod(this, hide, Qt::QueuedConnection);
}

void CUiHost::ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo>&& record, bool replace)
{
    // The found list guards itself; it is reached from the caller's thread.
    if (m_main) m_main->ReportFoundAdapter(std::move(record), replace);
}

int CUiHost::GetFoundAdapterNet(const std::string& serial, std::string& netmask, std::string& gateway, int& dhcp)
{
    return m_main ? m_main->GetFoundAdapterNet(serial, netmask, gateway, dhcp) : 0;
}

int CUiHost::AskSerialNumber(int mode, const std::string& address, std::string& serial, std::string& netmask,
                             std::string& gateway, int& dhcp)
{
    int answer = 0;
    // Cleared first, so that without a main window the caller gets 0 and an empty serial number.
    serial.clear();
    RunOnUi([&] {
        if (m_main) answer = m_main->AskSerialNumber(mode, address, serial, netmask, gateway, dhcp);
    });
    return answer;
}

bool CUiHost::AskPassword(std::string& password)
{
    bool ok = false;
    RunOnUi([&] {
        if (m_main) ok = m_main->AskPassword(password);
    });
    return ok;
}

// The first element is the program and the rest go to it as separate arguments, with no shell to
// split or quote them. True means that it started; its end is not awaited.
bool CUiHost::StartProgram(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty()) return false;
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    return QProcess::startDetached(QString::fromStdString(argv[0]), args);
}
