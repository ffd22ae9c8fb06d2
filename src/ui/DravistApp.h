#pragma once
// The application: one copy per user, the two process-wide services, then the main window or the
// archive creator's command-line mode. Run answers the process's exit code.
#include "UiHost.h"
#include "app/ResStringIds.h"

#include <functional>
#include <string>

class CDravistDlg;

class CDravistApp
{
public:
    static constexpr const char* kLockName = "DravistMutex";
    static constexpr int kAlreadyRunningResId = IDS_ALREADY_RUNNING;
    static constexpr int kBadCommandLineResId = IDS_BAD_COMMAND_LINE;

    CDravistApp();
    ~CDravistApp();
    CDravistApp(const CDravistApp&) = delete;
    CDravistApp& operator=(const CDravistApp&) = delete;

    // The command line as one text (the program's arguments joined with blanks).
    int Run(const std::string& cmdLine);
    int ExitCode() const { return m_exitCode; }
    CUiHost& Host() { return m_host; }

    // Called once the main window is open and its event loop runs.
    void SetWindowOpenedHandler(std::function<void(CDravistDlg&)> handler) { m_onOpened = std::move(handler); }

private:
    int RunWindowMode(const std::string& cmdLine);
    int RunCommandLineMode(const std::string& cmdLine);
    void ShowAppMessage(int resId);

    CUiHost m_host;
    int m_exitCode = 0;
    std::function<void(CDravistDlg&)> m_onOpened;
};
