// The main window's archive side and actions list without adapters: manifests of every kind and
// the window they set up, the refusals of bad input (the window as it was), the actions list's
// rules (duplicates, the device, the version question, removing rows, RV05 and KX12 rows).
#include "MainWindowKit.h"
#include "PasswdDlg.h"

#include "DravistApp.h"
#include "MainDialogs.h"
#include "controls/IpAddressCtrl.h"
#include "discovery/Kx16FoundInfo.h"
#include "discovery/Rv05FoundInfo.h"
#include "frontend/UpgradeSettings.h"

#include <QItemSelectionModel>
#include <QtTest/QTest>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>
#include <sys/stat.h>

using namespace mainwin;
using guitest::WaitUntil;

namespace {

// Exercises the main window from the archive to the actions list, with manifests and found records
// made by hand. Loading an archive sets the adapter type and, except for KX12, starts a search;
// the device chosen settles the version, and Add joins both with a found record or a typed address
// into a tagUPGPAR. The fixture's members are destroyed in reverse order, so the window goes
// before the host and the services it uses. Later tests run the whole application, replace the
// window's dialogs, and check the bytes of a request and a search that outlasts its archive.
class MainWindowArchive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.SetMainWindow(&dlg);
        // No simulated adapters here: the searches these archives start reach nobody.
        dlg.Locator().SetPort(9);
        dlg.show();
    }
    std::string Archive(const std::string& name, const std::string& ini)
    {
        return ManifestArchive(services.Dir(), name, ini);
    }
    // Makes a record as a search would deliver it. ReportFoundAdapter takes it over, hence the
    // unique_ptr; tests that do not care about the RTOS version get 1.10.
    std::unique_ptr<CKx16FoundInfo> Kx16(const char* ip, const char* serial, const char* rtos = "1.10")
    {
        auto r = std::make_unique<CKx16FoundInfo>();
        r->SetIp(ip);
        r->SetSerial(serial);
        r->SetRtosVersion(rtos);
        return r;
    }

    Services services;
    TestHost host;
    CDravistDlg dlg;
};

// One manifest and the state the window must show once it is loaded. deviceListEnabled is false
// where the manifest supports ALL, since there is nothing to choose then; searching says whether
// the load by itself starts a search.
struct ManifestCase
{
    const char* name;
    std::string ini;
    int adapterType, searchType;
    const char* adapter;
    QStringList devices;
    bool deviceListEnabled;
    const char* firstColumn;
    bool searching;
};

TEST_F(MainWindowArchive, ManifestsSetTheWindowUpByType)
{
    const std::string kx12 = "[Version]\ndravist=1,4,4,0\nadapter=kx12\narchive_name=k.bin\nversion=1.00\n"
                             "version_ex=\n[Devices]\nALL=S:1\nsup_devices=ALL\n";
    const ManifestCase cases[] = {
        {"kx16 two devices", Kx16Manifest("kx16"), 2, 2, "KX16", {"UPS1", "UPS2"}, true, "Device/Version", true},
        {"kx160 that serves kx16 too", Kx16Manifest("kx160_kx16"), 2, 4, "KX160", {"UPS1", "UPS2"}, true,
         "Device/Version", true},
        {"device list ALL", Kx16Manifest("kx16", "1,4,0,0", "2.40", "ALL", "ALL=S:1\n"), 2, 2, "KX16",
         {"All supp."}, false, "Device/Version", true},
        {"kx12", kx12, 1, 1, "KX12", {"All supp."}, false, "IP", false},
        {"requires exactly this program", Kx16Manifest("kx16", "1,4,4,0"), 2, 2, "KX16", {"UPS1", "UPS2"}, true,
         "Device/Version", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(dlg, Archive(std::string(c.name) + ".kxa", c.ini));
        EXPECT_TRUE(host.Boxes().empty()) << host.LastText();
        host.ClearBoxes();
        EXPECT_EQ(dlg.AdapterType(), c.adapterType);
        EXPECT_EQ(dlg.SearchType(), c.searchType);
        EXPECT_EQ(Text(dlg, dlgid::kAdapter), QLatin1String(c.adapter));
        EXPECT_EQ(Devices(dlg), c.devices);
        EXPECT_EQ(C<QComboBox>(&dlg, dlgid::kDevice)->isEnabled(), c.deviceListEnabled);
        auto* actions = C<QTreeView>(&dlg, dlgid::kActionsList);
        EXPECT_EQ(actions->model()->headerData(0, Qt::Horizontal).toString(), QLatin1String(c.firstColumn));
        EXPECT_EQ(dlg.Locator().IsSearching(), c.searching);
        EXPECT_EQ(Text(dlg, dlgid::kFind), c.searching ? QStringLiteral("St&op") : QStringLiteral("&Find"));
        const bool kx12 = c.adapterType == 1;
        EXPECT_EQ(Text(dlg, dlgid::kUdpPort), kx12 ? QStringLiteral("30000") : QStringLiteral("8001"));
        EXPECT_EQ(C<CIpAddressCtrl>(&dlg, dlgid::kIpAddress)->isEnabled(), kx12);
        EXPECT_EQ(C<QCheckBox>(&dlg, dlgid::kManualIp)->isChecked(), kx12);
        EXPECT_EQ(Text(dlg, dlgid::kIpLabel), kx12 ? QStringLiteral("&IP Address") : QStringLiteral("&IP Broadcast"));
        EXPECT_EQ(dlg.HelpContext(), kx12 ? 13 : 14);
        if (!c.deviceListEnabled) EXPECT_NE(Text(dlg, dlgid::kVersion).indexOf(QStringLiteral("(")), -1);
        else EXPECT_EQ(Text(dlg, dlgid::kVersion), QStringLiteral("-- According to selected device --"));
        dlg.StopSearch();
    }
}

TEST_F(MainWindowArchive, BadArchivesAreRefusedAndTheWindowStaysAsItWas)
{
    const std::string good = Archive("good.kxa", Kx16Manifest("kx16"));
    Load(dlg, good);
    ASSERT_EQ(dlg.AdapterType(), 2);
    SelectDevice(dlg, 1);
    // Taken with the second device selected but compared in later rounds after the first was
    // chosen. That works because both devices of this manifest show the same version text.
    const QString version = Text(dlg, dlgid::kVersion);
    testenv::WriteFile(services.Dir() / "plain.txt", "no archive at all");
    struct Case
    {
        const char* name;
        std::string archive;
        std::string box;
    };
    // The damaged manifest is given an explicit length because it holds a zero byte; made from the
    // bare literal, the string would end after six bytes. The version 1,4,4,1 is one step above
    // 1,4,4,0, which loads without a box in the test before, so the two rows mark both sides of
    // the limit.
    const Case cases[] = {
        {"no archive", services.Dir() / "plain.txt", "Bad format of input archive"},
        {"missing file", services.Dir() / "none.kxa", "Bad format of input archive"},
        {"manifest of type 0", Archive("t0.kxa", Kx16Manifest("toaster")), "Bad format of input archive"},
        {"damaged manifest", Archive("dmg.kxa", std::string("\x01\xff[Ver\0sion\nadapt", 16)),
         "Bad format of input archive"},
        {"newer program required", Archive("new.kxa", Kx16Manifest("kx16", "1,4,4,1")),
         "Minimal required version of Dravist for this upgrade is 1.4.4.1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.ClearBoxes();
        dlg.StopSearch();
        Load(dlg, c.archive);
        // Exactly one box is demanded before the first is read: with none the index would be out
        // of range, and a second would mean that the refusal was reported twice.
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, c.box);
        EXPECT_EQ(host.Boxes()[0].title, "Dravist: Error");
        EXPECT_EQ(host.Boxes()[0].type, unsigned(HB_OK | HB_ICONERROR));
        // Nothing half-changed: the previous archive, its devices and version still there.
        EXPECT_EQ(Text(dlg, dlgid::kArchivePath).toStdString(), good);
        EXPECT_EQ(dlg.AdapterType(), 2);
        EXPECT_EQ(Devices(dlg), QStringList({"UPS1", "UPS2"}));
        EXPECT_EQ(Text(dlg, dlgid::kVersion), version);
        // And still usable: the device can be chosen again.
        SelectDevice(dlg, 0);
        EXPECT_EQ(Text(dlg, dlgid::kVersion), QStringLiteral("2.40 (Build 7 )"));
    }
}

// The manifest is read on a worker: the window's thread is back at once, and an archive chosen
// while another is read is the one the window ends with, without a box for the first.
TEST_F(MainWindowArchive, ArchiveLoadsOffTheWindowThreadAndTheLastChoiceWins)
{
    const std::string first = Archive("first.kxa", Kx16Manifest("kx16"));
    // The versions differ, 2.40 in the first archive and 2.37 in the second, so the version text
    // at the end tells whose manifest the window took.
    const std::string second = Archive("second.kxa", Kx16Manifest("kx16", "1,4,0,0", "2.37"));
    dlg.SetArchivePath(QString::fromStdString(first));
    dlg.LoadArchive();
    EXPECT_TRUE(dlg.IsArchiveLoading());
    // No event has been processed since LoadArchive, so the window still has the type 0 it started
    // with.
    EXPECT_EQ(dlg.AdapterType(), 0);
    dlg.SetArchivePath(QString::fromStdString(second));
    dlg.LoadArchive();
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsArchiveLoading(); }));
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_EQ(dlg.AdapterType(), 2);
    EXPECT_EQ(Text(dlg, dlgid::kArchivePath).toStdString(), second);
    SelectDevice(dlg, 0);
    EXPECT_EQ(Text(dlg, dlgid::kVersion).left(4), QStringLiteral("2.37"));
    dlg.StopSearch();
}

TEST_F(MainWindowArchive, DeviceTheManifestLacksEmptiesTheArchiveSide)
{
    // UPS9 is offered in the device list but has no line of its own among the devices. The load
    // therefore succeeds, and the error comes only when index 1 is selected.
    Load(dlg, Archive("lack.kxa", Kx16Manifest("kx16", "1,4,0,0", "2.40", "UPS1,UPS9,", "UPS1=S:1\n")));
    SelectDevice(dlg, 1);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].title, "Dravist: Error");
    EXPECT_EQ(Text(dlg, dlgid::kArchivePath), QString());
    EXPECT_EQ(Text(dlg, dlgid::kAdapter), QStringLiteral("UNK"));
    EXPECT_TRUE(Devices(dlg).isEmpty());
    // Adding now asks for an archive first.
    host.ClearBoxes();
    C<QPushButton>(&dlg, dlgid::kAdd)->click();
    EXPECT_EQ(host.LastText(), "Input path must be set!");
}

TEST_F(MainWindowArchive, EnterInThePathEditMovesOnAndEscapeIsSwallowed)
{
    auto* path = C<QLineEdit>(&dlg, dlgid::kArchivePath);
    // Qt gives the keyboard focus only within the active window, so the window is made active
    // before the edit asks for it.
    QApplication::setActiveWindow(&dlg);
    path->setFocus();
    QTest::keyClick(path, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.focusWidget(), path);
    // A QDialog rejects itself on Escape unless the key is handled, so a window still visible
    // afterwards shows that it was swallowed.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(MainWindowArchive, FoundAdaptersOneRowPerSerialNewestOnTop)
{
    Load(dlg, Archive("f.kxa", Kx16Manifest("kx16")));
    dlg.StopSearch();
    dlg.ReportFoundAdapter(Kx16("127.0.0.21", "AAA"), false);
    dlg.ReportFoundAdapter(Kx16("127.0.0.22", "BBB"), false);
    auto* v = C<QListView>(&dlg, dlgid::kFoundList);
    // The rows of a burst of reports come in one go, from the window's event loop.
    ASSERT_TRUE(WaitUntil([&] { return v->model()->rowCount() == 2; }));
    dlg.ReportFoundAdapter(Kx16("127.0.0.99", "AAA"), false);  // dropped
    dlg.ReportFoundAdapter(Kx16("127.0.0.23", "BBB"), true);   // replaces, the row keeps its text
    QCoreApplication::processEvents();
    ASSERT_EQ(v->model()->rowCount(), 2);
    EXPECT_EQ(v->model()->index(0, 0).data().toString(), QStringLiteral("127.0.0.22 - BBB"));
    EXPECT_EQ(v->model()->index(1, 0).data().toString(), QStringLiteral("127.0.0.21 - AAA"));
    EXPECT_EQ(v->model()->index(1, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("127.0.0.21 - AAA"));
    EXPECT_EQ(Text(dlg, dlgid::kFoundCount), QStringLiteral("2"));
    std::string mask, gw;
    int dhcp = 0;
    EXPECT_EQ(dlg.GetFoundAdapterNet("BBB", mask, gw, dhcp), 1);
    EXPECT_EQ(dlg.GetFoundAdapterNet("CCC", mask, gw, dhcp), 0);
    // A record from another thread gets its row on the window's thread.
    std::thread([this] { dlg.ReportFoundAdapter(Kx16("127.0.0.24", "CCC"), false); }).join();
    ASSERT_TRUE(WaitUntil([&] { return v->model()->rowCount() == 3; }));
    EXPECT_EQ(v->model()->index(0, 0).data().toString(), QStringLiteral("127.0.0.24 - CCC"));
    EXPECT_EQ(Text(dlg, dlgid::kFoundCount), QStringLiteral("3"));
    // Selecting the row adds the adapter with its own address, not the broadcast.
    SelectDevice(dlg, 0);
    SelectFound(dlg, 1);
    C<QPushButton>(&dlg, dlgid::kAdd)->click();
    ASSERT_EQ(dlg.Actions().Count(), 1) << host.LastText();
    EXPECT_STREQ(dlg.Actions().At(0).par.szAddress, "127.0.0.23");
    EXPECT_EQ(Cell(dlg, 0, 0), QStringLiteral("127.0.0.23 (BBB)"));
}

TEST_F(MainWindowArchive, AddActionRefusalsAndQuestions)
{
    // The version matters further down: with 2.37 the archive counts as too old to upgrade the
    // BIOS of an adapter reached by a typed address.
    Load(dlg, Archive("a.kxa", Kx16Manifest("kx16", "1,4,0,0", "2.37")));
    dlg.StopSearch();
    dlg.ReportFoundAdapter(Kx16("127.0.0.31", "S31"), false);
    ASSERT_TRUE(WaitUntil([&] { return C<QListView>(&dlg, dlgid::kFoundList)->model()->rowCount() == 1; }));
    // Presses Add and answers the text of the last box. The boxes are cleared first, so an empty
    // text means that this press raised none.
    auto add = [&] {
        host.ClearBoxes();
        C<QPushButton>(&dlg, dlgid::kAdd)->click();
        return host.LastText();
    };
    // No found adapter selected.
    EXPECT_EQ(add(), "You must select some items in the list box 'Found adapters'");
    // No device chosen.
    SelectFound(dlg, 0);
    EXPECT_EQ(add(), "You must select device from list of devices");
    EXPECT_EQ(dlg.Actions().Count(), 0);
    SelectDevice(dlg, 0);
    EXPECT_EQ(add(), "");
    ASSERT_EQ(dlg.Actions().Count(), 1);
    EXPECT_STREQ(dlg.Actions().At(0).par.szParams, "BIOS");
    // The same adapter again: the question, "No" adds nothing.
    host.answer = HB_IDNO;
    EXPECT_EQ(add(), "Adapter with IP 127.0.0.31 already exists int the list. Add anyway?");
    EXPECT_EQ(dlg.Actions().Count(), 1);

    // By hand: an incomplete address, then an archive too old for a BIOS via a router.
    C<QCheckBox>(&dlg, dlgid::kManualIp)->click();
    auto* ip = C<CIpAddressCtrl>(&dlg, dlgid::kIpAddress);
    ip->ClearAddress();
    ip->Field(0)->setText(QStringLiteral("127"));
    EXPECT_EQ(add(), "Bad IP address format");
    ASSERT_TRUE(ip->SetAddress(QStringLiteral("127.0.0.40")));
    // No gives up the whole action instead of adding it without the BIOS, and it leaves the global
    // settings as they were.
    host.answer = HB_IDNO;
    EXPECT_EQ(add(), "This version of archive doesn't support upgrade of BIOS via router.\nIs correct to disable it?");
    EXPECT_EQ(dlg.Actions().Count(), 1);
    EXPECT_TRUE(dlg.GlobalSettings().GetUpgradeBios());
    // Yes adds the action with NOBIOS and also changes the global settings: upgrade and allowed
    // are both false afterwards, so the answer reaches beyond this one row.
    host.answer = HB_IDYES;
    add();
    ASSERT_EQ(dlg.Actions().Count(), 2);
    EXPECT_STREQ(dlg.Actions().At(1).par.szParams, "NOBIOS");
    EXPECT_STREQ(dlg.Actions().At(1).par.szSerial, "");
    EXPECT_EQ(Cell(dlg, 1, 0), QStringLiteral("127.0.0.40"));
    EXPECT_FALSE(dlg.GlobalSettings().GetUpgradeBios());
    EXPECT_FALSE(dlg.GlobalSettings().GetBiosAllowed());
}

TEST_F(MainWindowArchive, RemovingRowsOneAndThreeOfFiveKeepsTheOthersInOrder)
{
    Load(dlg, Archive("r.kxa", Kx16Manifest("kx16")));
    dlg.StopSearch();
    SelectDevice(dlg, 0);
    C<QCheckBox>(&dlg, dlgid::kManualIp)->click();
    auto* ip = C<CIpAddressCtrl>(&dlg, dlgid::kIpAddress);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(ip->SetAddress(QStringLiteral("127.0.0.%1").arg(50 + i)));
        C<QPushButton>(&dlg, dlgid::kAdd)->click();
    }
    ASSERT_EQ(dlg.Actions().Count(), 5) << host.LastText();
    auto* v = C<QTreeView>(&dlg, dlgid::kActionsList);
    v->selectionModel()->select(v->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    v->selectionModel()->select(v->model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    dlg.RemoveSelected();
    ASSERT_EQ(dlg.Actions().Count(), 3);
    const char* kept[] = {"127.0.0.50", "127.0.0.52", "127.0.0.54"};
    // Row i of the view has to belong to action i, because rows are selected in the view but the
    // records are kept in the actions, so both are compared under one index.
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(dlg.Actions().At(i).par.szAddress, kept[i]);
        EXPECT_EQ(Cell(dlg, i, 0), QLatin1String(kept[i]));
    }
    dlg.ClearActions();
    EXPECT_EQ(v->model()->rowCount(), 0);
    // An empty list does not start a run.
    host.ClearBoxes();
    C<QPushButton>(&dlg, dlgid::kUpgrade)->click();
    EXPECT_EQ(host.LastText(), "No actions are specified");
    EXPECT_FALSE(dlg.IsUpgradeRunning());
}

TEST_F(MainWindowArchive, Kx12RowAndRv05LoginCancelled)
{
    Load(dlg, Archive("k12.kxa", "[Version]\ndravist=1,4,4,0\nadapter=kx12\narchive_name=k.bin\nversion=1.00\n"
                                 "version_ex=Old\n[Devices]\nALL=S:1\nsup_devices=ALL\n"));
    ASSERT_EQ(dlg.AdapterType(), 1);
    ASSERT_TRUE(C<CIpAddressCtrl>(&dlg, dlgid::kIpAddress)->SetAddress(QStringLiteral("127.0.0.60")));
    C<QPushButton>(&dlg, dlgid::kAdd)->click();
    ASSERT_EQ(dlg.Actions().Count(), 1) << host.LastText();
    const tagUPGPAR& k = dlg.Actions().At(0).par;
    EXPECT_STREQ(k.szDevice, "ALL");
    // A KX12 action carries three blanks for its serial, unlike a KX16 typed by hand, whose serial
    // is empty.
    EXPECT_STREQ(k.szSerial, "   ");
    // The letter comes from the device line ALL=S:1, the part before the colon.
    EXPECT_STREQ(k.szModel, "S");
    EXPECT_STREQ(k.szParams, "DISC:C");
    EXPECT_EQ(k.nPort, 30000u);
    EXPECT_EQ(k.nType, 1);
    EXPECT_EQ(Cell(dlg, 0, 0), QStringLiteral("127.0.0.60"));
    // The text of version_ex goes into the brackets with a blank after it, so "Old" becomes "(Old
    // )".
    EXPECT_EQ(Cell(dlg, 0, 3), QStringLiteral("1.00 (Old )"));

    Load(dlg, Archive("rv.kxa", "[Version]\ndravist=1,4,4,0\nadapter=rv05\narchive_name=r.bin\nversion=2.0\n"
                                "version_ex=\n[Devices]\nALL=S:1\nsup_devices=ALL\n"));
    ASSERT_EQ(dlg.AdapterType(), 3);
    EXPECT_FALSE(C<QPushButton>(&dlg, dlgid::kGlobalSettings)->isEnabled());
    EXPECT_NE(dlg.WaitNote(), nullptr);
    auto rv = std::make_unique<CRv05FoundInfo>();
    rv->SetIp("127.0.0.61");
    rv->SetSerial("R61");
    dlg.ReportFoundAdapter(std::move(rv), false);
    ASSERT_TRUE(WaitUntil([&] { return C<QListView>(&dlg, dlgid::kFoundList)->model()->rowCount() == 1; }));
    SelectFound(dlg, 0);
    host.ClearBoxes();
    bool asked = false;
    // Set before the click, because Add comes back only once the login is closed. The flag tells a
    // cancelled login from one that was never shown.
    OnShown<CPasswdDlg>([&](CPasswdDlg* login) {
        asked = true;
        C<QPushButton>(login, CPasswdDlg::kCancelId)->click();
    });
    C<QPushButton>(&dlg, dlgid::kAdd)->click();
    EXPECT_TRUE(asked);
    EXPECT_EQ(host.LastText(), "Password is necessary. Upgrade of firmware is password protected");
    // The one action left is the KX12 row from above: loading another archive keeps the list, and
    // the cancelled login added nothing to it.
    EXPECT_EQ(dlg.Actions().Count(), 1);
}

TEST_F(MainWindowArchive, DecliningWithoutTcpWindowSizeEndsWithMinus2AndNoTemporaryFiles)
{
    const std::string kx12 = Archive("k12.kxa", "[Version]\ndravist=1,4,4,0\nadapter=kx12\narchive_name=k.bin\n"
                                                "version=1.00\n[Devices]\nALL=S:1\nsup_devices=ALL\n");
    // Takes the place of the system's own check. Its result of 1, with a current size of 65535
    // against a wanted 32768, makes the KX12 load bring up the TcpWindowSize dialog.
    dlg.SetTcpWindowCheck([](uint32_t& current, uint32_t& wanted) {
        current = 65535;
        wanted = 32768;
        return 1;
    });
    int exitCode = 0;
    // Only notes the code, so the test goes on after the window has asked to end and can look at
    // the temporary file.
    dlg.SetExitHandler([&](int code) { exitCode = code; });
    // Registered with theTmpFiles before the load, so that the way out has something to delete.
    const int file = theTmpFiles->CreateTmpFile("zz");
    const std::string path = theTmpFiles->GetName(file);
    ASSERT_TRUE(testenv::WriteFile(path, "left behind?"));
    // The TcpWindowSize dialog is cancelled, then "No" to going on anyway.
    QTimer closer;
    // The modal dialog runs an event loop of its own inside Load, so it has to be closed by
    // something that loop delivers. The timer repeats because the moment of opening is not known,
    // and a tick without a modal dialog does nothing.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) w->reject();
    });
    closer.start(10);
    host.answer = HB_IDNO;
    Load(dlg, kx12);
    closer.stop();
    EXPECT_EQ(host.LastText(), "Set TcpWindowSize failed. Proper communication is not guaranteed. Continue anyway?");
    EXPECT_EQ(exitCode, -2);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(MainWindowCommandLine, QuotedArchiveOpensLoadedWithASearch)
{
    testenv::ScratchDir dir;
    // Only the owner may enter this folder, as is expected of a runtime directory.
    ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
    testenv::ConfigScope config;
    // Written before the application starts, so that the search begun by the archive goes to the
    // loopback network's broadcast address.
    ini::Write(config.Path(), "Dravist", "SearchBroadcast", "127.255.255.255");
    const std::string archive = ManifestArchive(dir, "with blank.kxa", Kx16Manifest("kx16"));
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    // Copied, because the pointer from getenv need not stay valid once setenv changes the
    // variable. The pointer itself is used later only to tell an unset variable from an empty one.
    const std::string saved = oldRuntime ? oldRuntime : "";
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    int type = -1;
    bool searching = false;
    QString path;
    {
        CDravistApp app;
        app.SetWindowOpenedHandler([&](CDravistDlg& dlg) {
            dlg.Locator().SetPort(9);
            auto* poll = new QTimer(&dlg);
            // The archive is read on a worker, so the window may open before its type is known;
            // each tick returns until the type is no longer 0. The values are copied out here
            // because the window is closed at the end of the same tick, which lets Run return. As
            // a child of the window, the timer goes with it.
            QObject::connect(poll, &QTimer::timeout, &dlg, [&] {
                if (dlg.AdapterType() == 0) return;
                type = dlg.AdapterType();
                searching = dlg.Locator().IsSearching();
                path = Text(dlg, dlgid::kArchivePath);
                dlg.StopSearch();
                guitest::Control<QPushButton>(&dlg, dlgid::kClose)->click();
            });
            poll->start(10);
        });
        // The quotes keep the blank in the file name from splitting the path.
        EXPECT_EQ(app.Run("\"" + archive + "\""), 0);
    }
    if (oldRuntime) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(type, 2);
    EXPECT_TRUE(searching);
    EXPECT_EQ(path.toStdString(), archive);
}

}  // namespace

namespace {

// Settings that record what the window asks of them and answer OK.
struct RecordedSettings : IUpgradeSettings
{
    // Keeps a reference, so the list has to outlive the settings; RecordedDialogs passes its
    // static lists, which do.
    explicit RecordedSettings(std::vector<std::string>& calls) : calls(calls) {}
    void SetTitle(const std::string& t) override { calls.push_back("title " + t); }
    void SetAdapterKind(int k) override { calls.push_back("kind " + std::to_string(k)); }
    void AddSaveSource(const std::string& a) override { calls.push_back("source " + a); }
    void SetBiosOptions(bool u, bool a) override
    {
        upgrade = u;
        allowed = a;
        // Upgrade comes first and allowed second, so "bios 10" would mean switched on but not
        // allowed.
        calls.push_back(std::string("bios ") + (u ? "1" : "0") + (a ? "1" : "0"));
    }
    bool GetUpgradeBios() const override { return upgrade; }
    bool GetBiosAllowed() const override { return allowed; }
    void ParseParameters(const std::string& t) override { calls.push_back("parse " + t); }
    std::string BuildParameters() const override { return upgrade ? "BIOS" : "NOBIOS:CONFIG:c:\\a.cfg"; }
    // Switching upgrade off changes what BuildParameters gives, from "BIOS" to the NOBIOS text. An
    // action with the latter text therefore shows that the window asked for it after the run.
    bool Run() override
    {
        calls.push_back("run");
        upgrade = false;
        return true;
    }
    std::vector<std::string>& calls;
    bool upgrade = true, allowed = true;
};

// The window shown as the host's main window, its KX16 searches sent to the discard port.
void ShowOnDiscardPort(CDravistDlg& dlg, TestHost& host)
{
    host.SetMainWindow(&dlg);
    dlg.Locator().SetPort(9);
    dlg.show();
}

// The dialogs as the window gets them from its factory, with fixed answers instead of anything on
// the screen. The first settings requested count as the window's global ones and later ones as
// those of a single action, so each window needs an instance of its own, with made starting at 0.
struct RecordedDialogs : IMainDialogs
{
    std::unique_ptr<IUpgradeSettings> MakeUpgradeSettings(QWidget*) override
    {
        return std::make_unique<RecordedSettings>(made++ == 0 ? global : perAction);
    }
    int AskSerialNumber(QWidget*, int, const std::string&, std::string& serial, std::string&, std::string&,
                        int&) override
    {
        serial = "A1B2C";
        return 0;
    }
    bool AskPassword(QWidget*, std::string&) override { return false; }
    // Static, because the window owns the instance and the test reads the lists from outside. They
    // keep their content from one test to the next, so a test that compares them clears them
    // first.
    static inline std::vector<std::string> global, perAction;
    int made = 0;
};

TEST(MainWindowSettings, GlobalAndPerActionSettingsThroughTheDialogsInterface)
{
    Services services;
    TestHost host;
    RecordedDialogs::global.clear();
    RecordedDialogs::perAction.clear();
    // The factory is set for the class and not for one window, so it comes before the window is
    // made and is taken back at the end, or later tests would get these dialogs too.
    CDravistDlg::SetDialogs([] { return std::make_unique<RecordedDialogs>(); });
    {
        CDravistDlg dlg;
        ShowOnDiscardPort(dlg, host);
        Load(dlg, ManifestArchive(services.Dir(), "s.kxa", Kx16Manifest("kx16")));
        dlg.StopSearch();
        SelectDevice(dlg, 0);
        auto r = std::make_unique<CKx16FoundInfo>();
        r->SetIp("127.0.0.71");
        r->SetSerial("S71");
        dlg.ReportFoundAdapter(std::move(r), false);
        ASSERT_TRUE(WaitUntil([&] { return C<QListView>(&dlg, dlgid::kFoundList)->model()->rowCount() == 1; }));
        // Global: the found adapters as sources, then shown; new actions take its text.
        RecordedDialogs::global.clear();
        C<QPushButton>(&dlg, dlgid::kGlobalSettings)->click();
        EXPECT_EQ(RecordedDialogs::global,
                  (std::vector<std::string>{"title Global upgrade settings", "kind 2", "source 127.0.0.71", "run"}));
        SelectFound(dlg, 0);
        C<QPushButton>(&dlg, dlgid::kAdd)->click();
        ASSERT_EQ(dlg.Actions().Count(), 1);
        EXPECT_EQ(Cell(dlg, 0, 4), QStringLiteral("NOBIOS:CONFIG:c:\\a.cfg"));
        // One action: a fresh instance set up in its order; OK writes the record and the row.
        auto* v = C<QTreeView>(&dlg, dlgid::kActionsList);
        v->selectionModel()->select(v->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        dlg.EditActionSettings();
        // The order is part of the check. Upgrade is passed as on, although the global run has
        // just switched it off, and the action's own text is parsed after that, so its NOBIOS has
        // the last word.
        EXPECT_EQ(RecordedDialogs::perAction,
                  (std::vector<std::string>{"title Upgrade settings for 127.0.0.71", "kind 2", "bios 11",
                                            "parse NOBIOS:CONFIG:c:\\a.cfg", "source 127.0.0.71", "run"}));
        EXPECT_STREQ(dlg.Actions().At(0).par.szParams, "NOBIOS:CONFIG:c:\\a.cfg");
        // The worker's serial-number request reaches the dialog of the build.
        std::string serial, mask, gw;
        int dhcp = 0;
        EXPECT_EQ(dlg.AskSerialNumber(1, "127.0.0.71", serial, mask, gw, dhcp), 0);
        EXPECT_EQ(serial, "A1B2C");
        host.SetMainWindow(nullptr);
    }
    CDravistDlg::SetDialogs({});
}

}  // namespace

namespace {

// Like RecordedDialogs, but the login succeeds, which an RV05 action needs before it can be added.
struct PasswordDialogs : RecordedDialogs
{
    bool AskPassword(QWidget*, std::string& password) override
    {
        password = "0123456789abcdefXYZ";  // longer than the 15 characters the request holds
        return true;
    }
};

// An RV05 archive and a KX160 archive of model "FULL", as the window tests below load them.
constexpr const char* kRv05Manifest = "[Version]\ndravist=1,4,4,0\nadapter=rv05\narchive_name=r.bin\nversion=2.0\n"
                                      "version_ex=\n[Devices]\nALL=S:1\nsup_devices=ALL\n";
// The F in UPS1=F:1 is the model: the window shows it as "FULL", while the request carries the
// bare letter.
std::string Kx160Manifest() { return Kx16Manifest("kx160", "1,4,0,0", "3.05", "UPS1,", "UPS1=F:1\n"); }

// The converters' search of an archive loaded before ends seconds after another archive was loaded:
// it takes only its own records away, never what the new archive's search found meanwhile.
TEST(MainWindowRecords, LateEndOfAnOldConverterSearchKeepsTheNewFinds)
{
    Services services;
    TestHost host;
    {
        CDravistDlg dlg;
        ShowOnDiscardPort(dlg, host);
        auto* found = C<QListView>(&dlg, dlgid::kFoundList);
        Load(dlg, ManifestArchive(services.Dir(), "rv.kxa", kRv05Manifest));
        ASSERT_EQ(dlg.AdapterType(), 3);
        // Loaded without stopping the search of the RV05 archive, which therefore runs on under
        // the new one.
        Load(dlg, ManifestArchive(services.Dir(), "k160.kxa", Kx160Manifest()));
        ASSERT_EQ(dlg.AdapterType(), 5);
        auto kx = std::make_unique<CKx16FoundInfo>();
        kx->SetIp("127.0.0.82");
        kx->SetSerial("K82");
        dlg.ReportFoundAdapter(std::move(kx), false);
        ASSERT_TRUE(WaitUntil([&] { return found->model()->rowCount() == 1; }));
        // The converters' search is still running (it takes seconds); stopped now, it ends on a tick.
        dlg.StopSearch();
        ASSERT_TRUE(WaitUntil([&] { return !dlg.IsSearching(); }, 30000));
        ASSERT_EQ(found->model()->rowCount(), 1);
        EXPECT_TRUE(found->model()->index(0, 0).data().toString().contains(QStringLiteral("K82")));
        host.SetMainWindow(nullptr);
    }
}

TEST(MainWindowRecords, Rv05RequestAndKx160SystemVersion)
{
    Services services;
    TestHost host;
    CDravistDlg::SetDialogs([] { return std::make_unique<PasswordDialogs>(); });
    {
        CDravistDlg dlg;
        ShowOnDiscardPort(dlg, host);
        auto* found = C<QListView>(&dlg, dlgid::kFoundList);

        Load(dlg, ManifestArchive(services.Dir(), "rv.kxa", kRv05Manifest));
        ASSERT_EQ(dlg.AdapterType(), 3);
        auto rv = std::make_unique<CRv05FoundInfo>();
        uint8_t entry[CRv05FoundInfo::kDeviceEntrySize];
        // Neighbouring bytes differ, so an entry copied with a shift would fail the comparison
        // below.
        for (size_t i = 0; i < sizeof entry; ++i) entry[i] = uint8_t(0xA0 + i);
        std::memcpy(rv->m_deviceEntry, entry, sizeof entry);
        rv->SetIp("127.0.0.81");
        rv->SetSerial("R81");
        dlg.ReportFoundAdapter(std::move(rv), false);
        ASSERT_TRUE(WaitUntil([&] { return found->model()->rowCount() == 1; }));
        SelectFound(dlg, 0);
        C<QPushButton>(&dlg, dlgid::kAdd)->click();
        ASSERT_EQ(dlg.Actions().Count(), 1) << host.LastText();
        const tagUPGPAR& p = dlg.Actions().At(0).par;
        // For RV05 szParams holds bytes at fixed places rather than text, so it is compared as
        // memory; a string comparison would end at the first zero.
        EXPECT_EQ(std::memcmp(p.szParams, entry, sizeof entry), 0);
        // The password takes the 16 bytes from 26 to 41: of the 19 characters entered, 15 are kept
        // and a zero closes them. The explicit lengths bring that zero into the comparison.
        EXPECT_EQ(std::string(p.szParams + 26, 16), std::string("0123456789abcde\0", 16));
        EXPECT_EQ(std::string(p.szParams + 42, 5), std::string("RV05\0", 5));
        // Starts at the zero that ends "RV05", at 42 + 4 = 46, and runs to the end of the field,
        // so nothing left over may follow the text.
        EXPECT_TRUE(std::all_of(p.szParams + 46, p.szParams + sizeof p.szParams, [](char c) { return c == 0; }));
        EXPECT_STREQ(p.szDevice, "ALL");
        EXPECT_EQ(p.nPort, 4900u);
        // The password is never shown: the row says only that there is one.
        EXPECT_EQ(Cell(dlg, 0, 4), QStringLiteral("Password"));
        EXPECT_EQ(Cell(dlg, 0, 0), QStringLiteral("127.0.0.81 (R81)"));

        // KX160: the model "FULL" selects the inner archive, the found adapter's RTOS goes along.
        Load(dlg, ManifestArchive(services.Dir(), "k160.kxa", Kx160Manifest()));
        ASSERT_EQ(dlg.AdapterType(), 5);
        dlg.StopSearch();
        EXPECT_EQ(Text(dlg, dlgid::kModel), QStringLiteral("FULL"));
        SelectDevice(dlg, 0);
        EXPECT_EQ(Text(dlg, dlgid::kVersion), QStringLiteral("3.05 (Build 7 )"));
        auto kx = std::make_unique<CKx16FoundInfo>();
        kx->SetIp("127.0.0.82");
        kx->SetSerial("K82");
        kx->SetRtosVersion("1.17");
        dlg.ReportFoundAdapter(std::move(kx), false);
        // One row and not two: the RV05 record of the archive before has left the list, while its
        // action stays and makes the count below 2.
        ASSERT_TRUE(WaitUntil([&] { return found->model()->rowCount() == 1; }));
        SelectFound(dlg, 0);
        C<QPushButton>(&dlg, dlgid::kAdd)->click();
        ASSERT_EQ(dlg.Actions().Count(), 2) << host.LastText();
        const tagUPGPAR& k = dlg.Actions().At(1).par;
        // Built from the found record, with "CRTOS:" put before its RTOS version 1.17.
        EXPECT_STREQ(k.szBios, "CRTOS:1.17");
        EXPECT_STREQ(k.szModel, "F");
        EXPECT_EQ(k.nType, 5);
        // KX160 archives: upgrade BIOS off, allowed.
        EXPECT_FALSE(dlg.GlobalSettings().GetUpgradeBios());
        EXPECT_TRUE(dlg.GlobalSettings().GetBiosAllowed());
        host.SetMainWindow(nullptr);
    }
    CDravistDlg::SetDialogs({});
}

}  // namespace
