#pragma once
// The window layer's host: message boxes, the wait note and the main window's found list, reached
// from any thread. Calls from a worker are carried out on the user-interface thread; a message box
// blocks the worker until the user answers it.
// With DRAVIST_NONINTERACTIVE set (scripts, tests), boxes are printed to standard error and answered
// at once: OK, Cancel, or No to a Yes/No question.
#include "app/Host.h"

#include <QObject>
#include <QPointer>

class CDravistDlg;
class QWidget;

class CUiHost : public QObject, public IHost
{
    Q_OBJECT
public:
    CUiHost();
    ~CUiHost() override;
    CUiHost(const CUiHost&) = delete;
    CUiHost& operator=(const CUiHost&) = delete;

    // Makes this object the process's host (until it is destroyed).
    void Install();
    void SetMainWindow(CDravistDlg* dlg);
    CDravistDlg* MainWindow() const;

    int MessageBox(const std::string& text, const std::string& title, unsigned type) override;
    void ShowWaitNote(const std::string& text) override;
    void HideWaitNote() override;
    void ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo>&& record, bool replace) override;
    int GetFoundAdapterNet(const std::string& serial, std::string& netmask, std::string& gateway, int& dhcp) override;
    int AskSerialNumber(int mode, const std::string& address, std::string& serial, std::string& netmask,
                        std::string& gateway, int& dhcp) override;
    bool AskPassword(std::string& password) override;
    bool StartProgram(const std::vector<std::string>& argv) override;
    // On the user-interface thread: pending events for a short while (a few ms per event asked for).
    void PumpEvents(int maxEvents) override;

    static bool NonInteractive();
    // A message box on the user-interface thread, over the active window (no host needed).
    static int ShowBox(const QString& text, const QString& title, unsigned type, QWidget* parent = nullptr);
    // Through the process's host when there is one, else ShowBox; for the window layer's own boxes.
    static int Box(const QString& text, const QString& title, unsigned type);
    // Through `host` when there is one, else ShowBox; for a window handed its host.
    static int Box(IHost* host, const QString& text, const QString& title, unsigned type);

private:
    bool OnUiThread() const;
    // Runs `fn` on the user-interface thread and waits for it.
    template <typename Fn> void RunOnUi(Fn&& fn);

    QPointer<CDravistDlg> m_main;
    bool m_waitCursor = false;
};
