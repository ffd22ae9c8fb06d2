/*
 * Takes the single-instance lock, starts the process services, then picks window or command-line
 * mode from the command line. The exit code is -10 without the lock, -1 when the services fail,
 * otherwise what the mode answers. The host that shows the message boxes is installed by the
 * constructor, so even a refused start can be reported.
 */
#include "DravistApp.h"

#include "ArchiveCreator.h"
#include "DravistDlg.h"
#include "app/CommandLine.h"
#include "frontend/ProcessServices.h"
#include "app/ResStrings.h"
#include "app/SingleInstanceLock.h"

#include <QTimer>

CDravistApp::CDravistApp()
{
    m_host.Install();
}

CDravistApp::~CDravistApp() = default;

void CDravistApp::ShowAppMessage(int resId)
{
    m_host.MessageBox(LoadResString(resId), "Dravist", HB_OK | HB_ICONERROR);
}

int CDravistApp::Run(const std::string& cmdLine)
{
    CSingleInstanceLock lock(kLockName);
    if (lock.Acquire() != 0) {
        if (lock.AlreadyRunning()) ShowAppMessage(kAlreadyRunningResId);
        else m_host.MessageBox("The program cannot start: " + lock.Reason(), "Dravist", HB_OK | HB_ICONERROR);
        return m_exitCode = -10;
    }
    {
        CProcessServices services;
        if (services.Status() != 0) m_exitCode = -1;
        else if (CCommandLine::IsCreatorMode(cmdLine)) m_exitCode = RunCommandLineMode(cmdLine);
        else m_exitCode = RunWindowMode(cmdLine);
    }
    // The block above has already ended the services, so another copy cannot get the lock while
    // they still live.
    lock.Release();
    return m_exitCode;
}

int CDravistApp::RunCommandLineMode(const std::string& cmdLine)
{
    int answer = RunArchiveCreatorCommandLine(cmdLine);
    if (answer != 0) ShowAppMessage(kBadCommandLineResId);
    return answer;
}

int CDravistApp::RunWindowMode(const std::string& cmdLine)
{
    CDravistDlg dlg;
    m_host.SetMainWindow(&dlg);
    dlg.SetArchivePath(QString::fromStdString(CCommandLine::ArchivePath(cmdLine)));
    // Queued, so it runs from the event loop that exec starts.
    if (m_onOpened) QTimer::singleShot(0, &dlg, [this, &dlg] { m_onOpened(dlg); });
    dlg.exec();
    // Cleared before dlg goes out of scope, so the host keeps no dangling pointer.
    m_host.SetMainWindow(nullptr);
    return 0;
}
