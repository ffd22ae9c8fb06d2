// The main job in the real window against simulated adapters: the KX16 example archive loaded, the
// search filling the found list, two found adapters and one typed address in the actions list,
// the run with its results per row, the window locked meanwhile and usable again afterwards.
#include "MainWindowKit.h"

#include "KxSimProcess.h"
#include "RunProgram.h"
#include "ConnTimeoutsDlg.h"
#include "ExSettingsDlg.h"
#include "SerialNumDlg.h"
#include "archive/tpack/TPack.h"
#include "controls/ColorListBox.h"
#include "controls/IpAddressCtrl.h"
#include "controls/ProgressBar.h"
#include "models/ActionListModel.h"
#include "frontend/UpgradeSettings.h"
#include "links/ConnTimeoutsStore.h"
#include "upgrade/ProcessUpg.h"

#include <QLineEdit>
#include <atomic>
#include <thread>

using namespace mainwin;
using guitest::WaitUntil;

namespace {

class MainWindowRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Start({"--kx16", "2", "--locator-port", std::to_string(sim.BlockPort()), "--boot-ms", "50",
                               "--flash-ms", "50"}))
            << sim.Error();
        services = std::make_unique<Services>(sim.TelnetPort(), sim.FtpPort());
        std::string why;
        archive = archivekit::PackExample("kx16", work.Path(), why);
        ASSERT_FALSE(archive.empty()) << why;
    }

    // The window with the archive loaded and both simulated adapters found.
    void OpenLoaded(CDravistDlg& dlg)
    {
        host.SetMainWindow(&dlg);
        dlg.Locator().SetPort(sim.BlockPort());
        dlg.show();
        Load(dlg, archive);
        ASSERT_EQ(dlg.AdapterType(), CDravistDlg::TypeKx16) << host.LastText();
        EXPECT_EQ(Text(dlg, dlgid::kAdapter), QStringLiteral("KX16"));
        EXPECT_EQ(Text(dlg, dlgid::kFind), QStringLiteral("St&op"));
        ASSERT_TRUE(WaitUntil([&] { return Text(dlg, dlgid::kFoundCount) == QStringLiteral("2"); }, 20000))
            << Text(dlg, dlgid::kFoundCount).toStdString();
        SelectDevice(dlg, 0);  // DEV1
        EXPECT_EQ(Text(dlg, dlgid::kVersion), QStringLiteral("2.10 (Demo firmware 2.10 for KX16 )"));
        // Quicker without the BIOS load; the upgrade settings say so as the user would.
        dlg.GlobalSettings().SetBiosOptions(false, true);
    }

    // The found row whose text begins with the address.
    int FoundRow(CDravistDlg& dlg, const std::string& address)
    {
        auto* v = guitest::Control<QListView>(&dlg, dlgid::kFoundList);
        for (int r = 0; r < v->model()->rowCount(); ++r)
            if (v->model()->index(r, 0).data().toString().startsWith(QString::fromStdString(address + " - ")))
                return r;
        return -1;
    }

    void AddTyped(CDravistDlg& dlg, const std::string& address)
    {
        auto* manual = C<QCheckBox>(&dlg, dlgid::kManualIp);
        if (!manual->isChecked()) manual->click();
        ASSERT_TRUE(C<CIpAddressCtrl>(&dlg, dlgid::kIpAddress)->SetAddress(QString::fromStdString(address)));
        host.answers.push_back(HB_IDYES);  // the archive's 2.10 cannot load a BIOS via a router: disable it
        C<QPushButton>(&dlg, dlgid::kAdd)->click();
    }

    bool RunAndWait(CDravistDlg& dlg)
    {
        C<QPushButton>(&dlg, dlgid::kUpgrade)->click();
        return WaitUntil([&] { return !dlg.IsUpgradeRunning(); }, 180000);
    }

    testenv::KxSimProcess sim;
    testenv::ScratchDir work;
    std::unique_ptr<Services> services;
    TestHost host;
    std::string archive;
};

TEST_F(MainWindowRun, TwoFoundAndOneTypedAdapterGiveOkOkEr)
{
    CDravistDlg dlg;
    OpenLoaded(dlg);
    const auto& devices = sim.Devices();
    ASSERT_EQ(devices.size(), 2u);
    for (const auto& d : devices) {
        SelectFound(dlg, FoundRow(dlg, d.address));
        C<QPushButton>(&dlg, dlgid::kAdd)->click();
    }
    // An address of the simulator's block where no adapter listens.
    const std::string missing = sim.BlockFirstIp().substr(0, sim.BlockFirstIp().rfind('.')) + ".200";
    AddTyped(dlg, missing);
    ASSERT_EQ(dlg.Actions().Count(), 3) << host.LastText();
    EXPECT_EQ(Cell(dlg, 0, 0).toStdString(), devices[0].address + " (" + devices[0].serial + ")");
    EXPECT_EQ(Cell(dlg, 2, 0).toStdString(), missing);
    EXPECT_EQ(Cell(dlg, 0, 1), QStringLiteral("8001"));
    EXPECT_EQ(Cell(dlg, 0, 3), QStringLiteral("DEV1/2.10 (Demo firmware 2.10 for KX16 )"));
    EXPECT_EQ(Cell(dlg, 0, 4), QStringLiteral("NOBIOS"));
    EXPECT_EQ(Cell(dlg, 2, 4), QStringLiteral("NOBIOS"));

    // The search still runs: the run stops it first, then locks the window.
    C<QCheckBox>(&dlg, dlgid::kManualIp)->click();
    C<QPushButton>(&dlg, dlgid::kFind)->click();
    ASSERT_TRUE(dlg.Locator().IsSearching());
    C<QPushButton>(&dlg, dlgid::kUpgrade)->click();
    EXPECT_FALSE(dlg.Locator().IsSearching());
    EXPECT_EQ(Text(dlg, dlgid::kFind), QStringLiteral("&Find"));
    ASSERT_TRUE(dlg.IsUpgradeRunning());
    for (const char* id : {dlgid::kBrowse, dlgid::kFind, dlgid::kAdd, dlgid::kTools, dlgid::kHelp,
                           dlgid::kGlobalSettings, dlgid::kClose})
        EXPECT_FALSE(C<QPushButton>(&dlg, id)->isEnabled()) << id;
    // The one way out of a long run.
    EXPECT_TRUE(C<QPushButton>(&dlg, dlgid::kUpgrade)->isEnabled());
    EXPECT_EQ(Text(dlg, dlgid::kUpgrade), QStringLiteral("&Stop"));
    dlg.close();
    EXPECT_TRUE(dlg.isVisible()) << "closing is refused during a run";

    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsUpgradeRunning(); }, 180000));
    EXPECT_EQ(Cell(dlg, 0, 5), QStringLiteral("OK"));
    EXPECT_EQ(Cell(dlg, 1, 5), QStringLiteral("OK"));
    EXPECT_EQ(Cell(dlg, 2, 5), QStringLiteral("ER"));
    for (const char* id : {dlgid::kBrowse, dlgid::kFind, dlgid::kAdd, dlgid::kUpgrade, dlgid::kTools, dlgid::kHelp,
                           dlgid::kGlobalSettings, dlgid::kClose})
        EXPECT_TRUE(C<QPushButton>(&dlg, id)->isEnabled()) << id;
    // Both adapters hold the archive's application part now.
    for (const auto& d : devices)
        EXPECT_EQ(testenv::ReadFile(d.Drive('a') + "/app/file02.bin"),
                  testenv::ReadFile(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16/kx16_s/app/file02.bin"));

    // A second run writes each row's result again: with every login refused, all fail.
    ASSERT_TRUE(sim.SetFaults("[all]\nrefuse-login=telnet,ftp\n"));
    ASSERT_TRUE(RunAndWait(dlg));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(Cell(dlg, row, 5), QStringLiteral("ER")) << row;
    EXPECT_EQ(Text(dlg, dlgid::kUpgrade), QStringLiteral("&UPGRADE"));
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(MainWindowRun, AManifestBeingReadHoldsTheRunAndARunHoldsTheManifest)
{
    CDravistDlg dlg;
    OpenLoaded(dlg);
    SelectFound(dlg, FoundRow(dlg, sim.Devices()[0].address));
    C<QPushButton>(&dlg, dlgid::kAdd)->click();
    ASSERT_EQ(dlg.Actions().Count(), 1) << host.LastText();

    // The archive read again: neither an action nor a run until its manifest is in.
    dlg.SetArchivePath(QString::fromStdString(archive));
    dlg.LoadArchive();
    ASSERT_TRUE(dlg.IsArchiveLoading());
    EXPECT_FALSE(C<QPushButton>(&dlg, dlgid::kUpgrade)->isEnabled());
    EXPECT_FALSE(C<QPushButton>(&dlg, dlgid::kAdd)->isEnabled());
    C<QPushButton>(&dlg, dlgid::kUpgrade)->click();
    dlg.StartUpgrade();
    EXPECT_FALSE(dlg.IsUpgradeRunning());
    SelectFound(dlg, FoundRow(dlg, sim.Devices()[1].address));
    dlg.AddAction();
    EXPECT_EQ(dlg.Actions().Count(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsArchiveLoading(); }));
    EXPECT_TRUE(C<QPushButton>(&dlg, dlgid::kUpgrade)->isEnabled());
    EXPECT_TRUE(C<QPushButton>(&dlg, dlgid::kAdd)->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return Text(dlg, dlgid::kFoundCount) == QStringLiteral("2"); }, 20000));

    // A manifest that comes in during a run waits for its end: the found list, the locks and the
    // search stay as the run left them.
    C<QPushButton>(&dlg, dlgid::kUpgrade)->click();
    ASSERT_TRUE(dlg.IsUpgradeRunning());
    const QString found = Text(dlg, dlgid::kFoundCount);
    dlg.SetArchivePath(QString::fromStdString(archive));
    dlg.LoadArchive();
    std::string touched;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!dlg.IsUpgradeRunning()) return true;
            if (C<QPushButton>(&dlg, dlgid::kFind)->isEnabled()) touched = "\"&Find\" enabled";
            if (C<QPushButton>(&dlg, dlgid::kGlobalSettings)->isEnabled()) touched = "\"&Global upgrade settings\" enabled";
            if (dlg.Locator().IsSearching()) touched = "a search started";
            if (Text(dlg, dlgid::kFoundCount) != found) touched = "the found list changed";
            return false;
        },
        180000));
    EXPECT_EQ(touched, "");
    EXPECT_EQ(Cell(dlg, 0, 5), QStringLiteral("OK"));
    // Then it is taken: the window set up again and searching.
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsArchiveLoading(); }));
    EXPECT_TRUE(dlg.Locator().IsSearching());
    EXPECT_TRUE(C<QPushButton>(&dlg, dlgid::kUpgrade)->isEnabled());
    dlg.StopSearch();
}

// The window changes the link time-outs store during a run ("&Define IP manually" switches the FTP
// passive mode, the Timeouts dialog writes every value) while the worker makes its links: the run
// works with the copy it took at its start, so the two threads share nothing (the ThreadSanitizer
// build runs this), and the new values count from the next run. The window is handed a store of
// the test's own, with values of its own: the process's store must stay as it was.
TEST_F(MainWindowRun, TimeoutsChangedDuringARunCountFromTheNextRun)
{
    ASSERT_NE(theTimeouts, nullptr);
    const tagCONNTIMEOUTS process = theTimeouts->Values();
    CConnTimeoutsStore store;
    store.m_nFtpTimeout = process.m_nFtpTimeout + 1;
    store.m_nTelnetTimeout = process.m_nTelnetTimeout + 1;
    CDravistDlg dlg;
    dlg.SetTimeoutsStore(&store);
    OpenLoaded(dlg);
    for (const auto& d : sim.Devices()) {
        SelectFound(dlg, FoundRow(dlg, d.address));
        C<QPushButton>(&dlg, dlgid::kAdd)->click();
    }
    ASSERT_EQ(dlg.Actions().Count(), 2) << host.LastText();
    const tagCONNTIMEOUTS atStart = store.Values();
    C<QPushButton>(&dlg, dlgid::kUpgrade)->click();
    ASSERT_TRUE(dlg.IsUpgradeRunning());
    int dialogs = 0, toggles = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!dlg.IsUpgradeRunning()) return true;
            C<QCheckBox>(&dlg, dlgid::kManualIp)->click();
            ++toggles;
            if (dialogs < 3) {
                ++dialogs;
                OnShown<CConnTimeoutsDlg>([&](CConnTimeoutsDlg* d) {
                    C<QLineEdit>(d, dlgid::kFtpTimeout)->setText(QString::number(atStart.m_nFtpTimeout + 5 + dialogs));
                    C<QLineEdit>(d, dlgid::kTelnetTimeout)->setText(QString::number(atStart.m_nTelnetTimeout + 5));
                    d->accept();
                });
                C<QPushButton>(&dlg, dlgid::kTimeouts)->click();
            }
            return false;
        },
        180000));
    EXPECT_GT(toggles, 0);
    EXPECT_EQ(dialogs, 3);
    EXPECT_EQ(Cell(dlg, 0, 5), QStringLiteral("OK"));
    EXPECT_EQ(Cell(dlg, 1, 5), QStringLiteral("OK"));
    // The store holds the dialog's values; the run's actions had the values of its start.
    EXPECT_EQ(store.m_nFtpTimeout, atStart.m_nFtpTimeout + 8);
    const CProcessUpg& upg = dlg.Interpreter();
    EXPECT_EQ(upg.Timeouts().m_nFtpTimeout, atStart.m_nFtpTimeout);
    EXPECT_EQ(upg.Timeouts().m_nTelnetTimeout, atStart.m_nTelnetTimeout);
    // The next run takes them.
    if (C<QCheckBox>(&dlg, dlgid::kManualIp)->isChecked()) C<QCheckBox>(&dlg, dlgid::kManualIp)->click();
    const tagCONNTIMEOUTS next = store.Values();
    ASSERT_TRUE(RunAndWait(dlg));
    EXPECT_EQ(upg.Timeouts().m_nFtpTimeout, next.m_nFtpTimeout);
    EXPECT_EQ(upg.Timeouts().m_nFtpPassiveMode, next.m_nFtpPassiveMode);
    EXPECT_EQ(theTimeouts->m_nFtpTimeout, process.m_nFtpTimeout);
    EXPECT_EQ(theTimeouts->m_nTelnetTimeout, process.m_nTelnetTimeout);
    EXPECT_EQ(theTimeouts->m_nFtpPassiveMode, process.m_nFtpPassiveMode);
}

TEST_F(MainWindowRun, RowsReadOkErOkWhenTheMiddleOneFails)
{
    CDravistDlg dlg;
    OpenLoaded(dlg);
    const auto& devices = sim.Devices();
    SelectFound(dlg, FoundRow(dlg, devices[0].address));
    C<QPushButton>(&dlg, dlgid::kAdd)->click();
    const std::string missing = sim.BlockFirstIp().substr(0, sim.BlockFirstIp().rfind('.')) + ".201";
    AddTyped(dlg, missing);
    C<QCheckBox>(&dlg, dlgid::kManualIp)->click();
    SelectFound(dlg, FoundRow(dlg, devices[1].address));
    C<QPushButton>(&dlg, dlgid::kAdd)->click();
    ASSERT_EQ(dlg.Actions().Count(), 3) << host.LastText();
    ASSERT_TRUE(RunAndWait(dlg));
    EXPECT_EQ(Cell(dlg, 0, 5), QStringLiteral("OK"));
    EXPECT_EQ(Cell(dlg, 1, 5), QStringLiteral("ER"));
    EXPECT_EQ(Cell(dlg, 2, 5), QStringLiteral("OK"));
    // The bars of the last action are emptied once the run is over.
    EXPECT_TRUE(WaitUntil([&] { return dlg.DataBar()->value() == 0 && dlg.FileBar()->value() == 0; }))
        << dlg.DataBar()->value() << " " << dlg.FileBar()->value();
}

TEST_F(MainWindowRun, StopEndsTheRunOnceTheAdapterInProgressIsDone)
{
    CDravistDlg dlg;
    OpenLoaded(dlg);
    const auto& devices = sim.Devices();
    for (const auto& d : devices) {
        SelectFound(dlg, FoundRow(dlg, d.address));
        C<QPushButton>(&dlg, dlgid::kAdd)->click();
    }
    const std::string missing = sim.BlockFirstIp().substr(0, sim.BlockFirstIp().rfind('.')) + ".202";
    AddTyped(dlg, missing);
    ASSERT_EQ(dlg.Actions().Count(), 3) << host.LastText();
    const std::string second = testenv::ReadFile(devices[1].Drive('a') + "/app/file02.bin");
    ASSERT_NE(second, testenv::ReadFile(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16/kx16_s/app/file02.bin"))
        << "the adapters start without the archive's files";
    auto* view = C<QTreeView>(&dlg, dlgid::kActionsList);
    auto res = [&](int row) { return view->model()->index(row, CActionList::ColRes); };

    C<QPushButton>(&dlg, dlgid::kUpgrade)->click();
    ASSERT_TRUE(dlg.IsUpgradeRunning());
    // The running row shows its progress in its own cell, in a shade of its own.
    EXPECT_TRUE(res(0).data(CActionListModel::ProgressRole).isValid());
    EXPECT_TRUE(view->model()->index(0, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(res(1).data(CActionListModel::ProgressRole).isValid());
    EXPECT_TRUE(res(0).data().toString().endsWith(QStringLiteral(" %"))) << res(0).data().toString().toStdString();
    C<QPushButton>(&dlg, dlgid::kUpgrade)->click();  // "&Stop"
    EXPECT_TRUE(dlg.IsUpgradeRunning()) << "the adapter in progress is never cut off";
    EXPECT_FALSE(C<QPushButton>(&dlg, dlgid::kUpgrade)->isEnabled());

    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsUpgradeRunning(); }, 180000));
    EXPECT_EQ(Cell(dlg, 0, 5), QStringLiteral("OK"));
    EXPECT_EQ(Cell(dlg, 1, 5), QStringLiteral("not run"));
    EXPECT_EQ(Cell(dlg, 2, 5), QStringLiteral("not run"));
    EXPECT_EQ(testenv::ReadFile(devices[0].Drive('a') + "/app/file02.bin"),
              testenv::ReadFile(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16/kx16_s/app/file02.bin"));
    EXPECT_EQ(testenv::ReadFile(devices[1].Drive('a') + "/app/file02.bin"), second) << "the second adapter was not touched";
    for (int row = 0; row < 3; ++row) {
        EXPECT_FALSE(res(row).data(CActionListModel::ProgressRole).isValid()) << row;
        EXPECT_FALSE(view->model()->index(row, 0).data(Qt::BackgroundRole).isValid()) << row;
    }
    EXPECT_TRUE(C<QPushButton>(&dlg, dlgid::kUpgrade)->isEnabled());
    EXPECT_EQ(Text(dlg, dlgid::kUpgrade), QStringLiteral("&UPGRADE"));
    // The next run runs them all again.
    ASSERT_TRUE(RunAndWait(dlg));
    EXPECT_EQ(Cell(dlg, 1, 5), QStringLiteral("OK"));
    EXPECT_EQ(Cell(dlg, 2, 5), QStringLiteral("ER"));
}

TEST_F(MainWindowRun, ASavedConfigurationIsWhatTheNextUpgradeWrites)
{
    CDravistDlg dlg;
    OpenLoaded(dlg);
    const auto& d = sim.Devices()[0];
    const std::string chip = d.Drive('a') + "/chip.ini";
    // "&Global upgrade settings": saved from the adapter, then used.
    auto* settings = dynamic_cast<CExSettingsDlg*>(&dlg.GlobalSettings());
    ASSERT_NE(settings, nullptr);
    const std::string saved = work / "adapter.cfg";
    settings->SetAdapterKind(CDravistDlg::TypeKx16);
    settings->AddSaveSource(d.address);
    settings->Prepare();
    settings->show();
    int result = 1;
    QObject::connect(settings, &CExSettingsDlg::SaveFinished, [&](int r) { result = r; });
    ASSERT_TRUE(settings->StartSave(QString::fromStdString(d.address), QString::fromStdString(saved)));
    ASSERT_TRUE(WaitUntil([&] { return result != 1; }, 60000));
    ASSERT_EQ(result, 0) << host.LastText();
    const std::string original = testenv::ReadFile(chip);
    C<QCheckBox>(settings, CExSettingsDlg::kUpgradeBiosId)->setChecked(false);
    C<QCheckBox>(settings, CExSettingsDlg::kUseConfigId)->setChecked(true);
    C<QPushButton>(settings, CExSettingsDlg::kOkId)->click();
    EXPECT_EQ(settings->BuildParameters(), "NOBIOS:CONFIG:" + saved);

    // The adapter's own file changes meanwhile; the upgrade puts the saved one back.
    ASSERT_TRUE(testenv::WriteFile(chip, original + "[CHANGED]\r\nLATER=1\r\n"));
    SelectFound(dlg, FoundRow(dlg, d.address));
    C<QPushButton>(&dlg, dlgid::kAdd)->click();
    ASSERT_EQ(dlg.Actions().Count(), 1) << host.LastText();
    EXPECT_EQ(Cell(dlg, 0, 4).toStdString(), "NOBIOS:CONFIG:" + saved);
    ASSERT_TRUE(RunAndWait(dlg));
    EXPECT_EQ(Cell(dlg, 0, 5), QStringLiteral("OK"));
    EXPECT_EQ(testenv::ReadFile(chip), original);
}

TEST_F(MainWindowRun, SerialNumberRequestOfTheWorkerIsAnsweredOnTheWindowThread)
{
    CDravistDlg dlg;
    host.SetMainWindow(&dlg);
    dlg.show();
    // The worker's request waits for the window, whose loop goes on meanwhile: the dialog is
    // shown, and Cancel answers it as unknown.
    std::string serial = "x";
    std::atomic<int> answer{-1};
    bool shown = false;
    OnShown<CSerialNumDlg>([&](CSerialNumDlg* d) {
        shown = !d->isModal();
        C<QPushButton>(d, CSerialNumDlg::kCancelId)->click();
    });
    std::thread worker([&] {
        std::string netmask, gateway;
        int dhcp = 0;
        answer = theInfoLog->AskSerialNumber(3, "127.0.0.1", serial, netmask, gateway, dhcp);
    });
    ASSERT_TRUE(WaitUntil([&] { return answer != -1; }));
    worker.join();
    EXPECT_TRUE(shown);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(serial, "");
}

}  // namespace
