// The main window's small tools: menu resource 134 and its pop-ups, the programs started for an
// action's adapter (telnet, ping, the browser, the IPC@CHIP tool), the RV05 service wizards and
// the TcpWindowSize setting of KX12 adapters.
#include "DravistDlg.h"

#include "ControlIds.h"
#include "UiHost.h"
#include "app/Host.h"
#include "app/ResStrings.h"
#include "controls/ColorListBox.h"
#include "models/ActionListModel.h"
#include "ui/rv05/Rv05Wizards.h"
#include "upgrade/Tools.h"
#include "upgrade/UpgKx16bios.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <arpa/inet.h>
#include <unistd.h>

namespace {
constexpr int kAboutResId = 101;
constexpr uint32_t kWantedTcpWindowSize = 32768;
// Debian's name for whichever terminal emulator the desktop has chosen.
constexpr const char* kTerminal = "x-terminal-emulator";
// Opens an address in the browser chosen for the desktop.
constexpr const char* kBrowserOpener = "xdg-open";

// The object name is the handle by which SetEnabled finds the entry again, so each id has to be
// unique within its menu. The menu owns the action.
QAction* AddEntry(QMenu* menu, const char* text, const char* id)
{
    QAction* a = menu->addAction(QString::fromLatin1(text));
    a->setObjectName(QLatin1String(id));
    return a;
}

// An id the menu does not have is passed over silently.
void SetEnabled(QMenu* menu, const char* id, bool on)
{
    if (QAction* a = menu->findChild<QAction*>(QLatin1String(id))) a->setEnabled(on);
}

// inet_pton takes just the full form of four decimal fields. Host names, shortened forms and an
// empty string give false, which keeps such text out of the commands ToolCommand builds.
bool IsDottedIpv4(const std::string& address)
{
    in_addr a{};
    return !address.empty() && ::inet_pton(AF_INET, address.c_str(), &a) == 1;
}
}  // namespace

// Builds the menus once. The pop-ups are children of m_menu134, so they live as long as it does
// and Menu can find them by name; this must have run before any menu is shown.
void CDravistDlg::MakeMenus()
{
    m_menu134 = std::make_unique<QMenu>();
    m_menu134->setObjectName(QStringLiteral("134"));

    QMenu* list = m_menu134->addMenu(QStringLiteral("list"));
    list->setObjectName(QLatin1String(dlgid::kMenuList));
    connect(AddEntry(list, "&Clear list", dlgid::kCmdClearList), &QAction::triggered, this, &CDravistDlg::ClearActions);
    connect(AddEntry(list, "&Remove item", dlgid::kCmdRemoveItem), &QAction::triggered, this,
            &CDravistDlg::RemoveSelected);
    list->addSeparator();
    // The strings passed to RunTool are keys that ToolCommand compares, so both places must change
    // together.
    connect(AddEntry(list, "Co&nnect with telnet", dlgid::kCmdTelnet), &QAction::triggered, this,
            [this] { RunTool("telnet"); });
    connect(AddEntry(list, "&Ping", dlgid::kCmdPing), &QAction::triggered, this, [this] { RunTool("ping"); });
    connect(AddEntry(list, "&Web", dlgid::kCmdWeb), &QAction::triggered, this, [this] { RunTool("iexplore"); });
    list->addSeparator();
    connect(AddEntry(list, "Run IPC@CHIP Tool", dlgid::kCmdChipTool), &QAction::triggered, this,
            &CDravistDlg::RunChipTool);
    list->addSeparator();
    connect(AddEntry(list, "Settings ...", dlgid::kCmdSettings), &QAction::triggered, this,
            &CDravistDlg::EditActionSettings);

    QMenu* log = m_menu134->addMenu(QStringLiteral("log"));
    log->setObjectName(QLatin1String(dlgid::kMenuLog));
    connect(AddEntry(log, "Export ...", dlgid::kCmdExportLog), &QAction::triggered, this, &CDravistDlg::ExportLog);
    connect(AddEntry(log, "Clear", dlgid::kCmdClearLog), &QAction::triggered, this, &CDravistDlg::ClearLog);

    QMenu* tools = m_menu134->addMenu(QStringLiteral("tools"));
    tools->setObjectName(QLatin1String(dlgid::kMenuTools));
    connect(AddEntry(tools, "Reset RV05 to defaults ...", dlgid::kCmdRv05Reset), &QAction::triggered, this,
            [this] { RunRv05Wizard(false); });
    connect(AddEntry(tools, "Upgrade RV05 bios ...", dlgid::kCmdRv05Bios), &QAction::triggered, this,
            [this] { RunRv05Wizard(true); });
    tools->addSeparator();
    connect(AddEntry(tools, "Export log to file ...", dlgid::kCmdToolsExportLog), &QAction::triggered, this,
            &CDravistDlg::ExportLog);

    QMenu* find = m_menu134->addMenu(QStringLiteral("find"));
    find->setObjectName(QLatin1String(dlgid::kFindMenu));
    struct FindEntry
    {
        const char* id;
        const char* text;
        int type;
        const char* port;
    };
    // The port is text because it goes into the port field first and is read back from there as a
    // number.
    static const FindEntry kFind[] = {{dlgid::kFindKx16, "KX 16", TypeKx16, "8001"},
                                      {dlgid::kFindKx160, "KX 160/161", TypeKx160Kx16, "8001"},
                                      {dlgid::kFindRv05, "RV 05", TypeRv05, "4900"}};
    for (const FindEntry& e : kFind)
        connect(AddEntry(find, e.text, e.id), &QAction::triggered, this, [this, e] {
            // Only the search type is set. m_adapterType stays as the archive left it, so a search
            // can run with no archive loaded.
            m_searchType = e.type;
            m_portEdit->setText(QLatin1String(e.port));
            m_udpPort = m_portEdit->text().toInt();
            // After the menu has closed, so that the search does not start inside its loop.
            QTimer::singleShot(0, this, &CDravistDlg::Find);
        });
}

// Callers use the result without a null test, so popup must be one of the names given in
// MakeMenus.
QMenu* CDravistDlg::Menu(const char* popup) const
{
    // Made a std::string so that the text is compared and not the pointers. The find pop-up is
    // registered under kFindMenu, hence the translation.
    const char* name = std::string(popup) == dlgid::kMenuFind ? dlgid::kFindMenu : popup;
    return m_menu134->findChild<QMenu*>(QLatin1String(name));
}

// The place of the click decides: the actions list and the log have their own menus, and anywhere
// else in the window brings up the About entry.
void CDravistDlg::ShowContextMenu(const QPoint& globalPos)
{
    if (m_actionsView->rect().contains(m_actionsView->mapFromGlobal(globalPos))) return ShowListMenu(globalPos);
    if (m_logList->rect().contains(m_logList->mapFromGlobal(globalPos))) return ShowLogMenu(globalPos);
    // The desktop keeps the window's system menu to itself; its About entry lives here.
    QMenu menu(this);
    QAction* about = menu.addAction(QString::fromStdString(LoadResString(kAboutResId)), this, &CDravistDlg::ShowAbout);
    about->setObjectName(QStringLiteral("about"));
    menu.exec(globalPos);
}

void CDravistDlg::ShowListMenu(const QPoint& globalPos)
{
    if (IsUpgradeRunning()) return;
    QMenu* menu = Menu(dlgid::kMenuList);
    // The menu object is kept between showings, so the states left from last time are cleared
    // first. The steps below then switch entries off and on, and the later ones win.
    for (QAction* a : menu->actions()) a->setEnabled(true);
    SetEnabled(menu, dlgid::kCmdChipTool, false);
    SetEnabled(menu, dlgid::kCmdSettings, false);

    // indexAt expects viewport coordinates, which differ from the view's own by the header and
    // frame.
    const QModelIndex row = m_actionsView->indexAt(m_actionsView->viewport()->mapFromGlobal(globalPos));
    if (row.isValid()) {
        // Select without Clear adds the clicked row to the selection. With another row already
        // selected there are now two, so Settings stays off below and the tools act on the topmost
        // one.
        m_actionsView->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    } else {
        // A click beside the rows leaves off what needs a row, even if rows elsewhere are
        // selected; clearing stays possible while the list has any.
        for (const char* id : {dlgid::kCmdTelnet, dlgid::kCmdPing, dlgid::kCmdWeb, dlgid::kCmdRemoveItem})
            SetEnabled(menu, id, false);
        if (m_actions.Count() == 0) SetEnabled(menu, dlgid::kCmdClearList, false);
    }
    if (m_adapterType == TypeKx16 || m_adapterType == TypeKx160) SetEnabled(menu, dlgid::kCmdChipTool, true);
    // Counted after the select above, so that the clicked row is included.
    if (SelectedActionRows().size() == 1 && m_adapterType != TypeRv05) SetEnabled(menu, dlgid::kCmdSettings, true);
    // Comes last to override the row's state: for RV05 only ping is left of the three network
    // tools.
    if (m_adapterType == TypeRv05) {
        SetEnabled(menu, dlgid::kCmdTelnet, false);
        SetEnabled(menu, dlgid::kCmdWeb, false);
    }
    menu->exec(globalPos);
}

void CDravistDlg::ShowLogMenu(const QPoint& globalPos)
{
    QMenu* menu = Menu(dlgid::kMenuLog);
    for (QAction* a : menu->actions()) a->setEnabled(true);
    menu->exec(globalPos);
}

void CDravistDlg::ShowToolsMenu()
{
    QMenu* menu = Menu(dlgid::kMenuTools);
    // Both RV05 entries are set at every showing, as the loaded archive may have changed since the
    // last one.
    const bool rv05 = m_adapterType == TypeRv05;
    SetEnabled(menu, dlgid::kCmdRv05Reset, rv05);
    SetEnabled(menu, dlgid::kCmdRv05Bios, rv05);
    SetEnabled(menu, dlgid::kCmdToolsExportLog, true);
    menu->exec(m_tools->mapToGlobal(QPoint(0, m_tools->height())));
}

// Gives the program and its arguments as separate strings, so nothing needs quoting: "ping"
// becomes the terminal, "-e", "ping" and the address. An empty result means that the address is
// not a full IPv4 one or the key is unknown, and the caller must start nothing.
std::vector<std::string> CDravistDlg::ToolCommand(const std::string& program, const std::string& address)
{
    if (!IsDottedIpv4(address)) return {};
    // "iexplore" is just the key for the browser; the desktop's own one is opened.
    if (program == "iexplore") return {kBrowserOpener, "http://" + address + "/"};
    if (program == "telnet" || program == "ping") return {kTerminal, "-e", program, address};
    return {};
}

void CDravistDlg::RunTool(const std::string& program)
{
    if (m_actions.Count() == 0) return;
    const std::vector<int> rows = SelectedActionRows();
    const int row = rows.empty() ? 0 : rows.front();
    const std::string address = m_actions.At(row).par.szAddress;
    const std::vector<std::string> argv = ToolCommand(program, address);
    if (argv.empty()) {
        m_log->AddTextF(kLogError, "'%s' is not an IP address: %s not started", address.c_str(), program.c_str());
        return;
    }
    // Not watched once it runs, as the user runs it on their own; a program that cannot start is
    // said, never left to look as if the entry did nothing.
    if (IHost* host = Host(); host && host->StartProgram(argv)) return;
    const QString text =
        program == "iexplore"
            ? QStringLiteral("The web page of %1 could not open: no web browser opener (%2) on this desktop")
                  .arg(QString::fromStdString(address), QLatin1String(kBrowserOpener))
            : QStringLiteral("%1 %2 could not start: no terminal program (%3) on this desktop")
                  .arg(QString::fromStdString(program), QString::fromStdString(address), QLatin1String(kTerminal));
    m_log->AddLine(text.toStdString(), kLogError);
    CUiHost::Box(Host(), text, QStringLiteral("Dravist: Error"), HB_OK | HB_ICONERROR);
}

// Without a folder in m_chipToolFolder, CUpgKx16bios uses its own default.
std::string CDravistDlg::ChipToolPath() const
{
    CUpgKx16bios bios;
    if (!m_chipToolFolder.empty()) bios.SetToolFolder(m_chipToolFolder);
    return bios.GetToolPath();
}

void CDravistDlg::RunChipTool()
{
    const std::string path = ChipToolPath();
    if (::access(path.c_str(), X_OK) != 0 || !Host() || !Host()->StartProgram({kTerminal, "-e", path}))
        ShowError(13);
}

void CDravistDlg::RunRv05Wizard(bool bios)
{
    // The wizard's launcher logs its start.
    if (bios) RunRv05BiosWizard(this);
    else RunRv05ResetWizard(this);
}

// Fills both values but returns 0, and CheckKx12TcpWindow shows its dialog only for 1.
int CDravistDlg::CheckTcpWindowSize(uint32_t& current, uint32_t& wanted)
{
    wanted = kWantedTcpWindowSize;
    current = 0;
    return 0;
}

// CheckKx12TcpWindow takes 0 to mean that a restart is under way and gives up loading. The -1
// makes it go on to question 3 instead, where the user decides.
int CDravistDlg::SetTcpWindowSizeAndRestart()
{
    m_log->AddLine("TcpWindowSize is a setting of an old system; this program never restarts the computer",
                   kLogError);
    return -1;
}
