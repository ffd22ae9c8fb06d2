#pragma once
// The program's main window, "KX Varnok Control". It owns the event log and shows it: the log list
// box, the status bar with its three panes and the "File" and "Data" progress bars, the wait note.
#include "app/CtrlInfoLog.h"

#include <QDialog>
#include <memory>
#include <string>

class CBaseFoundInfo;
class CCloseSearchDlg;
class CColorListBox;
class CProgressBar;
class QLabel;
class QMenu;
class QStatusBar;
class QTimer;

class CDravistDlg : public QDialog, public ILogView
{
    Q_OBJECT
public:
    static constexpr int kLogTickMs = 100;
    static constexpr int kHelpContextGeneral = 29;

    explicit CDravistDlg(QWidget* parent = nullptr);
    ~CDravistDlg() override;

    // The archive named on the command line; loaded when the window opens.
    void SetArchivePath(const QString& path) { m_archivePath = path; }
    QString ArchivePath() const { return m_archivePath; }
    void LoadArchive();

    // The main window's error box ("Dravist: Error") and questions ("Question", Yes/No).
    static QString ErrorText(int code);
    void ShowError(int code);
    bool Ask(int code);
    bool Ask(const QString& text);

    // Event log, window side.
    CCtrlInfoLog* Log() const { return m_log.get(); }
    void OnLogTick();
    void ClearLog();
    // Asks for a file and exports the log list into it.
    void ExportLog();
    // Writes every line of the log list, each preceded by CR LF; 0, or -1 after the error box.
    int ExportLogTo(const QString& path);

    // The wait note exists once the window has created it (for RV05 archives).
    CCloseSearchDlg* CreateWaitNote();
    CCloseSearchDlg* WaitNote() const { return m_waitNote; }
    // False when there is no wait note.
    bool ShowWaitNote(const QString& text);
    void HideWaitNote();

    void ShowContextMenu(const QPoint& globalPos);
    void ShowAbout();
    void OnHelp();

    // Reached from workers through the host.
    void ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo> record, bool replace);
    int GetFoundAdapterNet(const std::string& serial, std::string& netmask, std::string& gateway, int& dhcp);
    int AskSerialNumber(int mode, const std::string& address, std::string& serial, std::string& netmask,
                        std::string& gateway, int& dhcp);
    bool AskPassword(std::string& password);
    // The close and minimise requests are ignored while an upgrade runs.
    bool IsUpgradeRunning() const { return false; }

    // ILogView (user-interface thread)
    void AddListLine(const std::string& text, uint32_t colour) override;
    void ClearList() override;
    void SetStatusText(const std::string& text) override;
    std::string GetStatusText() override;
    void SetDataBar(const std::string& label, int percent) override;
    void SetFileBar(const std::string& label, int percent) override;

    CColorListBox* LogList() const { return m_logList; }
    QStatusBar* StatusBar() const { return m_statusBar; }
    QLabel* StatusPane(int index) const;
    CProgressBar* FileBar() const { return m_fileBar.get(); }
    CProgressBar* DataBar() const { return m_dataBar.get(); }
    QTimer* LogTimer() const { return m_logTimer; }
    QWidget* Body() const { return m_body; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool MakeStatusBar();

    QString m_archivePath;
    std::unique_ptr<CCtrlInfoLog> m_log;
    QTimer* m_logTimer = nullptr;
    QWidget* m_body = nullptr;
    CColorListBox* m_logList = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_panes[3] = {};
    std::unique_ptr<CProgressBar> m_fileBar, m_dataBar;
    CCloseSearchDlg* m_waitNote = nullptr;
    bool m_opened = false;
};
