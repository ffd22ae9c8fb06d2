// The RV05 half of the main window against simulated converters: the example archive loaded, the
// converter search filling the found list on timer 3, "St&op" with its wait note, a new archive
// during a search, one converter added through the Login dialog and upgraded by the run.
#include "MainWindowKit.h"

#include "CloseSearchDlg.h"
#include "KxSimProcess.h"
#include "PasswdDlg.h"
#include "rv05/RvControlIds.h"
#include "rv05/RvProperties.h"
#include "rv05/RvWorker.h"
#include "RunProgram.h"
#include "controls/ColorListBox.h"
#include "controls/IpAddressCtrl.h"
#include "rv05/neci/Neci.h"

#include <QTimer>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using namespace mainwin;
using guitest::WaitUntil;

namespace {

constexpr int kSearchEndMs = 30000;  // a search of 4 seconds and the reads after it

// Each test gets its own simulator, scratch folder and window. SetUp stops at its first failed
// ASSERT, and GoogleTest then skips the test body but still runs TearDown.
class MainWindowRv05 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The converters listen one port above the locator: with a block port of 20000 the locator
        // uses 20000 and the converters 20001.
        port = sim.BlockPort() + 1;
        ASSERT_TRUE(sim.Start({"--rv05", "3", "--rv05-unlisted", "--rv05-port", std::to_string(port),
                               "--locator-port", std::to_string(sim.BlockPort()), "--rv05-boot-ms", "100"}))
            << sim.Error();
        // This setting lives outside the fixture, so it must name the simulator's port before a
        // test loads an archive, and TearDown has to put the old port back.
        dsc_SetLinkOpt(port, 300, 3);
        // The unlisted model is not reported with the kind "rv05", so exactly three devices remain
        // here and serve as the expected result of a complete search.
        for (const auto& d : sim.Devices())
            if (d.kind == "rv05") converters.push_back(d);
        ASSERT_EQ(converters.size(), 3u);
        const std::string folders = work / "src";
        // The example folder is copied into the scratch folder and packed from there, so the
        // source tree stays as it is. Packing goes through the command line program, and a
        // non-zero status ends the set-up with its output.
        fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/rv05", folders, fs::copy_options::recursive);
        archive = work / "rv05.kxa";
        auto r = testrun::Run({std::string(DRAVIST_BIN_DIR) + "/dravist-cli", "pack", "-t:" + archive, "-l:" + folders});
        ASSERT_EQ(r.status, 0) << r.output;
        host.SetMainWindow(&dlg);
        dlg.show();
    }
    void TearDown() override { dsc_SetLinkOpt(oldPort, 0, 0); }

    QTimer* Timer3() { return dlg.findChild<QTimer*>(QStringLiteral("timer3")); }

    // Counts whole lines equal to the text; each comparison adds 0 or 1. Waiting for a count of
    // exactly 1 therefore shows that the line has come and has not been repeated by then.
    int LogCount(const QString& text)
    {
        int n = 0;
        for (int i = 0; i < dlg.LogList()->count(); ++i) n += dlg.LogList()->LineText(i) == text;
        return n;
    }

    // Both conditions are needed: the thread's state and the button's caption have to agree that
    // the window is idle. Answers false when the time runs out, so callers wrap it in ASSERT_TRUE.
    bool SearchEnded()
    {
        return WaitUntil([&] { return !dlg.IsSearching() && Text(dlg, dlgid::kFind) == QStringLiteral("&Find"); },
                         kSearchEndMs);
    }

    // Sorted, because the order in which converters are listed is no part of what the tests check.
    // ExpectedRows sorts the same way, so the two lists can be compared directly.
    QStringList FoundRows()
    {
        QStringList rows;
        auto* v = C<QListView>(&dlg, dlgid::kFoundList);
        for (int r = 0; r < v->model()->rowCount(); ++r) rows << v->model()->index(r, 0).data().toString();
        rows.sort();
        return rows;
    }

    QStringList ExpectedRows()
    {
        QStringList rows;
        for (const auto& d : converters) rows << QString::fromStdString(d.address + " - " + d.serial);
        rows.sort();
        return rows;
    }

    int FoundRow(const std::string& address)
    {
        auto* v = C<QListView>(&dlg, dlgid::kFoundList);
        for (int r = 0; r < v->model()->rowCount(); ++r)
            if (v->model()->index(r, 0).data().toString().startsWith(QString::fromStdString(address + " - ")))
                return r;
        return -1;
    }

    // The converter's found record, read back from the window's list.
    bool FoundEntry(const std::string& address, uint8_t (&entry)[CRv05FoundInfo::kDeviceEntrySize])
    {
        bool found = false;
        for (int i = 0; i < dlg.Found().Count(); ++i)
            dlg.Found().With(i, [&](CBaseFoundInfo* r) {
                // The list holds base class records; one of another adapter family gives null here
                // and is passed over.
                auto* rv = dynamic_cast<CRv05FoundInfo*>(r);
                if (!rv || rv->m_ip != address) return;
                // The parameter is a reference to an array, so sizeof gives the full entry size
                // and not that of a pointer. The buffer stays unchanged when no record matches,
                // hence the found flag.
                std::memcpy(entry, rv->m_deviceEntry, sizeof entry);
                found = true;
            });
        return found;
    }

    testenv::KxSimProcess sim;
    testenv::ScratchDir work;
    Services services;
    TestHost host;
    // Members are destroyed in reverse order, so the window goes before the host, the services,
    // the scratch folder and the simulator it works with.
    CDravistDlg dlg;
    int port = 0;
    // Read while the fixture is constructed, which is before SetUp changes the port.
    int oldPort = dsc_GetPort();
    std::vector<testenv::SimDevice> converters;
    std::string archive;
};

TEST_F(MainWindowRv05, LoadingTheArchiveSearchesAndListsTheThreeConverters)
{
    Load(dlg, archive);
    ASSERT_EQ(dlg.AdapterType(), CDravistDlg::TypeRv05) << host.LastText();
    EXPECT_EQ(Text(dlg, dlgid::kAdapter), QStringLiteral("RV05"));
    EXPECT_TRUE(dlg.IsSearching());
    EXPECT_EQ(Text(dlg, dlgid::kFind), QStringLiteral("St&op"));
    ASSERT_NE(Timer3(), nullptr);
    EXPECT_TRUE(Timer3()->isActive());
    EXPECT_EQ(Timer3()->interval(), 100);
    // The search ends on its own; the unlisted model is left out.
    ASSERT_TRUE(SearchEnded());
    EXPECT_FALSE(Timer3()->isActive());
    // Comparing the complete lists also rules out a converter listed twice and the unlisted model,
    // which a check for the three addresses alone would miss.
    EXPECT_EQ(FoundRows(), ExpectedRows());
    EXPECT_EQ(Text(dlg, dlgid::kFoundCount), QStringLiteral("3"));
    // The log line may appear after the button has changed back, so it gets a wait of its own.
    EXPECT_TRUE(WaitUntil([&] { return LogCount(QStringLiteral("Found 3 adapters")) == 1; }, 20000));
    EXPECT_TRUE(C<QPushButton>(&dlg, dlgid::kBrowse)->isEnabled());
    EXPECT_TRUE(C<QPushButton>(&dlg, dlgid::kFind)->isEnabled());
}

TEST_F(MainWindowRv05, StopShowsTheWaitNoteUntilTheSearchThreadHasEnded)
{
    Load(dlg, archive);
    ASSERT_TRUE(dlg.IsSearching());
    ASSERT_NE(dlg.WaitNote(), nullptr);
    EXPECT_FALSE(dlg.WaitNote()->isVisible());
    C<QPushButton>(&dlg, dlgid::kFind)->click();
    // The window goes on at once; the note stays until timer 3 sees the thread end.
    EXPECT_TRUE(dlg.WaitNote()->isVisible());
    EXPECT_EQ(dlg.WaitNote()->Text(), QStringLiteral("Closing searching procedure ..."));
    EXPECT_TRUE(dlg.IsSearching());
    ASSERT_TRUE(SearchEnded());
    EXPECT_FALSE(dlg.WaitNote()->isVisible());
    EXPECT_FALSE(Timer3()->isActive());
    EXPECT_EQ(dlg.SearchType(), CDravistDlg::TypeRv05) << "an archive keeps its search type";
    // A stopped search may have found fewer than three, so the expected log line is built from the
    // count on display: a count of 2 requires "Found 2 adapters".
    const QString count = Text(dlg, dlgid::kFoundCount);
    EXPECT_TRUE(WaitUntil([&] { return LogCount(QStringLiteral("Found %1 adapters").arg(count)) == 1; }, 20000));
    // "&Find" again: a new search, which finds all three.
    C<QPushButton>(&dlg, dlgid::kFind)->click();
    EXPECT_TRUE(dlg.IsSearching());
    EXPECT_EQ(Text(dlg, dlgid::kFind), QStringLiteral("St&op"));
    ASSERT_TRUE(SearchEnded());
    EXPECT_EQ(FoundRows(), ExpectedRows());
}

// While the old thread is ending, each further press flips whether a new search follows. Both
// branches end with an idle window, so the next case can start from its first press.
TEST_F(MainWindowRv05, PressesWhileTheThreadEndsTurnTheNextSearchOnAndOff)
{
    struct Case
    {
        int presses;  // of "St&op"/"&Find" after the first "St&op"
        bool searchesAgain;
    };
    // With 0 further presses the search just stops; 1 asks for another search; 2 ask for it and
    // take it back.
    const Case cases[] = {{0, false}, {1, true}, {2, false}};
    Load(dlg, archive);
    ASSERT_TRUE(SearchEnded());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presses);
        C<QPushButton>(&dlg, dlgid::kFind)->click();
        ASSERT_TRUE(dlg.IsSearching());
        C<QPushButton>(&dlg, dlgid::kFind)->click();
        for (int i = 0; i < c.presses; ++i) C<QPushButton>(&dlg, dlgid::kFind)->click();
        // The caption is the same in all three cases, so it cannot tell whether another search
        // will follow; only the state after the old thread's end does.
        EXPECT_EQ(Text(dlg, dlgid::kFind), QStringLiteral("St&op"));
        if (c.searchesAgain) {
            // The old thread ends, then the new search runs to its own end and lists all three.
            ASSERT_TRUE(WaitUntil([&] { return !dlg.WaitNote()->isVisible(); }, kSearchEndMs));
            // The note has gone, yet the window still searches: this is the second search, since
            // the first one's end is what hides the note.
            EXPECT_TRUE(dlg.IsSearching());
            EXPECT_EQ(Text(dlg, dlgid::kFind), QStringLiteral("St&op"));
            ASSERT_TRUE(SearchEnded());
            EXPECT_EQ(FoundRows(), ExpectedRows());
        } else {
            ASSERT_TRUE(SearchEnded());
            EXPECT_FALSE(dlg.WaitNote()->isVisible());
        }
    }
}

TEST_F(MainWindowRv05, LoadingAnArchiveDuringASearchSearchesAgainOnceTheOldOneEnded)
{
    Load(dlg, archive);
    ASSERT_TRUE(dlg.IsSearching());
    // The second load comes while the first archive's search is running, and the test needs that
    // overlap, hence the check just before it.
    Load(dlg, archive);
    // The old thread is asked to end, not waited for: the window shows the note meanwhile.
    EXPECT_TRUE(dlg.WaitNote()->isVisible());
    EXPECT_EQ(Text(dlg, dlgid::kFind), QStringLiteral("St&op"));
    ASSERT_TRUE(WaitUntil([&] { return !dlg.WaitNote()->isVisible(); }, kSearchEndMs));
    EXPECT_TRUE(dlg.IsSearching()) << "the new archive's search";
    ASSERT_TRUE(SearchEnded());
    // Exactly three rows, so nothing the first search had listed remains as a duplicate.
    EXPECT_EQ(FoundRows(), ExpectedRows());
    EXPECT_EQ(Text(dlg, dlgid::kFoundCount), QStringLiteral("3"));
}

TEST_F(MainWindowRv05, AKx12ArchiveLoadedDuringASearchKeepsNoneOfItsConverters)
{
    Load(dlg, archive);
    ASSERT_TRUE(dlg.IsSearching());
    // At least one converter must be listed before the other archive is loaded; otherwise the
    // empty list at the end would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return Text(dlg, dlgid::kFoundCount) != QStringLiteral("0"); }, kSearchEndMs));
    Load(dlg, ManifestArchive(work, "k12.kxa",
                              "[Version]\ndravist=1,4,4,0\nadapter=kx12\narchive_name=k.bin\nversion=1.00\n"
                              "version_ex=Old\n[Devices]\nALL=S:1\nsup_devices=ALL\n"));
    ASSERT_EQ(dlg.AdapterType(), CDravistDlg::TypeKx12) << host.LastText();
    ASSERT_TRUE(SearchEnded());
    EXPECT_TRUE(FoundRows().isEmpty());
    // The records behind the view are checked too, as an empty view alone could hide entries that
    // were kept.
    EXPECT_EQ(dlg.Found().Count(), 0);
    EXPECT_EQ(Text(dlg, dlgid::kFoundCount), QStringLiteral("0"));
}

TEST_F(MainWindowRv05, AddedConverterIsUpgradedWithTheArchivesFirmware)
{
    Load(dlg, archive);
    ASSERT_TRUE(SearchEnded());
    const testenv::SimDevice& d = converters.at(1);
    // The simulator's order and the list's order can differ, so the row is looked up by address.
    const int row = FoundRow(d.address);
    ASSERT_GE(row, 0);
    SelectFound(dlg, row);
    // The handler is set up before "Add" is pressed because the dialog opens during that click.
    // The flag shows that the password was really asked for.
    bool asked = false;
    OnShown<CPasswdDlg>([&](CPasswdDlg* login) {
        asked = true;
        C<QPushButton>(login, CPasswdDlg::kOkId)->click();  // the factory's empty password
    });
    C<QPushButton>(&dlg, dlgid::kAdd)->click();
    EXPECT_TRUE(asked);
    ASSERT_EQ(dlg.Actions().Count(), 1) << host.LastText();
    const tagUPGPAR& par = dlg.Actions().At(0).par;
    EXPECT_EQ(par.nType, CDravistDlg::TypeRv05);
    EXPECT_STREQ(par.szAddress, d.address.c_str());
    EXPECT_STREQ(par.szSerial, d.serial.c_str());
    EXPECT_STREQ(par.szDevice, "ALL");
    EXPECT_STREQ(par.szModel, "S");
    // The system-parameters request: the found record's entry, the password, the name.
    uint8_t entry[CRv05FoundInfo::kDeviceEntrySize] = {};
    ASSERT_TRUE(FoundEntry(d.address, entry));
    // The request holds zero bytes, so its parts are compared by length and not as C strings. The
    // password field covers offsets 26 to 41, and the name follows at 42.
    EXPECT_EQ(std::memcmp(par.szParams, entry, sizeof entry), 0);
    EXPECT_EQ(std::string(par.szParams + 26, 16), std::string(16, '\0'));
    // The explicit length of 5 keeps the closing zero in the comparison; without it the string
    // would end after "RV05".
    EXPECT_EQ(std::string(par.szParams + 42, 5), std::string("RV05\0", 5));
    EXPECT_EQ(Cell(dlg, 0, 0).toStdString(), d.address + " (" + d.serial + ")");
    EXPECT_EQ(Cell(dlg, 0, 3), QStringLiteral("3.10 (Demo firmware 3.10 for RV05 )"));
    EXPECT_EQ(Cell(dlg, 0, 4), QStringLiteral("Password"));

    C<QPushButton>(&dlg, dlgid::kUpgrade)->click();
    // Waiting for the run to stop is not enough, since it may not have started yet right after the
    // click; the filled result cell shows that it has finished.
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsUpgradeRunning() && !Cell(dlg, 0, 5).isEmpty(); }, 180000));
    EXPECT_EQ(Cell(dlg, 0, 5), QStringLiteral("OK")) << host.LastText();
    // The received image is compared with the file in the source tree, which covers packing,
    // loading and transfer in one check.
    EXPECT_EQ(testenv::ReadFile(d.folder + "/firmware.bin"),
              testenv::ReadFile(std::string(DRAVIST_SOURCE_DIR) + "/examples/rv05/rv05_s/rv05fw.rom"));
    // The others were not touched.
    for (const auto& other : converters) {
        if (other.serial == d.serial) continue;
        EXPECT_TRUE(testenv::ReadFile(other.folder + "/firmware.bin").empty()) << other.serial;
    }
}

TEST_F(MainWindowRv05, ARunDuringASearchStartsOnceTheSearchThreadHasEnded)
{
    Load(dlg, archive);
    ASSERT_TRUE(SearchEnded());
    SelectFound(dlg, FoundRow(converters.at(0).address));
    OnShown<CPasswdDlg>([&](CPasswdDlg* login) { C<QPushButton>(login, CPasswdDlg::kOkId)->click(); });
    C<QPushButton>(&dlg, dlgid::kAdd)->click();
    ASSERT_EQ(dlg.Actions().Count(), 1) << host.LastText();
    // The action is already in the list, so this search serves only to keep the thread busy when
    // the upgrade is asked for.
    C<QPushButton>(&dlg, dlgid::kFind)->click();
    ASSERT_TRUE(dlg.IsSearching());
    C<QPushButton>(&dlg, dlgid::kUpgrade)->click();
    // The search is asked to end; the run waits for that on a timer, the window meanwhile usable.
    EXPECT_TRUE(dlg.WaitNote()->isVisible());
    EXPECT_FALSE(dlg.IsUpgradeRunning());
    ASSERT_TRUE(WaitUntil([&] { return dlg.IsUpgradeRunning(); }, kSearchEndMs));
    // The run and the search do not overlap: by the time the run reports itself as running, the
    // search is over.
    EXPECT_FALSE(dlg.IsSearching());
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsUpgradeRunning(); }, 180000));
    EXPECT_EQ(Cell(dlg, 0, 5), QStringLiteral("OK")) << host.LastText();
}

TEST_F(MainWindowRv05, IncompleteAddressStartsNoSearch)
{
    Load(dlg, archive);
    ASSERT_TRUE(SearchEnded());
    C<QCheckBox>(&dlg, dlgid::kManualIp)->click();
    C<CIpAddressCtrl>(&dlg, dlgid::kIpAddress)->Field(2)->clear();
    // Earlier messages are dropped, so the text checked below must come from this press.
    host.ClearBoxes();
    C<QPushButton>(&dlg, dlgid::kFind)->click();
    EXPECT_EQ(host.LastText(), "Bad IP address format");
    EXPECT_FALSE(dlg.IsSearching());
    EXPECT_FALSE(Timer3()->isActive());
    EXPECT_EQ(Text(dlg, dlgid::kFind), QStringLiteral("&Find"));
}

}  // namespace

namespace {
TEST_F(MainWindowRv05, ASlowLoginSaysItIsUnderWay)
{
    Load(dlg, archive);
    ASSERT_TRUE(SearchEnded());
    const int row = FoundRow(converters[0].address);
    ASSERT_GE(row, 0);
    // Every answer held back: the login takes more than a second.
    ASSERT_TRUE(sim.SetFaults("[all]\nslow=1200\n"));
    const QString note = QStringLiteral("Logging to %1...").arg(QString::fromStdString(converters[0].address));
    bool noteBeforeSheet = false, sheetShown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* n = qobject_cast<CCloseSearchDlg*>(w); n && n->objectName() == QLatin1String(CRvWorker::kNoteId))
                noteBeforeSheet = noteBeforeSheet || (!sheetShown && n->Text() == note);
            if (auto* p = qobject_cast<CPasswdDlg*>(w)) C<QPushButton>(p, CPasswdDlg::kOkId)->click();
            if (auto* sheet = qobject_cast<CRvProperties*>(w)) {
                sheetShown = true;
                sheet->reject();
            }
        }
    });
    poll.start(10);
    auto* v = C<QListView>(&dlg, dlgid::kFoundList);
    emit v->doubleClicked(v->model()->index(row, 0));
    poll.stop();
    EXPECT_TRUE(sheetShown);
    EXPECT_TRUE(noteBeforeSheet) << "the window was greyed without a word while the converter was slow";
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(CRvWorker::kNoteId)) {
            EXPECT_FALSE(w->isVisible()) << "the note goes with the login";
        }
    }
}
}  // namespace

namespace {
// Slow converters: the search lists them from their first answers but cannot read them, and the
// login after a double-click fails. The sheet that opens names what was not read and leaves it
// empty; before, it showed netmask and gateway 0.0.0.0, "STATIC" and "NORMAL" as if read.
TEST_F(MainWindowRv05, ASlowConverterOpensASheetThatSaysWhatWasNotRead)
{
    ASSERT_TRUE(sim.SetFaults("[all]\nslow=1200\n"));
    Load(dlg, archive);
    ASSERT_TRUE(SearchEnded());
    int row = -1;
    std::string address;
    for (const auto& d : converters) {
        row = FoundRow(d.address);
        if (row < 0) continue;
        address = d.address;
        break;
    }
    ASSERT_GE(row, 0) << "the search lists a slow converter from its first answer";
    bool readWhole = true;
    for (int i = 0; i < dlg.Found().Count(); ++i)
        dlg.Found().With(i, [&](CBaseFoundInfo* r) {
            if (auto* rv = dynamic_cast<CRv05FoundInfo*>(r); rv && rv->m_ip == address)
                readWhole = rv->WasRead(CRv05FoundInfo::ReadDevice);
        });
    ASSERT_FALSE(readWhole) << "this case needs a converter the search could not read";

    struct Shown
    {
        QString netmask, gateway, mode, softMode, netNote, userNote;
        bool userWrite = true;
    } shown;
    bool sheetShown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* p = qobject_cast<CPasswdDlg*>(w)) C<QPushButton>(p, CPasswdDlg::kOkId)->click();
            auto* sheet = qobject_cast<CRvProperties*>(w);
            if (!sheet || sheetShown) continue;
            sheetShown = true;
            auto note = [&](const char* page) {
                auto* n = C<QWidget>(sheet, page)->findChild<QLabel*>(QLatin1String(rvid::NotRead));
                return !n ? QStringLiteral("<none>") : n->isHidden() ? QString() : n->text();
            };
            shown.netmask = C<QLineEdit>(sheet, rvid::Netmask)->text();
            shown.gateway = C<QLineEdit>(sheet, rvid::Gateway)->text();
            shown.mode = C<QComboBox>(sheet, rvid::IpMode)->currentText();
            shown.softMode = C<QLineEdit>(sheet, rvid::Mode)->text();
            shown.netNote = note(rvid::NetPage);
            shown.userNote = note(rvid::UserPage);
            shown.userWrite = !C<QPushButton>(sheet, rvid::UserWrite)->isHidden();
            sheet->reject();
        }
    });
    poll.start(10);
    auto* v = C<QListView>(&dlg, dlgid::kFoundList);
    emit v->doubleClicked(v->model()->index(row, 0));
    poll.stop();
    ASSERT_TRUE(sheetShown);
    EXPECT_EQ(shown.netmask.toStdString(), "");
    EXPECT_EQ(shown.gateway.toStdString(), "");
    EXPECT_EQ(shown.mode.toStdString(), "");
    EXPECT_EQ(shown.softMode.toStdString(), "");
    EXPECT_EQ(shown.netNote.toStdString(), "Not read from the converter: IP mode, netmask and gateway.");
    EXPECT_TRUE(shown.userNote.startsWith(QStringLiteral("Not read from the converter: the application configuration")))
        << shown.userNote.toStdString();
    EXPECT_FALSE(shown.userWrite);
    ASSERT_TRUE(sim.SetFaults(""));
}
}  // namespace
