// The RV05 property sheet against simulated converters, driven by control ids: its pages and
// what they show, writes that reach the converter byte-exact (an event template and a digital
// input, the address, the password), the configuration stored from one converter and loaded into
// another, and the bad input a converter or a file may bring.
#include "GuiTest.h"
#include "KxSimProcess.h"
#include "LogWaiter.h"
#include "TestEnv.h"

#include "HelpLauncher.h"
#include "controls/TabCtrlSSL.h"
#include "discovery/IpHlpApi.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/NEUpgTools.h"
#include "rv05/PktTemplatesDlg.h"
#include "rv05/PpageRvNet.h"
#include "rv05/PpageRvService.h"
#include "rv05/RvAddressEdit.h"
#include "rv05/PpageRvUser.h"
#include "rv05/RvControlIds.h"
#include "rv05/RvProperties.h"
#include "rv05/RvSheetLauncher.h"
#include "rv05/RvTemplate.h"
#include "rv05/RvUserConfig.h"
#include "rv05/RvWorker.h"
#include "rv05/neci/Neci.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QFileInfo>
#include <QUrl>

#include <array>
#include <cstring>
#include <random>

namespace {

using guitest::Control;
using testenv::KxSimProcess;
using C = CRvUserConfig;
using Block = std::array<uint8_t, C::kSize>;
// A record made by hand stands for one read whole from a converter.
constexpr unsigned kAllRead = CRv05FoundInfo::ReadDevice | CRv05FoundInfo::ReadUserConfig;

// Timeouts and delay in their ranges (they are checked even untouched), the rest as the block holds it.
void SetValidSerialValues(uint8_t* block)
{
    // The values sit inside the ranges the Serial tab enforces: 50 in 10 to 5000, 1000 in 500 to
    // 10000, and 5 in 0 to 30. A block without them makes Write stop at a message box, so tests
    // about something else apply these first.
    C::Set32(block, C::kCharTimeout, 50);
    C::Set32(block, C::kPacketTimeout, 1000);
    C::Set16(block, C::kFilterDelay, 5);
}

// Stands in for the user at message boxes and password questions. Shown compares whole texts, so
// the expected strings must match the program's wording to the letter. It looks through each box
// recorded since the last ClearBoxes, which means a text shown by an earlier step of the same test
// also counts.
class SheetHost : public guitest::RecordingHost
{
public:
    bool AskPassword(std::string& pw) override
    {
        // Hands over whatever password holds at that moment. It starts empty, which is the right
        // answer for a simulated converter that has no password yet.
        pw = password;
        return true;
    }
    bool Shown(const std::string& text)
    {
        for (const auto& b : Boxes())
            if (b.text == text) return true;
        return false;
    }
    std::string password;
};

// Gives each test a fresh simulator process with two converters, so a password, address or block
// written by one test cannot reach the next. The helpers take an index into m_converters and open
// searches and sessions of their own; what they report comes from the converter and not from the
// record a sheet is working on.
class Rv05Sheet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_port = uint16_t(m_sim.BlockPort() + 1);
        // The asserts here stop the test body from running when the simulator does not come up or
        // does not list two converters. The tests index entries 0 and 1 without looking again.
        ASSERT_TRUE(m_sim.Start({"--rv05", "2", "--rv05-port", std::to_string(m_port), "--locator-port",
                                 std::to_string(m_sim.BlockPort()), "--rv05-boot-ms", "200"}))
            << m_sim.Error();
        // The link options are set outside the fixture and outlive it, which is why TearDown sets
        // them once more after the test.
        dsc_SetLinkOpt(m_port, 300, 3);
        // The order in which the simulator lists its devices fixes what index 0 and 1 mean for the
        // rest of the test.
        for (const auto& d : m_sim.Devices())
            if (d.kind == "rv05") m_converters.push_back(d);
        ASSERT_EQ(m_converters.size(), 2u);
    }
    void TearDown() override
    {
        dsc_SetLinkOpt(4810, 500, 3);
    }

    CRv05FoundInfo Found(int i)
    {
        // Searches anew on each call, so the record shows the converter's present state, including
        // what a sheet has just written. The check is an EXPECT because a function with a return
        // value cannot use ASSERT; after a failure the caller gets a record that may hold nothing,
        // and goes on.
        CRv05FoundInfo r;
        EXPECT_TRUE(CRvSheetLauncher::FindConverter(m_converters[size_t(i)].address, r));
        return r;
    }
    // Stores converter i's configuration through its sheet's Service page; the file question is
    // the caller's to answer. The path the page shows.
    QString StoreThroughSheet(int i)
    {
        // The caller must keep a guitest::FileAnswer alive around this call, since the click on
        // Store asks for a file. The sheet is rejected before returning, which ends its session
        // with the converter before the caller opens another.
        CRv05FoundInfo r = Found(i);
        CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
        sheet.Prepare(&r, 1);
        Control<QPushButton>(&sheet, rvid::Store)->click();
        EXPECT_TRUE(m_host.Shown("Configuration saved successfully"));
        const QString path = Control<QLineEdit>(&sheet, rvid::StorePath)->text();
        sheet.reject();
        return path;
    }

    // What the converter holds now, through a session of its own.
    Block ReadBlock(int i, const char* password = "")
    {
        // A separate record and CNEUpgTools keep this session apart from an open sheet's, so a
        // test can look at the converter in the middle of an edit without altering the sheet's
        // record. The read is attempted after a successful login alone. On failure the test is
        // marked failed and a block without the converter's content comes back.
        CRv05FoundInfo r = Found(i);
        CNEUpgTools t;
        Block b{};
        if (t.Login(&r, password) != 0 || t.ReadUserConfig(&r) != 0) {
            ADD_FAILURE() << "cannot read converter " << i;
            return b;
        }
        std::memcpy(b.data(), r.m_userConfig, b.size());
        t.Logout(&r);
        return b;
    }

    void WriteBlock(int i, const Block& b)
    {
        CRv05FoundInfo r = Found(i);
        CNEUpgTools t;
        // Logs in with the empty password, so it works as long as the test has not set one. A
        // failed ASSERT leaves this helper but not the test that called it, which then runs on
        // with the old block in the converter.
        ASSERT_EQ(t.Login(&r, ""), 0);
        ASSERT_EQ(t.WriteUserConfig(&r, b.data(), false), 0);
        t.Logout(&r);
    }

    static Block WithValidSerialValues(Block b)
    {
        // The block is taken by value, so the caller's own copy stays as it was and can still
        // serve as the state before the change.
        SetValidSerialValues(b.data());
        return b;
    }

    void Type(QLineEdit* e, const QString& text)
    {
        // Goes through key events instead of setText, so validators and the signals for user edits
        // run as they do for a person typing. The old text is selected and deleted first,
        // otherwise the new characters would be added to it. The null check ends this helper
        // alone.
        ASSERT_NE(e, nullptr);
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }

    KxSimProcess m_sim;
    SheetHost m_host;
    uint16_t m_port = 0;
    std::vector<testenv::SimDevice> m_converters;
};

TEST_F(Rv05Sheet, PagesInOrderShowTheConverter)
{
    // The record is declared before the sheet on purpose: the sheet keeps working on it through
    // the pointer given to Prepare, and locals are destroyed in reverse order, so the record
    // outlives the sheet. The same order holds in the other tests.
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    const char* titles[] = {"Network", "Software", "Hardware", "System", "Service", "Application"};
    ASSERT_EQ(sheet.PageCount(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sheet.Pages()->tabText(i).toStdString(), titles[i]);
    // Opened at its own size, the sheet shows every tab whole, without scroll arrows.
    sheet.show();
    // Layouts and the tab bar get their final geometry while the show events are handled;
    // measuring before that would compare sizes not yet settled.
    QCoreApplication::processEvents();
    EXPECT_LE(sheet.Pages()->tabBar()->sizeHint().width(), sheet.Pages()->width());
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(sheet.Pages()->tabBar()->rect().contains(sheet.Pages()->tabBar()->tabRect(i))) << titles[i];
    sheet.hide();
    EXPECT_EQ(sheet.Pages()->currentIndex(), 0);
    EXPECT_EQ(Control<QLineEdit>(&sheet, rvid::IpAddress)->text().toStdString(), m_converters[0].address);
    EXPECT_EQ(Control<QComboBox>(&sheet, rvid::IpMode)->currentText(), QStringLiteral("STATIC"));
    // Write on the Network page stays disabled until a field is edited, so opening the sheet and
    // looking at it cannot send an address.
    EXPECT_FALSE(Control<QPushButton>(&sheet, rvid::NetWrite)->isEnabled());
    EXPECT_EQ(Control<QLineEdit>(&sheet, rvid::Firmware)->text().toStdString(), r.m_firmwareVersion);
    EXPECT_EQ(Control<QLineEdit>(&sheet, rvid::Mode)->text(), r.m_modeFlag ? QStringLiteral("DEVELOPMENT") : QStringLiteral("NORMAL"));
    EXPECT_EQ(Control<QLineEdit>(&sheet, rvid::State)->text(), QStringLiteral("RUNNING"));
    EXPECT_EQ(Control<QLineEdit>(&sheet, rvid::Type)->text().toStdString(), r.m_modelName);
    EXPECT_EQ(Control<QLineEdit>(&sheet, rvid::SerialNo)->text().toStdString(), r.m_kernelId);
    EXPECT_EQ(Control<QLineEdit>(&sheet, rvid::DeviceName)->text().toStdString(), r.m_name);
    auto* tabs = Control<CTabCtrlSSL>(&sheet, rvid::UserTabs);
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("Digital inputs"));
    EXPECT_TRUE(r.IsLoggedIn());
    auto* locate = Control<QPushButton>(&sheet, rvid::Locate);
    // The button's text alone would not prove that a command left the program. The simulator's
    // output line, with this converter's serial number, is waited for after each click, once for
    // on and once for off.
    locate->click();
    EXPECT_EQ(locate->text(), QStringLiteral("Stop Locate"));
    EXPECT_FALSE(m_sim.WaitLine("kxsim rv05 locate " + m_converters[0].serial + " on").empty());
    locate->click();
    EXPECT_EQ(locate->text(), QStringLiteral("Start Locate"));
    EXPECT_FALSE(m_sim.WaitLine("kxsim rv05 locate " + m_converters[0].serial + " off").empty());
    // The login made by Prepare lasts as long as the sheet is open; closing it has to end the
    // session, which the record shows through IsLoggedIn.
    sheet.reject();
    EXPECT_FALSE(r.IsLoggedIn());

    // Without a ping answer: the Network page alone.
    CRv05FoundInfo r2 = Found(1);
    // With 0 as the second argument Prepare treats the converter as not reachable, and the pages
    // that need a session are left out.
    CRvProperties lone(QStringLiteral("RV05 properties"), nullptr);
    lone.Prepare(&r2, 0);
    EXPECT_EQ(lone.PageCount(), 1);
}

TEST_F(Rv05Sheet, OpensFromTheFoundRecordAndPingsItFirst)
{
    // Opening from the found record sends a ping, which needs an echo socket. Where the machine
    // offers none, the test is skipped and not failed, since the result would say nothing about
    // the sheet.
    if (!CIpHlpApi::Instance()) GTEST_SKIP() << "no echo socket on this machine";
    CRv05FoundInfo r = Found(0);
    // Stays -1 when the timer never gets hold of a sheet, so the comparison with 6 further down
    // fails in that case too.
    int pages = -1;
    // The sheet shows once it has pinged, logged in and read: looked for until then.
    QTimer poll;
    // OpenRv05Properties runs the sheet modally and returns after it is closed, so the test has to
    // act from inside that event loop. The timer looks every 20 ms. A tick finding no sheet, or
    // the worker still busy, does nothing and leaves it to the next one, because pressing OK
    // during the reads would come before the pages are complete.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* sheet = qobject_cast<CRvProperties*>(QApplication::activeModalWidget());
        if (!sheet || CRvWorker::Busy()) return;
        // Stopped before OK is clicked, so that no further tick can run this code again while the
        // sheet is closing.
        poll.stop();
        pages = sheet->PageCount();
        Control<QPushButton>(sheet, rvid::Ok)->click();
    });
    poll.start(20);
    // Nothing was edited in the sheet, and OK on an untouched sheet is expected to give false
    // here.
    EXPECT_FALSE(OpenRv05Properties(nullptr, r));
    EXPECT_EQ(pages, 6);
}

TEST_F(Rv05Sheet, EscapeOnAnyPageClosesTheSheetLikeCancel)
{
    // The page numbers follow the tab order checked in the first test: 0 is Network, 3 System, 5
    // Application. The last has tabs nested in the page, so the key must pass through one more
    // level of widgets to reach the sheet.
    struct Case
    {
        const char* name;
        int page;
    } cases[] = {{"Network", 0}, {"System", 3}, {"Application", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a record and a sheet of its own, since Escape closes the sheet and ends
        // the session.
        CRv05FoundInfo r = Found(0);
        CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
        sheet.Prepare(&r, 1);
        ASSERT_TRUE(r.IsLoggedIn());
        sheet.show();
        // Qt gives the keyboard focus to a widget in the active window, so without this the
        // setFocus further down might have no effect.
        QApplication::setActiveWindow(&sheet);
        sheet.Pages()->setCurrentIndex(c.page);
        QWidget* page = sheet.Pages()->currentWidget();
        QWidget* field = nullptr;
        // Takes the first field a user could reach with the Tab key. Tab bars are left out so that
        // the keys go to a field within the page and not to the row of tabs on the Application
        // page.
        for (QWidget* w : page->findChildren<QWidget*>())
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !qobject_cast<QTabBar*>(w)) {
                field = w;
                break;
            }
        ASSERT_NE(field, nullptr);
        field->setFocus();
        // Enter stays in the page; Escape is Cancel.
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(sheet.isVisible());
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
        EXPECT_FALSE(r.IsLoggedIn()) << "Cancel logs out";
    }
}

TEST_F(Rv05Sheet, ValuesAsReadAreCheckedBeforeAnythingIsWritten)
{
    // Timeouts and a delay out of their ranges, as a converter may hold them; nobody touches them.
    Block odd = ReadBlock(0);
    // Both timeouts lie above 2147483647 and the delay above 32767, so they would turn negative if
    // read as signed numbers of the same width. The sheet must refuse them as too large all the
    // same and must leave them untouched in the converter until they are mended.
    C::Set32(odd.data(), C::kPacketTimeout, 2711262092u);
    C::Set32(odd.data(), C::kCharTimeout, 3182866344u);
    C::Set16(odd.data(), C::kFilterDelay, 33403);
    WriteBlock(0, odd);
    // Made after WriteBlock has finished, because the check further down that nothing was written
    // must concern the sheet's Write and not this preparation.
    testenv::LogWaiter log;
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    auto* user = Control<CPpageRvUser>(&sheet, rvid::UserPage);
    ASSERT_NE(user, nullptr);
    sheet.Pages()->setCurrentIndex(5);
    ASSERT_EQ(sheet.Pages()->currentIndex(), 5);
    // The Server tab is in front while the bad values belong to the Serial tab. Write therefore
    // has to check all tabs and not just the visible one.
    EXPECT_EQ(user->Tabs()->currentIndex(), CPpageRvUser::TabServer);
    // Write from another tab: refused, the Serial tab shown; nothing reaches the converter.
    Control<QPushButton>(&sheet, rvid::UserWrite)->click();
    // The values are checked one at a time, the character timeout first. The page then brings the
    // Serial tab forward, so that the user sees the field the message is about.
    EXPECT_TRUE(m_host.Shown("Please enter an integer between 10 and 5000."));
    EXPECT_EQ(user->Tabs()->currentIndex(), CPpageRvUser::TabSerial);
    // Neither another page, another tab nor OK lets the user leave while one value is refused.
    sheet.Pages()->setCurrentIndex(0);
    EXPECT_EQ(sheet.Pages()->currentIndex(), 5);
    user->Tabs()->setCurrentIndex(CPpageRvUser::TabEvents);
    EXPECT_EQ(user->Tabs()->currentIndex(), CPpageRvUser::TabSerial);
    // OK has to pass the same check as a change of page. The sheet staying on page 5 shows that
    // the refused value holds it open.
    Control<QPushButton>(&sheet, rvid::Ok)->click();
    EXPECT_EQ(sheet.Pages()->currentIndex(), 5);
    // Each value in turn: the character timeout mended, the packet timeout refused; then the delay.
    Type(Control<QLineEdit>(&sheet, rvid::CharTimeout), QStringLiteral("50"));
    Control<QPushButton>(&sheet, rvid::UserWrite)->click();
    EXPECT_TRUE(m_host.Shown("Please enter an integer between 500 and 10000."));
    Type(Control<QLineEdit>(&sheet, rvid::PacketTimeout), QStringLiteral("1000"));
    Control<QPushButton>(&sheet, rvid::UserWrite)->click();
    EXPECT_TRUE(m_host.Shown("Please enter an integer between 0 and 30."));
    EXPECT_FALSE(log.Contains("User information written OK"));
    // Two of the three values are already mended on the page at this point, yet the converter must
    // still hold the odd block in full. A write of the accepted part alone would be caught here.
    EXPECT_EQ(ReadBlock(0), odd);
    Type(Control<QLineEdit>(&sheet, rvid::FilterDelay), QStringLiteral("5"));
    Control<QPushButton>(&sheet, rvid::UserWrite)->click();
    EXPECT_TRUE(log.Contains("User information written OK"));
    // The expected block is the odd one with the three mended values. Any other byte changed by
    // the successful write makes the comparison fail.
    EXPECT_EQ(ReadBlock(0), WithValidSerialValues(odd));
}

TEST_F(Rv05Sheet, EditedTemplateAndDigitalInputReachTheConverterAlone)
{
    // The block is built by hand, so its content does not depend on what the simulator starts
    // with. Bytes 0 and 1 hold the version, here 1.2. The text is copied as 15 bytes, without its
    // terminating zero.
    Block before{};
    before[0] = 1;
    before[1] = 2;
    std::memcpy(before.data() + 2, "Varnok-RV05Conf", 15);
    // Fills the whole name area with letters running from a to g: an offset divisible by 7 gets a,
    // one with remainder 6 gets g. With no zero bytes among the names, a write that pads, clears
    // or cuts a neighbouring name shows up as a difference.
    for (size_t i = C::kDiBlock + C::kDiNames; i < C::kDiBlock + C::kDiSize; ++i) before[i] = uint8_t('a' + i % 7);
    before = WithValidSerialValues(before);
    WriteBlock(0, before);
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    // The comparison at the end relies on the sheet having started from exactly this block, so the
    // test stops here if the read brought something else.
    ASSERT_EQ(std::memcmp(r.m_userConfig, before.data(), before.size()), 0);
    auto* user = Control<CPpageRvUser>(&sheet, rvid::UserPage);
    ASSERT_NE(user, nullptr);

    // The first request template gets one fixed byte; input 2 is watched under a new name.
    Block expected = before;
    // The expected bytes are produced with CRvTemplate directly on a copy, while the sheet gets
    // its change through the dialog. Both ways must end in the same block.
    uint8_t* t = CRvTemplate::At(expected.data() + C::kRequestTable, 0);
    CRvTemplate::ToggleState(t);
    ASSERT_TRUE(CRvTemplate::ApplyText(t, 0, "A5", false));
    // Inputs are bits in this byte, counted from zero: input 2 is bit 1, value 2. SetDiName counts
    // from zero as well and takes 1 for the same input, whereas the control names rvDiUse2 and
    // rvDiName2 count from one.
    expected[C::kDiBlock + C::kDiEnabled] |= 2;
    C::SetDiName(expected.data() + C::kDiBlock, 1, "Door");

    user->Tabs()->setCurrentIndex(CPpageRvUser::TabEvents);
    // The click on the templates button does not return until the dialog is closed. The edits are
    // therefore queued beforehand and run inside the dialog's own event loop; queued after the
    // click, they would come too late and the dialog would stay open.
    QTimer::singleShot(0, [&] {
        CPktTemplatesDlg* dlg = user->Templates();
        dlg->CheckClicked(CPktTemplatesDlg::Requests, 0);
        // Typed in lower case while the expected template was made from A5, so the test also
        // covers that hex digits count the same in either case.
        dlg->EndEdit(CPktTemplatesDlg::Requests, 0, 1, QStringLiteral("a5"));
        dlg->accept();
    });
    Control<QPushButton>(&sheet, rvid::EventTemplates)->click();
    user->Tabs()->setCurrentIndex(CPpageRvUser::TabDigital);
    ASSERT_EQ(user->Tabs()->currentIndex(), CPpageRvUser::TabDigital);
    Control<QCheckBox>(&sheet, "rvDiUse2")->click();
    Type(Control<QLineEdit>(&sheet, "rvDiName2"), QStringLiteral("Door"));
    Control<QPushButton>(&sheet, rvid::UserWrite)->click();
    const Block after = ReadBlock(0);
    // Compares byte by byte instead of whole arrays, so that a failure names the first wrong
    // offset, which can then be looked up among the offsets of the block.
    for (size_t i = 0; i < C::kSize; ++i) ASSERT_EQ(after[i], expected[i]) << "offset " << i;
    EXPECT_FALSE(user->IsDirty());
    EXPECT_TRUE(r.m_changed);
}

TEST_F(Rv05Sheet, StopBitsOfTheLocalLinkWriteTheBlockAndPortTwoOnly)
{
    // Write checks the timeouts and the delay even when they are untouched. Valid ones are stored
    // first, so the test does not end at a range message before it reaches the port settings.
    WriteBlock(0, WithValidSerialValues(ReadBlock(0)));
    testenv::LogWaiter log;
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    auto* user = Control<CPpageRvUser>(&sheet, rvid::UserPage);
    user->Tabs()->setCurrentIndex(CPpageRvUser::TabSerial);
    auto* port = Control<QComboBox>(&sheet, rvid::PortSelect);
    // In a QComboBox, setCurrentIndex does not send activated, which Qt keeps for choices made by
    // the user. The page acts on that signal, so each choice is followed by sending it by hand.
    port->setCurrentIndex(1);
    emit port->activated(1);
    auto* stop = Control<QComboBox>(&sheet, rvid::StopBits);
    stop->setCurrentIndex(1);
    emit stop->activated(1);
    Control<QPushButton>(&sheet, rvid::UserWrite)->click();
    EXPECT_TRUE(log.Contains("User information written OK"));
    EXPECT_TRUE(log.Contains("Configuration of serial link 2 written OK"));
    // The port settings go out per port. Port 1 was not edited, so no write for it may appear in
    // the log, even though the block and port 2 were both written.
    EXPECT_FALSE(log.Contains("Configuration of serial link 1 written OK"));
    EXPECT_EQ(Found(0).m_port2.stopBits, 2);
    // What was written waits to be saved: OK asks (the host answers OK, which is no Yes) and logs out.
    Control<QPushButton>(&sheet, rvid::Ok)->click();
    EXPECT_TRUE(m_host.Shown("To complete configuration you must save data and restart device. Do you want to "
                             "proceed it?"));
    EXPECT_FALSE(r.IsLoggedIn());
}

TEST_F(Rv05Sheet, NewAddressAndPasswordAreWritten)
{
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    // Editing the address is what enables Write; after the successful write the button has to be
    // disabled again, as the fields then match the converter.
    Type(Control<QLineEdit>(&sheet, rvid::IpAddress), QStringLiteral("127.1.2.3"));
    auto* write = Control<QPushButton>(&sheet, rvid::NetWrite);
    ASSERT_TRUE(write->isEnabled());
    write->click();
    EXPECT_FALSE(write->isEnabled());
    EXPECT_TRUE(r.m_changed);

    sheet.Pages()->setCurrentIndex(3);
    ASSERT_EQ(sheet.Pages()->currentIndex(), 3);
    Control<QCheckBox>(&sheet, rvid::ChangePassword)->click();
    Type(Control<QLineEdit>(&sheet, rvid::NewPassword), QStringLiteral("secret1"));
    Type(Control<QLineEdit>(&sheet, rvid::ConfirmPassword), QStringLiteral("secret2"));
    // With differing entries nothing is sent. The confirmation is emptied while the new password
    // stays, so typing the confirmation again is enough for the second attempt.
    Control<QPushButton>(&sheet, rvid::Change)->click();
    EXPECT_TRUE(m_host.Shown("Confirm password differ from new password"));
    EXPECT_TRUE(Control<QLineEdit>(&sheet, rvid::ConfirmPassword)->text().isEmpty());
    Type(Control<QLineEdit>(&sheet, rvid::ConfirmPassword), QStringLiteral("secret1"));
    Control<QPushButton>(&sheet, rvid::Change)->click();
    EXPECT_TRUE(m_host.Shown("New password was written succesfuly"));
    EXPECT_FALSE(m_sim.WaitLine("kxsim rv05 password " + m_converters[0].serial).empty());
    // OK asks once to save (the host answers No): the connection ends.
    Control<QPushButton>(&sheet, rvid::Ok)->click();
    EXPECT_FALSE(r.IsLoggedIn());

    // The search still finds this converter under the address the simulator gave it, while the
    // record it brings carries the new one. That is why Found(0) keeps working after the address
    // was changed.
    CRv05FoundInfo again = Found(0);
    char ip[20];
    CRv05FoundInfo::FormatAddress(again.m_ipValue, ip, sizeof ip);
    EXPECT_STREQ(ip, "127.1.2.3");
    CNEUpgTools t;
    // The order matters: the empty password is tried first, while the record has no session. Once
    // a login has succeeded, a further one on the same record would prove nothing about the
    // password.
    EXPECT_NE(t.Login(&again, ""), 0);
    EXPECT_EQ(t.Login(&again, "secret1"), 0);
    t.Logout(&again);
}

TEST_F(Rv05Sheet, ConfigurationStoredFromOneConverterLoadsIntoAnother)
{
    // Converter 1 gets a block of its own first, so that the load shows.
    Block source = ReadBlock(0);
    // Two recognisable changes, one inside the digital input block and one outside it, so that the
    // loaded block cannot be mistaken for the one converter 1 held before.
    C::SetDiName(source.data() + C::kDiBlock, 0, "stored");
    C::Set16(source.data(), C::kServerPort, 4321);
    WriteBlock(0, source);
    testenv::ScratchDir dir;
    const QString file = QString::fromStdString(dir.Path() + "/rv05.cfg");
    // Answers the file questions of both Store and Load while it is in scope, so both use the same
    // path.
    guitest::FileAnswer answer(file);
    EXPECT_EQ(StoreThroughSheet(0), file);
    CRv05FoundInfo r2 = Found(1);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r2, 1);
    sheet.show();
    Control<QPushButton>(&sheet, rvid::Load)->click();
    EXPECT_TRUE(m_host.Shown("Configuration loaded successfully, RV05 is going to restart"));
    EXPECT_FALSE(sheet.isVisible());
    // Waiting for the reboot line before reading back puts the read after the restart. The block
    // found then is what the converter kept, not just what it held in memory for the moment.
    EXPECT_FALSE(m_sim.WaitLine("kxsim rebooted " + m_converters[1].serial).empty());
    EXPECT_EQ(ReadBlock(1), source);
}

// A converter that does not take the save and restart is not announced as restarting.
TEST_F(Rv05Sheet, LoadWhoseRestartIsNotTakenSaysSo)
{
    WriteBlock(0, WithValidSerialValues(ReadBlock(0)));
    testenv::ScratchDir dir;
    const std::string file = dir.Path() + "/rv05.cfg";
    guitest::FileAnswer answer(file);
    ASSERT_EQ(StoreThroughSheet(0), QString::fromStdString(file));
    // The section named after the serial number limits the fault to converter 1. It is set after
    // the store from converter 0 has finished, so the file itself is good and the restart is the
    // single step that goes wrong.
    ASSERT_TRUE(m_sim.SetFaults("[" + m_converters[1].serial + "]\nrv05-ignore-restart=1\n"));
    CRv05FoundInfo r = Found(1);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    sheet.show();
    Control<QPushButton>(&sheet, rvid::Load)->click();
    // Loading and restarting are reported apart: the data may have arrived, but without a
    // confirmation the sheet must not promise that it was stored. If the expected text is missing,
    // the last box is printed; the list is checked for being empty first, as back() on an empty
    // vector is undefined.
    EXPECT_TRUE(m_host.Shown("The converter did not confirm the save and restart: the loaded configuration may not be "
                             "stored"))
        << (m_host.Boxes().empty() ? std::string("no box") : m_host.Boxes().back().text);
    EXPECT_FALSE(m_host.Shown("Configuration loaded successfully, RV05 is going to restart"));
}

TEST_F(Rv05Sheet, LoadWithoutRestartWaitsForOkToSaveIt)
{
    Block source = ReadBlock(0);
    C::SetDiName(source.data() + C::kDiBlock, 0, "loaded");
    source = WithValidSerialValues(source);
    WriteBlock(0, source);
    testenv::ScratchDir dir;
    const QString file = QString::fromStdString(dir.Path() + "/rv05.cfg");
    guitest::FileAnswer answer(file);
    ASSERT_EQ(StoreThroughSheet(0), file);
    CRv05FoundInfo r = Found(1);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    sheet.show();
    // With the tick removed the sheet stays open after the load, as the save is then left to the
    // OK button.
    Control<QCheckBox>(&sheet, rvid::RestartAfterLoad)->setChecked(false);
    Control<QPushButton>(&sheet, rvid::Load)->click();
    EXPECT_TRUE(m_host.Shown("Configuration loaded successfully"));
    EXPECT_TRUE(sheet.isVisible());
    // The load is on the converter but not saved there: OK asks, and Yes saves and restarts.
    m_host.answer = HB_IDYES;
    Control<QPushButton>(&sheet, rvid::Ok)->click();
    EXPECT_TRUE(m_host.Shown("To complete configuration you must save data and restart device. Do you want to "
                             "proceed it?"));
    // The restart line proves that the answer Yes led to the save and restart on the converter,
    // and not just to a closed sheet.
    EXPECT_FALSE(m_sim.WaitLine("kxsim rv05 restart " + m_converters[1].serial).empty());
    EXPECT_FALSE(r.IsLoggedIn());
}

// A file with a value no converter takes is refused before the first write: the converter keeps
// its whole configuration, and the sheet says which value.
TEST_F(Rv05Sheet, LoadOfAFileWithABadValueWritesNothing)
{
    testenv::ScratchDir dir;
    const std::string file = dir.Path() + "/bad.cfg";
    {
        // The record is changed in memory and saved to a file directly, so the bad value gets into
        // an otherwise complete file without any page checking it on the way. The scope ends the
        // record here; it is not used again.
        CRv05FoundInfo stored = Found(0);
        stored.m_port1.dataBits = 3;
        ASSERT_TRUE(stored.SaveConfigFile(file.c_str()));
    }
    // Taken before the sheet opens, to compare with after it has closed. A load that wrote the
    // block first and met the bad port value afterwards would differ here.
    const Block before = ReadBlock(1);
    guitest::FileAnswer answer(file);
    CRv05FoundInfo r = Found(1);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    sheet.show();
    Control<QPushButton>(&sheet, rvid::Load)->click();
    EXPECT_TRUE(m_host.Shown("The file holds a bad value (port 1 data bits 3); nothing was written"));
    EXPECT_FALSE(m_host.Shown("Configuration loaded successfully, RV05 is going to restart"));
    sheet.reject();
    EXPECT_EQ(ReadBlock(1), before);
}

TEST_F(Rv05Sheet, ChangeProvesTheOldPasswordWithALoginOfItsOwn)
{
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    ASSERT_TRUE(r.IsLoggedIn());  // the sheet's session answers any login
    sheet.Pages()->setCurrentIndex(3);
    Control<QCheckBox>(&sheet, rvid::ChangePassword)->click();
    // The converter has no password, so any text typed here is wrong. The sheet is logged in
    // already, and asking through that session would accept the text; the change has to test it
    // with a separate login.
    Type(Control<QLineEdit>(&sheet, rvid::OldPassword), QStringLiteral("wrong"));
    Type(Control<QLineEdit>(&sheet, rvid::NewPassword), QStringLiteral("secret1"));
    Type(Control<QLineEdit>(&sheet, rvid::ConfirmPassword), QStringLiteral("secret1"));
    Control<QPushButton>(&sheet, rvid::Change)->click();
    EXPECT_TRUE(m_host.Shown("User not logged. Old password is not correct"));
    EXPECT_FALSE(m_host.Shown("New password was written succesfuly"));
    EXPECT_TRUE(Control<QLineEdit>(&sheet, rvid::OldPassword)->text().isEmpty());
    // The failed test login must not cost the sheet its own session, or the second attempt below
    // could not write the password.
    EXPECT_TRUE(r.IsLoggedIn());
    // The right old password (the converter has none) changes it.
    Type(Control<QLineEdit>(&sheet, rvid::NewPassword), QStringLiteral("secret1"));
    Type(Control<QLineEdit>(&sheet, rvid::ConfirmPassword), QStringLiteral("secret1"));
    Control<QPushButton>(&sheet, rvid::Change)->click();
    EXPECT_TRUE(m_host.Shown("New password was written succesfuly"));
    sheet.reject();
    CRv05FoundInfo again = Found(0);
    CNEUpgTools t;
    EXPECT_EQ(t.Login(&again, "secret1"), 0);
    t.Logout(&again);
}

TEST_F(Rv05Sheet, AFailedPortOneWriteKeepsPortTwosChanges)
{
    WriteBlock(0, WithValidSerialValues(ReadBlock(0)));
    testenv::LogWaiter log;
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    auto* user = Control<CPpageRvUser>(&sheet, rvid::UserPage);
    user->Tabs()->setCurrentIndex(CPpageRvUser::TabSerial);
    // Chooses an entry the way a user does: the index is set and activated is then sent by hand,
    // because setCurrentIndex does not send it.
    auto pick = [&](const char* id, int entry) {
        auto* combo = Control<QComboBox>(&sheet, id);
        combo->setCurrentIndex(entry);
        emit combo->activated(entry);
    };
    pick(rvid::Parity, 1);    // port 1: even
    pick(rvid::PortSelect, 1);
    pick(rvid::StopBits, 1);  // port 2: two stop bits
    // The refusal is switched on after the sheet has logged in and read the converter, so it
    // affects the writes of the port settings and none of the preparation.
    ASSERT_TRUE(m_sim.SetFaults("[all]\nrv05-refuse-serial=1\n"));
    Control<QPushButton>(&sheet, rvid::UserWrite)->click();
    // The block goes out first and succeeds, then port 1 is refused, and port 2 is not written
    // after that. The message names the port that failed, and the page stays dirty, because
    // marking everything as written would lose both ports' changes.
    EXPECT_TRUE(m_host.Shown("No all parts of configuration was succesfully written\nThe settings of serial link 1 "
                             "were not written."));
    EXPECT_TRUE(log.Contains("User information written OK"));
    EXPECT_FALSE(log.Contains("Configuration of serial link 2 written OK"));
    EXPECT_TRUE(user->IsDirty());
    // Both ports' changes are still there: the next Write takes them.
    ASSERT_TRUE(m_sim.SetFaults(""));
    Control<QPushButton>(&sheet, rvid::UserWrite)->click();
    EXPECT_TRUE(log.Contains("Configuration of serial link 1 written OK"));
    EXPECT_TRUE(log.Contains("Configuration of serial link 2 written OK"));
    EXPECT_FALSE(user->IsDirty());
    const CRv05FoundInfo after = Found(0);
    // Read through a new search, so these are the converter's own values: entry 1 of the parity
    // list arrives as 24, and entry 1 of the stop bits as 2.
    EXPECT_EQ(after.m_port1.parity, 24);
    EXPECT_EQ(after.m_port2.stopBits, 2);
}

TEST_F(Rv05Sheet, ConverterGoneBeforeTheWriteKeepsThePage)
{
    WriteBlock(0, WithValidSerialValues(ReadBlock(0)));
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    auto* user = Control<CPpageRvUser>(&sheet, rvid::UserPage);
    // A copy of the block the page takes as stored in the converter. It may move on to the edited
    // values after a successful write alone, since the page finds unsaved edits by comparing
    // against it.
    const Block saved = user->Saved();
    user->Tabs()->setCurrentIndex(CPpageRvUser::TabServer);
    Type(Control<QLineEdit>(&sheet, rvid::ServerPort), QStringLiteral("5000"));
    // The sheet has logged in and read by now; the converter falls silent between the edit and the
    // write. The message then has no second line about a serial link, unlike the one for a refused
    // port.
    ASSERT_TRUE(m_sim.SetFaults("[all]\nrv05-silent=1\n"));
    Control<QPushButton>(&sheet, rvid::UserWrite)->click();
    EXPECT_TRUE(m_host.Shown("No all parts of configuration was succesfully written"));
    EXPECT_EQ(user->Saved(), saved);
    EXPECT_TRUE(user->IsDirty());
}

// The Application page over blocks that came from no converter: fields at their offsets, and a
// block goes back byte for byte whatever its unchecked fields hold.
// What the search's first answer holds: the entry, and the address in it; nothing read from the
// converter itself.
CRv05FoundInfo SearchAnswerOnly(const CRv05FoundInfo& full)
{
    // Starts from a new record and takes over just the device entry and the address in it. None of
    // the marks in m_read are copied, so the sheet sees a converter about which nothing has been
    // read.
    CRv05FoundInfo r;
    r.FillFromDeviceEntry(full.m_deviceEntry);
    r.SetIpValue(full.EntryIpValue());
    r.m_subnetCheck = 0;
    return r;
}

QString ShownText(const QWidget* parent, const char* id)
{
    auto* e = Control<QLineEdit>(parent, id);
    return e ? e->text() : QStringLiteral("<none>");
}

// The line of a page that names what was not read: its text, empty while it is hidden.
QString NotReadLine(CRvProperties& sheet, const char* pageId)
{
    auto* page = Control<QWidget>(&sheet, pageId);
    // The label is looked up inside its page and not in the whole sheet, because several pages
    // have one with the same id.
    auto* note = page ? Control<QLabel>(page, rvid::NotRead) : nullptr;
    if (!note) return QStringLiteral("<none>");
    // Uses isHidden because the sheet is not shown in this test: isVisible would be false for each
    // widget then, whereas isHidden tells whether the page itself hid the label.
    return note->isHidden() ? QString() : note->text();
}

// A converter the search could not read, or one whose login fails: the sheet opens, and every value
// it was not told is left empty and named, instead of showing 0.0.0.0, "STATIC" or "NORMAL".
TEST_F(Rv05Sheet, WhatWasNotReadIsNamedAndLeftEmpty)
{
    struct Case
    {
        const char* name;
        bool searchAnswerOnly;  // the record holds the search's first answer alone
        const char* faults;
        // Passed on to Prepare: 1 builds all six pages and attempts the login, 0 leaves the
        // Network page alone.
        int reachable;
        bool deviceRead;  // what the sheet shows: read from the converter...
        bool userRead;
        const char* box;  // the box the preparation shows, or null
    };
    // Kept in a variable of its own because the table below stores pointers into it; the string
    // must live as long as the cases are used.
    const std::string userNotLogged =
        "User not logged (incorrect password or other user is logged in). Not all configuration parameters will "
        "display correctly!";
    const Case cases[] = {
        {"search answer only, converter silent now", true, "[all]\nrv05-silent=1\n", 1, false, false,
         userNotLogged.c_str()},
        {"search answer only, converter answers now", true, "", 1, true, true, nullptr},
        {"search answer only, no ping answer", true, "", 0, false, false, nullptr},
        {"read by the search, login refused", false, "[all]\nrv05-refuse-login=1\n", 1, true, false,
         userNotLogged.c_str()},
        {"read by the search, the configuration read after the login unanswered", false,
         "[all]\nrv05-unanswered=18\n", 1, true, false,
         "Error in reading:  Not all configuration parameters will display correctly!"},
    };
    // Read before the first fault is set, as the first case silences the converters. It serves
    // both as the source of the records and as the expected values.
    const CRv05FoundInfo full = Found(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_sim.SetFaults(c.faults));
        CRv05FoundInfo r = c.searchAnswerOnly ? SearchAnswerOnly(full) : full;
        // Shown and the check for no box at all must see this case's boxes and not those left from
        // the case before.
        m_host.ClearBoxes();
        CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
        sheet.Prepare(&r, c.reachable);
        if (c.box) EXPECT_TRUE(m_host.Shown(c.box));
        else EXPECT_TRUE(m_host.Boxes().empty()) << m_host.Boxes().front().text;
        ASSERT_EQ(sheet.PageCount(), c.reachable ? 6 : 1);

        // Network: the address comes with the search answer; mode, netmask and gateway only with a read.
        char mask[20], gateway[20];
        CRv05FoundInfo::FormatAddress(full.m_netmaskValue, mask, sizeof mask);
        CRv05FoundInfo::FormatAddress(full.m_gatewayValue, gateway, sizeof gateway);
        EXPECT_EQ(ShownText(&sheet, rvid::IpAddress).toStdString(), m_converters[0].address);
        EXPECT_EQ(ShownText(&sheet, rvid::Netmask).toStdString(), c.deviceRead ? mask : "");
        EXPECT_EQ(ShownText(&sheet, rvid::Gateway).toStdString(), c.deviceRead ? gateway : "");
        // An index of -1 means that no entry is chosen. Entry 0 would look like a mode the
        // converter had reported.
        EXPECT_EQ(Control<QComboBox>(&sheet, rvid::IpMode)->currentIndex(), c.deviceRead ? full.m_ipMode : -1);
        EXPECT_EQ(ShownText(&sheet, rvid::Mac).toStdString(), full.m_macText);
        const QString netUnread = QStringLiteral("Not read from the converter: IP mode, netmask and gateway.");
        EXPECT_EQ(NotReadLine(sheet, rvid::NetPage), c.deviceRead ? QString() : netUnread);
        // The controls checked from here on belong to pages that do not exist without a ping
        // answer.
        if (!c.reachable) continue;

        EXPECT_EQ(ShownText(&sheet, rvid::Firmware).toStdString(), c.deviceRead ? full.m_firmwareVersion : "");
        const QString mode = full.m_modeFlag ? QStringLiteral("DEVELOPMENT") : QStringLiteral("NORMAL");
        EXPECT_EQ(ShownText(&sheet, rvid::Mode), c.deviceRead ? mode : QString());
        EXPECT_EQ(ShownText(&sheet, rvid::State), c.deviceRead ? QStringLiteral("RUNNING") : QString());
        EXPECT_EQ(ShownText(&sheet, rvid::AppSize), c.deviceRead ? QString::number(full.m_appSize) : QString());
        EXPECT_EQ(NotReadLine(sheet, rvid::SoftPage),
                  c.deviceRead ? QString() : QStringLiteral("Not read from the converter: the software information."));
        EXPECT_EQ(ShownText(&sheet, rvid::Type).toStdString(), full.m_modelName) << "from the search answer";
        EXPECT_EQ(ShownText(&sheet, rvid::SerialNo).toStdString(), c.deviceRead ? full.m_kernelId : "");
        EXPECT_EQ(NotReadLine(sheet, rvid::HardPage),
                  c.deviceRead ? QString() : QStringLiteral("Not read from the converter: the serial number."));
        EXPECT_EQ(ShownText(&sheet, rvid::DeviceName).toStdString(), c.deviceRead ? full.m_name : "");
        EXPECT_EQ(NotReadLine(sheet, rvid::SystemPage),
                  c.deviceRead ? QString() : QStringLiteral("Not read from the converter: the name."));

        // Application: a block never read is not shown as a configuration of zeros, nor written.
        auto* user = Control<CPpageRvUser>(&sheet, rvid::UserPage);
        // The line lists what is missing, so it depends on how far the reading got. After a
        // refused login the search has already brought the port settings and the version, and the
        // block alone is named; with a silent converter all three are.
        const QString unread = c.deviceRead ? QStringLiteral("the application configuration")
                                            : QStringLiteral("the application configuration, the serial port "
                                                             "settings, the application version");
        EXPECT_EQ(NotReadLine(sheet, rvid::UserPage),
                  c.userRead ? QString() : QStringLiteral("Not read from the converter: %1.").arg(unread));
        EXPECT_EQ(user->Tabs()->isHidden(), !c.userRead);
        EXPECT_EQ(Control<QPushButton>(user, rvid::UserWrite)->isHidden(), !c.userRead);
        if (!c.userRead) {
            EXPECT_TRUE(user->OnKillActive()) << "nothing shown keeps nobody on the page";
            // The result is 0 because there is no block to check, while a tab with accepted values
            // gives 1. A range check run here would refuse a character timeout of zero and so hold
            // the user on a page that shows no fields.
            EXPECT_EQ(user->ValidateAndCompare(CPpageRvUser::TabSerial), 0);
        }
        // OK from the Application page closes the sheet when it showed nothing to check.
        sheet.Pages()->setCurrentIndex(5);
        // When the block was not read, accept is called to prove that OK is not held back.
        // Otherwise the sheet is rejected, which avoids the check of the values the converter
        // holds.
        if (c.userRead) sheet.reject();
        else sheet.accept();
        EXPECT_EQ(sheet.result(), c.userRead ? QDialog::Rejected : QDialog::Accepted);
        EXPECT_FALSE(r.IsLoggedIn());
    }
    ASSERT_TRUE(m_sim.SetFaults(""));
}

// The network write goes to the interface the converter named when it was read: a converter known
// from its search answer alone is not written to, with an interface nobody read.
TEST_F(Rv05Sheet, NetworkWriteNeedsTheNetworkSettingsRead)
{
    const CRv05FoundInfo full = Found(1);
    CRv05FoundInfo r = SearchAnswerOnly(full);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 0);
    auto* mode = Control<QComboBox>(&sheet, rvid::IpMode);
    ASSERT_EQ(mode->currentIndex(), -1);
    // With no mode chosen the address has nothing to go by; picking an entry makes the field
    // editable, as the next check requires. From there on the page looks like an ordinary edit
    // with Write enabled, so the refusal has to come from the write itself.
    mode->setCurrentIndex(0);
    auto* ip = Control<QLineEdit>(&sheet, rvid::IpAddress);
    ASSERT_TRUE(ip->isEnabled());
    Type(ip, QStringLiteral("127.1.2.4"));
    auto* write = Control<QPushButton>(&sheet, rvid::NetWrite);
    ASSERT_TRUE(write->isEnabled());
    m_host.ClearBoxes();
    write->click();
    EXPECT_TRUE(m_host.Shown("The converter's network settings were not read; nothing was written"));
    // The refusal comes without leaving a session behind; the new search below then confirms that
    // address and mode are as before.
    EXPECT_FALSE(r.IsLoggedIn());
    sheet.reject();
    const CRv05FoundInfo after = Found(1);
    EXPECT_EQ(after.m_ipValue, full.m_ipValue);
    EXPECT_EQ(after.m_ipMode, full.m_ipMode);
}

// Store keeps the converter's mode flag and Load sends as much of the block as the application's
// version asks: without the software information read, neither goes ahead, and nothing is sent.
TEST_F(Rv05Sheet, StoreAndLoadWaitForTheSoftwareInformation)
{
    testenv::ScratchDir dir;
    const std::string good = dir.Path() + "/good.cfg";
    {
        // Makes a valid file from the other converter, so that the refused Load further down
        // cannot be explained by a bad file.
        guitest::FileAnswer answer(good);
        ASSERT_EQ(StoreThroughSheet(1), QString::fromStdString(good));
    }
    const Block before = ReadBlock(0);
    CRv05FoundInfo r = Found(0);
    const tagRVPORTSETTINGS port1 = r.m_port1;
    CNEUpgTools t;
    ASSERT_EQ(t.Login(&r, ""), 0);
    // Logged in, but the kernel and application information never came.
    r.m_read &= ~CRv05FoundInfo::ReadSystem;
    // The page is used without a sheet around it, on a record whose login was made by hand. That
    // allows a state with a session but without the software information.
    CPpageRvService page;
    page.Prepare(&r, nullptr);
    const std::string stored = dir.Path() + "/stored.cfg";
    {
        // A file name is supplied although none should be needed: if the page went on to store,
        // the file would appear, and the check for its absence would fail.
        guitest::FileAnswer answer(stored);
        m_host.ClearBoxes();
        Control<QPushButton>(&page, rvid::Store)->click();
        EXPECT_TRUE(m_host.Shown("The converter's software information was not read; nothing was stored"));
        EXPECT_EQ(Control<QLineEdit>(&page, rvid::StorePath)->text(), QStringLiteral("Error !"));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(stored)));
    }
    {
        guitest::FileAnswer answer(good);
        m_host.ClearBoxes();
        Control<QPushButton>(&page, rvid::Load)->click();
        EXPECT_TRUE(m_host.Shown("The converter's software information was not read; nothing was written"));
        EXPECT_EQ(Control<QLineEdit>(&page, rvid::LoadPath)->text(), QStringLiteral("Error !"));
    }
    // Calls the write below the page with the session still open. The refusal therefore rests on
    // the missing information in the record and not on the button's own check.
    EXPECT_EQ(t.WriteUserConfig(&r, before.data(), false), -1) << "the operation itself refuses too";
    t.Logout(&r);
    EXPECT_EQ(ReadBlock(0), before);
    const CRv05FoundInfo after = Found(0);
    // The port settings are stored apart from the block, so comparing the block alone would not
    // show whether Load had sent them.
    EXPECT_EQ(std::memcmp(&after.m_port1, &port1, sizeof port1), 0);
}

// These tests run the pages on records filled in memory, with no simulator. The host is still
// needed, as it takes the message boxes the pages raise.
class Rv05UserPage : public ::testing::Test
{
protected:
    guitest::RecordingHost m_host;
};

TEST_F(Rv05UserPage, UneditedBlocksGoBackByteExact)
{
    // The fixed seed makes the blocks the same on each run, so a failing round can be repeated.
    std::mt19937 rng(2121);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        CRv05FoundInfo r;
        r.m_read = kAllRead;
        for (auto& b : r.m_userConfig) b = uint8_t(rng());
        // The two remainders pair up to six versions over six rounds: 0.0, 1.1, 0.2, 1.0, 0.1 and
        // 1.2. Twelve rounds go through them twice, and the page has to accept each as compatible.
        r.m_userConfig[0] = uint8_t(round % 2);
        r.m_userConfig[1] = uint8_t(round % 3);
        // The timeouts are checked even untouched; the delay only where the version offers the filter.
        C::Set32(r.m_userConfig, C::kCharTimeout, 10 + rng() % 4991);
        // The remainder of 9501 gives 500 to 10000, both ends included, just as 4991 gives 10 to
        // 5000 above and 31 gives 0 to 30 below. In versions without the filter the delay keeps
        // its random value, which must then pass unchecked.
        C::Set32(r.m_userConfig, C::kPacketTimeout, 500 + rng() % 9501);
        if (C::VersionNumber(r.m_userConfig) >= C::kPacketFilterVersion) C::Set16(r.m_userConfig, C::kFilterDelay, uint16_t(rng() % 31));
        r.SetPortSettings(1, rng(), uint8_t(rng()), uint8_t(rng()));
        CPpageRvUser page;
        page.Prepare(&r);
        ASSERT_FALSE(page.IsIncompatible());
        // Changing the tab makes the page check the one being left, so walking through all four
        // also tests that no random value in an untouched field blocks the way.
        for (int tab = 0; tab < 4; ++tab) {
            page.Tabs()->setCurrentIndex(tab);
            ASSERT_EQ(page.Tabs()->currentIndex(), tab) << "tab " << tab << " refused an untouched value";
        }
        for (int tab = 0; tab < 4; ++tab) EXPECT_EQ(page.ValidateAndCompare(tab), 1);
        EXPECT_FALSE(page.IsDirty());
        const CPpageRvUser::Block out = page.Compose();
        // Covers bytes without a field and values a control cannot show as well: composing must
        // take those from the block as read and not from the controls.
        EXPECT_EQ(std::memcmp(out.data(), r.m_userConfig, C::kSize), 0);
    }
}

TEST_F(Rv05UserPage, FieldsShowAtTheirOffsets)
{
    CRv05FoundInfo r;
    r.m_read = kAllRead;
    uint8_t* b = r.m_userConfig;
    b[0] = 1;
    b[1] = 0;
    C::Set16(b, C::kServerPort, 4001);
    C::Set32(b, C::kCharTimeout, 5);  // out of range, read from a converter
    C::Set16(b, C::kFilterCount, 3);
    for (int i = 0; i < 3; ++i) C::Set32(b, C::kFilterEntries + 4 * size_t(i), 0x0100007Fu + (uint32_t(i) << 24));
    // The block counts seconds and the field shows whole minutes: 90 is shown as 1, with the rest
    // dropped. An edit is turned back by multiplying, so 5 becomes 300.
    C::Set16(b, C::kEventTimeLimit, 90);
    b[C::kDiBlock + C::kDiEnabled] = 1;
    b[C::kDiBlock + C::kDiSeverity] = 3;
    r.SetPortSettings(2, 9600, 0x03, 0);
    CPpageRvUser page;
    page.Prepare(&r);
    EXPECT_EQ(Control<QLineEdit>(&page, rvid::ServerPort)->text(), QStringLiteral("4001"));
    EXPECT_EQ(Control<QLineEdit>(&page, rvid::TimeLimit)->text(), QStringLiteral("1"));
    // The list has no entry for severity 3, so none is chosen. The value must still survive in the
    // composed block, as checked below.
    EXPECT_EQ(Control<QComboBox>(&page, "rvDiSeverity1")->currentIndex(), -1);
    // Version 1.0: no packet filter.
    EXPECT_FALSE(Control<QWidget>(&page, rvid::FilterGroup)->isEnabled());

    // Unticking entry 2 of three: its address 0, the count 2.
    page.Tabs()->setCurrentIndex(CPpageRvUser::TabServer);
    Control<QCheckBox>(&page, "rvFilterUse2")->click();
    ASSERT_EQ(page.ValidateAndCompare(CPpageRvUser::TabServer), 1);
    // Five minutes are 300 s.
    auto* limit = Control<QLineEdit>(&page, rvid::TimeLimit);
    limit->setText(QStringLiteral("5"));
    ASSERT_EQ(page.ValidateAndCompare(CPpageRvUser::TabEvents), 1);
    const CPpageRvUser::Block out = page.Compose();
    // The entries keep their places: the second becomes 0 and the third stays third, still
    // 127.0.0.3. The count is the number of entries in use, so it falls to 2 and does not tell
    // where the last one is.
    EXPECT_EQ(C::Get16(out.data(), C::kFilterCount), 2);
    EXPECT_EQ(C::Get32(out.data(), C::kFilterEntries + 4), 0u);
    EXPECT_EQ(C::Get32(out.data(), C::kFilterEntries + 8), 0x0300007Fu);
    EXPECT_EQ(C::Get16(out.data(), C::kEventTimeLimit), 300);
    EXPECT_EQ(C::Get32(out.data(), C::kCharTimeout), 5u);  // as read: the Serial tab was not collected yet
    EXPECT_EQ(out[C::kDiBlock + C::kDiSeverity], 3);
    EXPECT_TRUE(page.IsDirty());

    // A typed character timeout of 5 is refused and the Serial tab stays.
    page.Tabs()->setCurrentIndex(CPpageRvUser::TabSerial);
    auto* ct = Control<QLineEdit>(&page, rvid::CharTimeout);
    ct->setText(QStringLiteral("6"));
    // The attempt to leave the Serial tab is what starts the check; setText alone raises no box.
    // The tab index is read afterwards because the page puts it back when a value is refused.
    page.Tabs()->setCurrentIndex(CPpageRvUser::TabDigital);
    EXPECT_EQ(page.Tabs()->currentIndex(), CPpageRvUser::TabSerial);
    ASSERT_FALSE(m_host.Boxes().empty());
    EXPECT_EQ(m_host.Boxes().back().text, "Please enter an integer between 10 and 5000.");
}

TEST_F(Rv05UserPage, ChangedStopBitsOfTheLocalLinkMarkOnlyThatPort)
{
    CRv05FoundInfo r;
    r.m_read = kAllRead;
    r.m_userConfig[0] = 1;
    r.m_userConfig[1] = 1;
    SetValidSerialValues(r.m_userConfig);
    r.SetPortSettings(1, 9600, 0x03, 0);
    r.SetPortSettings(2, 9600, 0x03, 0);
    CPpageRvUser page;
    page.Prepare(&r);
    page.Tabs()->setCurrentIndex(CPpageRvUser::TabSerial);
    // Version 1.1 offers the packet filter, whereas the 1.0 block in the test above leaves the
    // group disabled.
    EXPECT_TRUE(Control<QWidget>(&page, rvid::FilterGroup)->isEnabled());
    auto* port = Control<QComboBox>(&page, rvid::PortSelect);
    port->setCurrentIndex(1);
    emit port->activated(1);
    auto* stop = Control<QComboBox>(&page, rvid::StopBits);
    // Flow control cannot be set for port 2, so choosing that port has to disable the list.
    EXPECT_FALSE(Control<QComboBox>(&page, rvid::Flow)->isEnabled());
    stop->setCurrentIndex(1);
    emit stop->activated(1);
    EXPECT_EQ(page.ValidateAndCompare(CPpageRvUser::TabSerial), 1);
    EXPECT_TRUE(page.IsDirty());
}

TEST_F(Rv05UserPage, UnknownVersionsShowOnlyConfig)
{
    // The closest versions beyond the newest known one, 1.2: the next minor number and the next
    // major one. Their layout is unknown to the page, so it shows the two version numbers and none
    // of the fields, and hides Write.
    const std::pair<uint8_t, uint8_t> versions[] = {{1, 3}, {2, 0}};
    for (auto [major, minor] : versions) {
        CRv05FoundInfo r;
        r.m_read = kAllRead;
        r.m_userConfig[0] = major;
        r.m_userConfig[1] = minor;
        CPpageRvUser page;
        page.Prepare(&r);
        EXPECT_TRUE(page.IsIncompatible());
        ASSERT_EQ(page.Tabs()->count(), 1);
        EXPECT_EQ(page.Tabs()->tabText(0), QStringLiteral("Config"));
        EXPECT_EQ(Control<QLabel>(&page, rvid::ConfigKnown)->text(), QStringLiteral("01.02"));
        EXPECT_EQ(Control<QLabel>(&page, rvid::ConfigActual)->text().toStdString(),
                  C::VersionText(r.m_userConfig));
        EXPECT_TRUE(Control<QPushButton>(&page, rvid::UserWrite)->isHidden());
        EXPECT_FALSE(page.OnKillActive());
        EXPECT_EQ(page.HelpContext(), 18);
    }
}

TEST_F(Rv05UserPage, HelpContextsSubnetWarningAndPasswordCounters)
{
    // No converter behind the record: the login is cancelled and the pages show the record.
    CRv05FoundInfo r;
    r.m_read = kAllRead;
    r.m_userConfig[0] = 1;
    r.m_userConfig[1] = 2;
    // Without valid timeouts the loop below would be held on the Serial tab, and the help contexts
    // of the later tabs could not be reached.
    SetValidSerialValues(r.m_userConfig);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    ASSERT_FALSE(m_host.Boxes().empty());
    EXPECT_EQ(m_host.Boxes()[0].text, "User not logged (incorrect password or other user is logged in). Not all "
                                      "configuration parameters will display correctly!");
    std::vector<std::string> opened;
    // Records the page that would be opened instead of starting a browser. The opener is set for
    // the whole program and refers to the local list, so it is reset after the loop, before the
    // list goes out of scope.
    CHelpLauncher::SetOpener([&](const QUrl& url) {
        opened.push_back(url.fileName().toStdString());
        return true;
    });
    const struct
    {
        // A tab of -1 marks pages without tabs of their own. On the Application page the context
        // depends on the tab in front, so one page gives four numbers.
        int page, tab, context;
    } cases[] = {{0, -1, 2}, {1, -1, 3}, {2, -1, 5}, {3, -1, 4}, {4, -1, 6},
                 {5, 0, 7},  {5, 1, 8},  {5, 2, 9},  {5, 3, 10}};
    auto* user = Control<CPpageRvUser>(&sheet, rvid::UserPage);
    for (const auto& c : cases) {
        sheet.Pages()->setCurrentIndex(c.page);
        if (c.tab >= 0) user->Tabs()->setCurrentIndex(c.tab);
        EXPECT_EQ(sheet.Page(sheet.Pages()->currentIndex())->HelpContext(), c.context) << c.page << " " << c.tab;
        opened.clear();
        sheet.ShowHelp();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], QFileInfo(CHelpLauncher::PagePath(c.context)).fileName().toStdString());
    }
    CHelpLauncher::SetOpener({});

    // 192.168.1.10/24 towards 10.0.0.5: the range from .0 to .254.
    uint32_t local = 0, mask = 0, converter = 0;
    CRvAddressEdit::Parse(QStringLiteral("192.168.1.10"), local);
    CRvAddressEdit::Parse(QStringLiteral("255.255.255.0"), mask);
    CRvAddressEdit::Parse(QStringLiteral("10.0.0.5"), converter);
    EXPECT_EQ(CPpageRvNet::SubnetWarning(local, mask, converter).toStdString(),
              "Correct settings according to best outgoing\ninterface 192.168.1.10 is:\nIP: from 192.168.1.0 to "
              "192.168.1.254\nMask: 255.255.255.0");
    EXPECT_TRUE(CPpageRvNet::SubnetWarning(local, mask, local + (5u << 24)).isEmpty());

    auto* pw = Control<QLineEdit>(&sheet, rvid::NewPassword);
    // The tick makes the password fields usable, as in the tests that change a password.
    Control<QCheckBox>(&sheet, rvid::ChangePassword)->click();
    // The limit is the converter's 15 bytes: typing stops there, a longer paste is refused whole,
    // and a two-byte letter counts two.
    struct PasswordCase
    {
        const char* name;
        QString typed, pasted;
        QString kept;
        const char* counter;
    } passwords[] = {
        {"typed beyond", QStringLiteral("0123456789abcdefgh"), {}, QStringLiteral("0123456789abcde"), "15 (max)"},
        {"pasted beyond", {}, QStringLiteral("0123456789abcdefghij"), {}, "0  "},
        {"two-byte letters", QString(8, QChar(0xE4)), {}, QString(7, QChar(0xE4)), "14  "},
        {"short", QStringLiteral("abc"), {}, QStringLiteral("abc"), "3  "},
    };
    for (const auto& c : passwords) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, since the limit applies to the whole content and text left over
        // would use up part of the 15 bytes.
        pw->clear();
        // One character at a time, as typed (the test's keyboard knows no letter beyond ASCII).
        for (QChar ch : c.typed) pw->insert(QString(ch));
        if (!c.pasted.isEmpty()) pw->insert(c.pasted);
        // Seven two-byte letters make 14 bytes and an eighth would make 16, so it is refused and
        // the counter stays at 14, below the mark for the maximum. The paste of 20 characters
        // leaves the field empty and is not cut to the first 15.
        EXPECT_EQ(pw->text(), c.kept);
        EXPECT_EQ(Control<QLabel>(&sheet, rvid::NewCount)->text(), QLatin1String(c.counter));
    }
}

} // namespace
