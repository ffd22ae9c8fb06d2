#pragma once
// The four-page wizard that resets an RV05 converter to its factory defaults (mode 0) or loads a
// BIOS file into it (mode 1) through its boot loader on a serial port. The operation starts when
// the third page is left with Next and runs on a worker thread: the pages stay responsive, the
// bar moves, and Cancel breaks the operation off cleanly before the wizard closes.
#include "rv05/RvResetTool.h"

#include <QPixmap>
#include <QString>
#include <QWizard>
#include <functional>
#include <memory>
#include <thread>

class CRvPaswdReset : public QWizard
{
    Q_OBJECT
public:
    CRvPaswdReset(int titleResId, QWidget* parent = nullptr);
    ~CRvPaswdReset() override;

    // Creates and adds the four pages for the mode; 0, or -1 when a page could not be made.
    int Prepare(int mode);

    int Mode() const { return m_mode; }
    int Port() const { return m_port; }
    void SetPort(int port) { m_port = port; }
    const QString& BiosPath() const { return m_biosPath; }
    void SetBiosPath(const QString& path) { m_biosPath = path; }
    int Result() const { return m_result; }
    void SetResult(int result) { m_result = result; }
    CRvResetTool& Tool() { return *m_tool; }

    // Runs op on the worker; done gets its answer on the window's thread. False while one runs.
    bool RunOnWorker(std::function<int()> op, std::function<void(int)> done);
    bool WorkerBusy() const { return m_workerBusy; }
    // Enables the wizard's Back, Next and Finish as a page asks.
    void SetWizardButtons(bool back, bool next, bool finish);

    void reject() override;

    // The wizards' picture (bitmap 188): drawn here, as the program ships no bitmap files.
    static QPixmap HeaderBitmap();

private:
    void ShowHelp();

    int m_mode = 0;
    int m_port = -1;
    QString m_biosPath;
    int m_result = -1;
    std::unique_ptr<CRvResetTool> m_tool;
    std::thread m_worker;
    bool m_workerBusy = false;
    bool m_rejectPending = false;
};
