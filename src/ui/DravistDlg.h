#pragma once
// The program's main window, "KX Varnok Control": the archive and its device, the search for
// adapters and the found list, the actions list and its upgrade run, the event log with the status
// bar and its "File" and "Data" progress bars. It owns the event log, the locator, the interpreter,
// the found adapters and the actions; the work itself is done by the core.
#include "app/CtrlInfoLog.h"
#include "app/Host.h"
#include "discovery/FoundAdapterList.h"
#include "discovery/Kx16Locator.h"
#include "frontend/ActionList.h"
#include "frontend/ActionRun.h"
#include "links/ConnTimeoutsStore.h"
#include "rv05/NEUpgTools.h"
#include "upgrade/ProcessUpg.h"

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CActionListModel;
class CBaseFoundInfo;
class CCloseSearchDlg;
class CColorListBox;
class CFoundListModel;
class CIpAddressCtrl;
class CProgressBar;
class IMainDialogs;
class IUpgradeSettings;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class QTreeView;

class CDravistDlg : public QDialog, public ILogView
{
    Q_OBJECT
public:
    static constexpr int kLogTickMs = 100;
    static constexpr int kHelpContextGeneral = 29;
    static constexpr int kHelpContextKx12 = 13;
    static constexpr int kHelpContextKx16 = 14;
    static constexpr int kHelpContextRv05 = 15;
    static constexpr const char* kProgramVersion = "1,4,4,0";
    static constexpr uint32_t kBiosViaRouterVersion = (2u << 16) | 38u;  // archive version 2.38
    static constexpr int kExitTcpWindowDeclined = -2;

    // Search types and adapter types (the manifest's numbers).
    enum : int { TypeNone = 0, TypeKx12 = 1, TypeKx16 = 2, TypeRv05 = 3, TypeKx160Kx16 = 4, TypeKx160 = 5 };

    explicit CDravistDlg(QWidget* parent = nullptr);
    ~CDravistDlg() override;

    // The link time-outs store the window edits (the Timeouts dialog, the passive-mode switch of
    // "&Define IP manually") and each run copies at its start; the process's store unless set.
    void SetTimeoutsStore(CConnTimeoutsStore* store) { m_timeoutsStore = store; }
    // The host the window's own message boxes and program starts go through; the process's host
    // unless set (its workers reach the process's host in any case).
    void SetHost(IHost* host) { m_host = host; }
    IHost* Host() const { return m_host ? m_host : theHost; }
    // The archive named on the command line; loaded when the window opens.
    void SetArchivePath(const QString& path) { m_archivePath = path; }
    QString ArchivePath() const { return m_archivePath; }
    // Reads the archive named by the archive path and sets the window up for it. The manifest is
    // read on a worker (its key derivation takes a while); the window is set up when it is in.
    void LoadArchive();
    // True from LoadArchive until the window has taken (or refused) the archive.
    bool IsArchiveLoading() const { return m_archiveLoading; }
    void Browse();
    void ApplyAdapterType();
    void FillDevices();
    void DeviceChanged();

    // The main window's error box ("Dravist: Error") and questions ("Question", Yes/No).
    static QString ErrorText(int code);
    void ShowError(int code);
    bool Ask(int code);
    bool Ask(const QString& text);
    // The IP address control as "%u.%u.%u.%u": 0, or -1 after error 1.
    int GetAddress(std::string& text);

    // Finding adapters.
    void Find();
    void ShowFindMenu();
    void ManualAddressChanged();
    bool IsSearching() const;
    // Ends a running search of any kind (the KX16 locator stops at once).
    void StopSearch();
    // Index into the found list of the first selected row, or -1 after error 2.
    int GetSelectedFound();

    // Actions.
    void AddAction();
    void RemoveSelected();
    void ClearActions();
    void EditActionSettings();
    void EditGlobalSettings();

    // The upgrade run.
    void StartUpgrade();
    // The close and minimise requests are ignored while an upgrade runs.
    bool IsUpgradeRunning() const;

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

    // Tools and menus (resource 134: the pop-ups 'list', 'log', 'tools' and 'find').
    void ShowContextMenu(const QPoint& globalPos);
    void ShowToolsMenu();
    // "telnet", "ping" or "iexplore" for the first selected action (the first when none is).
    void RunTool(const std::string& program);
    // The argument vector RunTool starts for that address; empty when it is not a dotted IPv4
    // address (it never reaches a shell, and no text of it becomes an option).
    static std::vector<std::string> ToolCommand(const std::string& program, const std::string& address);
    // "Run IPC@CHIP Tool": the chip tool in a terminal; error 13 when it is missing or cannot start.
    void RunChipTool();
    void SetChipToolFolder(const std::string& folder) { m_chipToolFolder = folder; }
    std::string ChipToolPath() const;
    void RunRv05Wizard(bool bios);
    // Only one old system needed a larger TcpWindowSize: 0 here (wanted 32768, current 0).
    static int CheckTcpWindowSize(uint32_t& current, uint32_t& wanted);
    // This program never restarts the computer: -1, with a log line saying so.
    int SetTcpWindowSizeAndRestart();
    QMenu* Menu(const char* popup) const;
    // The found list's double-click: the adapter's property sheet; a new search after a change.
    void ShowProperties(int index);
    void ShowAbout();
    void OnHelp();
    int HelpContext() const;

    // Reached from workers through the host.
    void ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo> record, bool replace);
    int GetFoundAdapterNet(const std::string& serial, std::string& netmask, std::string& gateway, int& dhcp);
    int AskSerialNumber(int mode, const std::string& address, std::string& serial, std::string& netmask,
                        std::string& gateway, int& dhcp);
    bool AskPassword(std::string& password);

    // ILogView (user-interface thread)
    void AddListLine(const std::string& text, uint32_t colour) override;
    void ClearList() override;
    void SetStatusText(const std::string& text) override;
    std::string GetStatusText() override;
    void SetDataBar(const std::string& label, int percent) override;
    void SetFileBar(const std::string& label, int percent) override;

    // The dialogs this window opens but does not define (settings, serial number, Login). Set
    // before the window is made; without one the window uses CDravistDialogs.
    static void SetDialogs(std::function<std::unique_ptr<IMainDialogs>()> factory);
    // KX12 archives: 1 when the system's TcpWindowSize must change (old and wanted values out).
    void SetTcpWindowCheck(std::function<int(uint32_t&, uint32_t&)> check) { m_tcpWindowCheck = std::move(check); }
    // How the program ends when the user declines to go on without TcpWindowSize (std::exit).
    void SetExitHandler(std::function<void(int)> handler) { m_exit = std::move(handler); }

    CColorListBox* LogList() const { return m_logList; }
    QStatusBar* StatusBar() const { return m_statusBar; }
    QLabel* StatusPane(int index) const;
    CProgressBar* FileBar() const { return m_fileBar.get(); }
    CProgressBar* DataBar() const { return m_dataBar.get(); }
    QTimer* LogTimer() const { return m_logTimer; }
    QWidget* Body() const { return m_body; }
    CKx16Locator& Locator() { return m_locator; }
    CFoundAdapterList& Found() { return m_found; }
    CActionList& Actions() { return m_actions; }
    CProcessUpg& Interpreter() { return m_upg; }
    IUpgradeSettings& GlobalSettings() { return *m_globalSettings; }
    int AdapterType() const { return m_adapterType; }
    // The archive path's and the version's columns: as wide as their texts when the list has room
    // for every column, else narrower (the path first, each down to kMinShortenedWidth).
    void FitSourceColumn();
    static constexpr int kMinShortenedWidth = 80;
    int SearchType() const { return m_searchType; }
    uint32_t CreatorVersion() const { return m_creatorVersion; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;

private:
    QWidget* MakeArchiveGroup();
    QWidget* MakeConnectionGroup();
    QWidget* MakeFoundGroup();
    QWidget* MakeActionsGroup();
    void SetColumnWidths();
    // The width a column of the actions list asks for: its title and every row.
    int ActionColumnWidth(int column) const;
    bool MakeStatusBar();
    // The fields onto the controls, and back.
    void ShowFields();
    void TakeFields();
    // The manifest file of the loaded archive ("" before one was read).
    std::string ManifestPath() const;
    // Handles the TcpWindowSize question of a KX12 archive: false when loading must stop.
    // The rest of LoadArchive, on the window's thread once the worker read the manifest (rc 0).
    void TakeManifest(int rc);
    // The archive path back to the loaded archive, after error box code (none when 0).
    void RefuseArchive(int code);
    bool CheckKx12TcpWindow();
    void ShowMinVersionError(uint32_t required);
    void EmptyFound();
    void StartKx16Search();
    // The converter library's search from the address control: 0 when its thread runs, -1.
    int StartRv05Search();
    // From the start until timer 3 has seen the search thread end.
    bool IsRv05Searching() const { return m_rv05State != Rv05Idle; }
    // Asks the search thread to end; the wait note shows until timer 3 sees it ended.
    void StopRv05Search();
    // The window goes: the thread that reports into it ends first.
    void EndRv05Search();
    void OnSearchTimer();
    void OnRv05SearchTimer();
    void TakeFoundRows();
    void SetBroadcastAddress();
    // The model word of the manifest for archives of types 1 to 4.
    std::string ManifestModelWord() const;
    // The RV05 system-parameters request in szParams: device entry, password, name.
    static void FillRv05Request(tagUPGPAR& par, const uint8_t* entry, const std::string& password);
    std::vector<int> SelectedActionRows() const;
    // The device chosen in the device list ("" for none).
    std::string SelectedDevice() const;
    void OnUpgradeTimer();
    void OnRunFinished();
    void SetRunLocked(bool locked);
    void MakeMenus();
    void ShowListMenu(const QPoint& globalPos);
    void ShowLogMenu(const QPoint& globalPos);
    void ShowKxProperties(int index);
    void ShowRv05Properties(int index);

    // fields
    QString m_versionText;
    QString m_archivePath;
    int m_udpPort = 0;
    QString m_adapterText;
    QString m_modelText;
    bool m_manualAddress = false;
    CActionList m_actions;
    CFoundAdapterList m_found;
    int m_versionIniFile = -1;
    // The manifest being read: its temporary file (until taken) and the worker reading it. A load
    // asked for meanwhile runs when this one is in, and this one is dropped.
    int m_pendingManifest = -1;
    std::thread m_archiveWorker;
    bool m_archiveLoading = false;
    bool m_archiveReload = false;
    // A manifest that came in during a run waits for its end: a run keeps its found list and locks.
    bool m_manifestHeld = false;
    int m_heldManifestRc = 0;
    uint32_t m_creatorVersion = 0;
    int m_adapterType = TypeNone;
    int m_searchType = TypeNone;
    bool m_allSupported = false;
    QString m_lastFolder;
    QString m_loadedArchive;  // the archive whose manifest the window shows
    CProcessUpg m_upg;
    CKx16Locator m_locator;
    CNEUpgTools m_rv05;
    // Stopping: the thread was asked to end; StopThenStart: a new search starts once it has.
    enum Rv05State { Rv05Idle, Rv05Searching, Rv05Stopping, Rv05StopThenStart } m_rv05State = Rv05Idle;
    QString m_rv05Archive;  // the archive loaded when the RV05 search started
    CActionRun m_run{m_upg, m_actions};
    CConnTimeoutsStore* m_timeoutsStore = theTimeouts;
    IHost* m_host = nullptr;
    std::unique_ptr<IMainDialogs> m_dialogs;
    std::unique_ptr<IUpgradeSettings> m_globalSettings;
    std::function<int(uint32_t&, uint32_t&)> m_tcpWindowCheck;
    std::function<void(int)> m_exit;
    std::string m_chipToolFolder;
    std::unique_ptr<QMenu> m_menu134;  // the pop-ups are its children

    // controls
    std::unique_ptr<CCtrlInfoLog> m_log;
    QTimer* m_logTimer = nullptr;
    QTimer* m_searchTimer = nullptr;
    QTimer* m_upgradeTimer = nullptr;
    QTimer* m_rv05Timer = nullptr;
    QWidget* m_body = nullptr;
    QLineEdit* m_archiveEdit = nullptr;
    QPushButton* m_browse = nullptr;
    QComboBox* m_devices = nullptr;
    QLineEdit* m_adapterEdit = nullptr;
    QLineEdit* m_modelEdit = nullptr;
    QPlainTextEdit* m_versionEdit = nullptr;
    CIpAddressCtrl* m_ipCtrl = nullptr;
    QLabel* m_ipLabel = nullptr;
    QLineEdit* m_portEdit = nullptr;
    QCheckBox* m_manualBox = nullptr;
    QPushButton* m_timeouts = nullptr;
    QGroupBox* m_foundGroup = nullptr;
    QListView* m_foundView = nullptr;
    CFoundListModel* m_foundModel = nullptr;
    QPushButton* m_find = nullptr;
    QLabel* m_foundCount = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_global = nullptr;
    QTreeView* m_actionsView = nullptr;
    CActionListModel* m_actionsModel = nullptr;
    QPushButton* m_upgrade = nullptr;
    QPushButton* m_tools = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_help = nullptr;
    CColorListBox* m_logList = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_panes[3] = {};
    std::unique_ptr<CProgressBar> m_fileBar, m_dataBar;
    CCloseSearchDlg* m_waitNote = nullptr;
    bool m_opened = false;
    std::atomic<bool> m_rowsPending{false};  // a TakeFoundRows is queued
};
