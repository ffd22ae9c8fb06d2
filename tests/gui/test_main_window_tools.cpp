// The main window's tools: the pop-ups of menu resource 134 and their states by list and archive,
// the programs started for an action's adapter (as argument vectors, nothing started by the test),
// the IPC@CHIP tool, the RV05 wizard entries and the TcpWindowSize answers of this system.
#include "MainWindowKit.h"

#include "controls/ColorListBox.h"
#include "controls/IpAddressCtrl.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/RvPaswdReset.h"
#include "rv05/RvProperties.h"

#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <map>

using namespace mainwin;
using guitest::WaitUntil;

namespace {

// Records the programs the window would start instead of starting them.
class ToolHost : public TestHost
{
public:
    bool StartProgram(const std::vector<std::string>& argv) override
    {
        started.push_back(argv);
        return real ? CUiHost::StartProgram(argv) : startOk;
    }
    std::vector<std::vector<std::string>> started;
    bool startOk = true;
    bool real = false;  // starts them as the window would
};

using MenuState = std::map<std::string, bool>;  // entry id -> enabled

class MainWindowTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.SetMainWindow(&dlg);
        dlg.Locator().SetPort(9);  // nobody answers there
        dlg.show();
    }
    void TearDown() override { host.SetMainWindow(nullptr); }

    // Shows a pop-up through `open` and answers its entries' states; it is closed unpicked.
    MenuState Capture(const std::function<void()>& open, QStringList* texts = nullptr)
    {
        MenuState state;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                state[a->objectName().toStdString()] = a->isEnabled();
                if (texts) *texts << a->text();
            }
            menu->close();
        });
        open();
        return state;
    }
    QTreeView* Actions() { return C<QTreeView>(&dlg, dlgid::kActionsList); }
    // A point of the actions list: on the first row's text, or below every row.
    QPoint ListPoint(bool onRow)
    {
        QTreeView* v = Actions();
        const QPoint local = onRow ? v->visualRect(v->model()->index(0, 0)).center()
                                   : QPoint(5, v->viewport()->height() - 3);
        return v->viewport()->mapToGlobal(local);
    }
    void LoadKind(const std::string& adapter)
    {
        if (adapter == "rv05")
            Load(dlg, ManifestArchive(services.Dir(), "rv.kxa",
                                      "[Version]\ndravist=1,4,4,0\nadapter=rv05\narchive_name=r.bin\nversion=2.0\n"
                                      "version_ex=\n[Devices]\nALL=S:1\nsup_devices=ALL\n"));
        else
            Load(dlg, ManifestArchive(services.Dir(), adapter + ".kxa", Kx16Manifest(adapter)));
        dlg.StopSearch();
    }
    void AddTypedRows(const std::vector<std::string>& addresses)
    {
        SelectDevice(dlg, 0);
        auto* manual = C<QCheckBox>(&dlg, dlgid::kManualIp);
        if (!manual->isChecked()) manual->click();
        for (const auto& a : addresses) {
            ASSERT_TRUE(C<CIpAddressCtrl>(&dlg, dlgid::kIpAddress)->SetAddress(QString::fromStdString(a)));
            C<QPushButton>(&dlg, dlgid::kAdd)->click();
        }
    }

    Services services;
    ToolHost host;
    CDravistDlg dlg;
};

TEST_F(MainWindowTools, ListMenuStatesByRowsSelectionAndArchive)
{
    using namespace dlgid;
    // Empty list, empty part, KX16 archive: only the IPC@CHIP tool.
    LoadKind("kx16");
    QStringList texts;
    MenuState s = Capture([&] { dlg.ShowContextMenu(ListPoint(false)); }, &texts);
    EXPECT_EQ(texts, QStringList({"&Clear list", "&Remove item", "Co&nnect with telnet", "&Ping", "&Web",
                                  "Run IPC@CHIP Tool", "Settings ..."}));
    EXPECT_EQ(s, (MenuState{{kCmdClearList, false}, {kCmdRemoveItem, false}, {kCmdTelnet, false}, {kCmdPing, false},
                            {kCmdWeb, false}, {kCmdChipTool, true}, {kCmdSettings, false}}));

    // Two rows: a right-click on the first selects it; one selected allows "Settings ...".
    AddTypedRows({"127.0.0.5", "127.0.0.6"});
    ASSERT_EQ(dlg.Actions().Count(), 2) << host.LastText();
    Actions()->clearSelection();
    s = Capture([&] { dlg.ShowContextMenu(ListPoint(true)); });
    EXPECT_EQ(s, (MenuState{{kCmdClearList, true}, {kCmdRemoveItem, true}, {kCmdTelnet, true}, {kCmdPing, true},
                            {kCmdWeb, true}, {kCmdChipTool, true}, {kCmdSettings, true}}));
    EXPECT_EQ(Actions()->selectionModel()->selectedRows().size(), 1);
    // Both selected: "Settings ..." stays off. Below the rows: only clearing the list.
    Actions()->selectAll();
    s = Capture([&] { dlg.ShowContextMenu(ListPoint(true)); });
    EXPECT_FALSE(s[kCmdSettings]);
    s = Capture([&] { dlg.ShowContextMenu(ListPoint(false)); });
    EXPECT_EQ(s, (MenuState{{kCmdClearList, true}, {kCmdRemoveItem, false}, {kCmdTelnet, false}, {kCmdPing, false},
                            {kCmdWeb, false}, {kCmdChipTool, true}, {kCmdSettings, false}}));

    // A KX12 archive keeps the chip tool off.
    LoadKind("kx12");
    s = Capture([&] { dlg.ShowContextMenu(ListPoint(true)); });
    EXPECT_FALSE(s[kCmdChipTool]);
    EXPECT_TRUE(s[kCmdTelnet]);
}

TEST_F(MainWindowTools, Rv05ArchiveNeverOffersTelnetOrWebButPing)
{
    using namespace dlgid;
    LoadKind("kx16");
    AddTypedRows({"127.0.0.5"});
    LoadKind("rv05");
    ASSERT_EQ(dlg.AdapterType(), 3);
    Actions()->selectAll();
    MenuState s = Capture([&] { dlg.ShowContextMenu(ListPoint(true)); });
    EXPECT_FALSE(s[kCmdTelnet]);
    EXPECT_FALSE(s[kCmdWeb]);
    EXPECT_TRUE(s[kCmdPing]);
    EXPECT_FALSE(s[kCmdSettings]);
    EXPECT_FALSE(s[kCmdChipTool]);
    // The tools pop-up: the RV05 entries with an RV05 archive only.
    QStringList texts;
    s = Capture([&] { C<QPushButton>(&dlg, kTools)->click(); }, &texts);
    EXPECT_EQ(texts, QStringList({"Reset RV05 to defaults ...", "Upgrade RV05 bios ...", "Export log to file ..."}));
    EXPECT_EQ(s, (MenuState{{kCmdRv05Reset, true}, {kCmdRv05Bios, true}, {kCmdToolsExportLog, true}}));
    LoadKind("kx16");
    s = Capture([&] { C<QPushButton>(&dlg, kTools)->click(); });
    EXPECT_EQ(s, (MenuState{{kCmdRv05Reset, false}, {kCmdRv05Bios, false}, {kCmdToolsExportLog, true}}));
}

TEST_F(MainWindowTools, LogMenuExportsAndClears)
{
    dlg.Log()->AddLine("first line", kLogPlain);
    ASSERT_TRUE(WaitUntil([&] { return dlg.LogList()->count() == 1; }));
    const QPoint p = dlg.LogList()->mapToGlobal(dlg.LogList()->rect().center());
    QStringList texts;
    MenuState s = Capture([&] { dlg.ShowContextMenu(p); }, &texts);
    EXPECT_EQ(texts, QStringList({"Export ...", "Clear"}));
    EXPECT_EQ(s, (MenuState{{dlgid::kCmdExportLog, true}, {dlgid::kCmdClearLog, true}}));
    dlg.Menu(dlgid::kMenuLog)->findChild<QAction*>(QLatin1String(dlgid::kCmdClearLog))->trigger();
    ASSERT_TRUE(WaitUntil([&] { return dlg.LogList()->count() == 0; }));
}

TEST_F(MainWindowTools, ToolCommandsAreArgumentVectorsOfAnAddressOnly)
{
    struct Case
    {
        const char* program;
        const char* address;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"telnet", "127.0.0.5", {"x-terminal-emulator", "-e", "telnet", "127.0.0.5"}},
        {"ping", "127.0.0.5", {"x-terminal-emulator", "-e", "ping", "127.0.0.5"}},
        {"iexplore", "127.0.0.5", {"xdg-open", "http://127.0.0.5/"}},
        // Nothing that is not a dotted address becomes an argument (no option, no shell text).
        {"ping", "-f 127.0.0.5", {}},
        {"telnet", "127.0.0.5; rm -rf ~", {}},
        {"iexplore", "127.0.0.256", {}},
        {"iexplore", "", {}},
        {"rm", "127.0.0.5", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.address);
        EXPECT_EQ(CDravistDlg::ToolCommand(c.program, c.address), c.argv);
    }
}

TEST_F(MainWindowTools, EntriesStartToolsForTheFirstSelectedRow)
{
    LoadKind("kx16");
    // Without rows nothing starts.
    dlg.RunTool("ping");
    EXPECT_TRUE(host.started.empty());
    AddTypedRows({"127.0.0.5", "127.0.0.6"});
    QMenu* list = dlg.Menu(dlgid::kMenuList);
    auto trigger = [&](const char* id) { list->findChild<QAction*>(QLatin1String(id))->trigger(); };
    trigger(dlgid::kCmdPing);  // none selected: the first row
    Actions()->selectionModel()->select(Actions()->model()->index(1, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    trigger(dlgid::kCmdTelnet);
    trigger(dlgid::kCmdWeb);
    const std::vector<std::vector<std::string>> expected = {
        {"x-terminal-emulator", "-e", "ping", "127.0.0.5"},
        {"x-terminal-emulator", "-e", "telnet", "127.0.0.6"},
        {"xdg-open", "http://127.0.0.6/"}};
    EXPECT_EQ(host.started, expected);

    // The chip tool: started in a terminal from the program's folder, error 13 without it.
    testenv::ScratchDir tools;
    dlg.SetChipToolFolder(tools.Path());
    host.started.clear();
    host.ClearBoxes();
    trigger(dlgid::kCmdChipTool);
    EXPECT_TRUE(host.started.empty());
    EXPECT_EQ(host.LastText(), "Missing or corrupted modul 'chtl.dl_'");
    const std::string tool = tools / "chtl.dl_";
    testenv::WriteFile(tool, "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0755);
    host.ClearBoxes();
    trigger(dlgid::kCmdChipTool);
    ASSERT_EQ(host.started.size(), 1u);
    EXPECT_EQ(host.started[0], (std::vector<std::string>{"x-terminal-emulator", "-e", tool}));
    EXPECT_TRUE(host.Boxes().empty());
    host.startOk = false;  // no terminal emulator on this desktop
    trigger(dlgid::kCmdChipTool);
    EXPECT_EQ(host.LastText(), "Missing or corrupted modul 'chtl.dl_'");

    // A desktop without a terminal program or an opener: each entry says what it could not start.
    const QByteArray path = qgetenv("PATH");
    testenv::ScratchDir bare;
    qputenv("PATH", QByteArray::fromStdString(bare.Path()));
    host.real = true;
    struct Case
    {
        const char* id;
        std::string text;
    } cases[] = {
        {dlgid::kCmdPing, "ping 127.0.0.6 could not start: no terminal program (x-terminal-emulator) on this desktop"},
        {dlgid::kCmdTelnet, "telnet 127.0.0.6 could not start: no terminal program (x-terminal-emulator) on this desktop"},
        {dlgid::kCmdWeb, "The web page of 127.0.0.6 could not open: no web browser opener (xdg-open) on this desktop"},
        {dlgid::kCmdChipTool, "Missing or corrupted modul 'chtl.dl_'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        host.ClearBoxes();
        trigger(c.id);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, c.text);
        EXPECT_EQ(host.Boxes()[0].title, "Dravist: Error");
    }
    qputenv("PATH", path);
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 0; i < dlg.LogList()->count(); ++i)
            if (dlg.LogList()->LineText(i).toStdString() == cases[0].text) return true;
        return false;
    })) << "the failure is in the log too";
}

TEST_F(MainWindowTools, Rv05WizardEntriesLogTheirStartAndTcpWindowSizeNeverRestarts)
{
    LoadKind("rv05");
    QMenu* tools = dlg.Menu(dlgid::kMenuTools);
    // Each entry opens its wizard modally; it is closed as soon as it shows.
    int wizards = 0, pictures = 0;
    for (const char* id : {dlgid::kCmdRv05Reset, dlgid::kCmdRv05Bios}) {
        mainwin::OnShown<CRvPaswdReset>([&wizards, &pictures](CRvPaswdReset* w) {
            ++wizards;
            // The header picture is on the screen, not only set.
            for (QLabel* l : w->findChildren<QLabel*>())
                if (l->isVisible() && !l->pixmap().isNull() && l->pixmap().size() == CRvPaswdReset::HeaderBitmap().size())
                    ++pictures;
            w->reject();
        });
        tools->findChild<QAction*>(QLatin1String(id))->trigger();
    }
    EXPECT_EQ(wizards, 2);
    EXPECT_GE(pictures, 2);
    auto count = [&](const QString& line) {
        int n = 0;
        for (int i = 0; i < dlg.LogList()->count(); ++i) n += dlg.LogList()->LineText(i) == line;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return count(QStringLiteral("RV05: Bios upgrade wizard started")) > 0; }));
    // Once each: a second line would come with the same tick.
    dlg.OnLogTick();
    EXPECT_EQ(count(QStringLiteral("RV05: Bios upgrade wizard started")), 1);
    EXPECT_EQ(count(QStringLiteral("RV05: Reset to defaults wizard started")), 1);

    uint32_t current = 1, wanted = 0;
    EXPECT_EQ(CDravistDlg::CheckTcpWindowSize(current, wanted), 0);
    EXPECT_EQ(wanted, 32768u);
    EXPECT_EQ(dlg.SetTcpWindowSizeAndRestart(), -1);
}

TEST_F(MainWindowTools, DoubleClickOnAConverterOpensTheRv05Sheet)
{
    LoadKind("rv05");
    auto rv = std::make_unique<CRv05FoundInfo>();
    rv->SetIp("127.0.0.81");
    rv->SetSerial("R81");
    dlg.ReportFoundAdapter(std::move(rv), false);
    auto* found = C<QListView>(&dlg, dlgid::kFoundList);
    ASSERT_TRUE(WaitUntil([&] { return found->model()->rowCount() == 1; }));
    // The archive's search, asked to stop, ends on its thread: the sheet waits until it has.
    ASSERT_TRUE(dlg.IsSearching());
    emit found->doubleClicked(found->model()->index(0, 0));
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<CRvProperties*>(w), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsSearching(); }, 30000));
    ASSERT_EQ(found->model()->rowCount(), 1);
    // Nothing answers at that address: whatever the sheet shows on the way (a box, the sheet) is
    // closed as it comes, until the sheet itself has been shown.
    bool sheetShown = false;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QDialog*>(w);
            if (!d || d == &dlg || !d->isVisible()) continue;
            if (qobject_cast<CRvProperties*>(d)) sheetShown = true;
            d->reject();
        }
    });
    closer.start();
    emit found->doubleClicked(found->model()->index(0, 0));
    ASSERT_TRUE(WaitUntil([&] { return sheetShown; }));
    closer.stop();
}

}  // namespace
