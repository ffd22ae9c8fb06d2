// "Connection timeouts" (template 151): filled from the store it is handed, Defaults, integer check,
// OK saves, Cancel changes nothing, Help at context 1. Each dialog gets the test's store and host;
// the process's store and host stay unset, so a dialog that reached for them would fail here.
#include "ControlIds.h"
#include "GuiTest.h"
#include "TestEnv.h"

#include "ConnTimeoutsDlg.h"
#include "HelpLauncher.h"
#include "links/ConnTimeoutsStore.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

using guitest::Control;

namespace {

// Opens the timeouts dialog on a store with known values and compares three things after each
// action: the fields, the store and the settings file. The store is saved before each test, and
// the file's text is kept as the baseline for the cases that must write nothing.
class TimeoutsDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The six numbers all differ, so two fields swapped while filling or saving would show up
        // as a wrong value.
        store.m_nTelnetTimeout = 11;
        store.m_nTelnetRetry = 12;
        store.m_nFtpTimeout = 13;
        store.m_nFtpRetry = 14;
        store.m_nFtpPassiveMode = 1;
        store.m_nUdpTimeout = 15;
        store.m_nUdpRetry = 16;
        store.Save();
        saved = testenv::ReadFile(config.Path());
        ASSERT_FALSE(saved.empty());
        ASSERT_EQ(theTimeouts, nullptr);
        ASSERT_EQ(theHost, nullptr);
    }

    QString Text(CConnTimeoutsDlg& dlg, const char* id) { return Control<QLineEdit>(&dlg, id)->text(); }
    void SetText(CConnTimeoutsDlg& dlg, const char* id, const char* text)
    {
        Control<QLineEdit>(&dlg, id)->setText(QLatin1String(text));
    }
    void Click(CConnTimeoutsDlg& dlg, const char* id) { Control<QPushButton>(&dlg, id)->click(); }
    // The order here is the order of the expected list in the OK test; change both together.
    std::vector<int> StoreValues(const CConnTimeoutsStore& s)
    {
        return {s.m_nTelnetTimeout, s.m_nTelnetRetry, s.m_nFtpTimeout, s.m_nFtpRetry,
                s.m_nFtpPassiveMode, s.m_nUdpTimeout, s.m_nUdpRetry};
    }

    testenv::ConfigScope config;
    CConnTimeoutsStore store;
    guitest::BoxRecorder host;
    std::string saved;
};

TEST_F(TimeoutsDialog, FilledFromTheStoreWithTheControlsOfTheTemplate)
{
    // The dialog is never shown in this test, so the fields must be filled by the constructor.
    CConnTimeoutsDlg dlg(&store, &host);
    EXPECT_EQ(dlg.objectName(), QLatin1String(dlgid::kDlgConnTimeouts));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Connection timeouts"));
    EXPECT_EQ(Text(dlg, dlgid::kTelnetTimeout), "11");
    EXPECT_EQ(Text(dlg, dlgid::kTelnetRetry), "12");
    EXPECT_EQ(Text(dlg, dlgid::kFtpTimeout), "13");
    EXPECT_EQ(Text(dlg, dlgid::kFtpRetry), "14");
    EXPECT_TRUE(Control<QCheckBox>(&dlg, dlgid::kFtpPassive)->isChecked());
    EXPECT_EQ(Text(dlg, dlgid::kUdpTimeout), "15");
    EXPECT_EQ(Text(dlg, dlgid::kUdpRetry), "16");
    // Two of the retry fields cannot be edited by the user: one is read-only, the other disabled.
    // That is why the OK test types into neither and expects their old values.
    EXPECT_TRUE(Control<QLineEdit>(&dlg, dlgid::kTelnetRetry)->isReadOnly());
    EXPECT_FALSE(Control<QLineEdit>(&dlg, dlgid::kUdpRetry)->isEnabled());
    EXPECT_EQ(Control<QPushButton>(&dlg, dlgid::kTimeoutsDefaults)->text(), QStringLiteral("Defaults"));
    EXPECT_EQ(Control<QPushButton>(&dlg, dlgid::kTimeoutsHelp)->text(), QStringLiteral("&Help"));
}

TEST_F(TimeoutsDialog, DefaultsThenCancelLeaveStoreAndFileUnchanged)
{
    const auto before = StoreValues(store);
    CConnTimeoutsDlg dlg(&store, &host);
    dlg.show();
    // Defaults fills the fields only; the store would change at OK, which this test never presses.
    Click(dlg, dlgid::kTimeoutsDefaults);
    EXPECT_EQ(Text(dlg, dlgid::kTelnetTimeout), "6");
    EXPECT_EQ(Text(dlg, dlgid::kTelnetRetry), "1");
    EXPECT_EQ(Text(dlg, dlgid::kFtpTimeout), "3");
    EXPECT_EQ(Text(dlg, dlgid::kFtpRetry), "2");
    EXPECT_FALSE(Control<QCheckBox>(&dlg, dlgid::kFtpPassive)->isChecked());
    EXPECT_EQ(Text(dlg, dlgid::kUdpTimeout), "4");
    EXPECT_EQ(Text(dlg, dlgid::kUdpRetry), "1");
    EXPECT_EQ(StoreValues(store), before);  // Defaults alone touch nothing
    Click(dlg, dlgid::kCancel);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(StoreValues(store), before);
    EXPECT_EQ(testenv::ReadFile(config.Path()), saved);
}

TEST_F(TimeoutsDialog, NonIntegerIsRefusedAndTheDialogStaysOpen)
{
    // Covers letters, an empty field, trailing text, a fraction, and a number above 2147483647,
    // the largest 32-bit int.
    const char* const bad[] = {"abc", "", "12x", "1.5", "99999999999"};
    for (const char* text : bad) {
        // A new recorder and dialog for each text keep the box count at exactly one, whatever the
        // earlier rounds recorded.
        guitest::BoxRecorder perCase;
        CConnTimeoutsDlg dlg(&store, &perCase);
        dlg.show();
        SetText(dlg, dlgid::kFtpTimeout, text);
        Click(dlg, dlgid::kOk);
        auto boxes = perCase.Boxes();
        ASSERT_EQ(boxes.size(), 1u) << text;
        EXPECT_EQ(boxes[0].text, "Please enter an integer.");
        EXPECT_TRUE(dlg.isVisible()) << text;
        EXPECT_EQ(store.m_nFtpTimeout, 13);
        EXPECT_EQ(testenv::ReadFile(config.Path()), saved);
    }
}

TEST_F(TimeoutsDialog, OkSavesAllSevenValues)
{
    CConnTimeoutsDlg dlg(&store, &host);
    dlg.show();
    SetText(dlg, dlgid::kTelnetTimeout, "20");
    // Spaces around the number and a leading plus sign are accepted: these two are stored as 21
    // and 22.
    SetText(dlg, dlgid::kFtpTimeout, " 21 ");
    SetText(dlg, dlgid::kFtpRetry, "+22");
    Control<QCheckBox>(&dlg, dlgid::kFtpPassive)->setChecked(false);
    SetText(dlg, dlgid::kUdpTimeout, "23");
    Click(dlg, dlgid::kOk);
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // In the order of StoreValues: 12 and 16 are the untouched retry values from SetUp, and 0 is
    // the unchecked passive box.
    const std::vector<int> expected{20, 12, 21, 22, 0, 23, 16};
    EXPECT_EQ(StoreValues(store), expected);
    // A second store, loaded afresh, shows that the values reached the file and not just the
    // object the dialog holds.
    CConnTimeoutsStore reread;
    reread.Load();
    EXPECT_EQ(StoreValues(reread), expected);
}

TEST_F(TimeoutsDialog, HelpOpensContextOne)
{
    std::vector<QUrl> opened;
    CHelpLauncher::SetOpener([&](const QUrl& url) { opened.push_back(url); return true; });
    CConnTimeoutsDlg dlg(&store, &host);
    Click(dlg, dlgid::kTimeoutsHelp);
    // Reset before the first ASSERT, which may leave the test early: the opener refers to the
    // local vector and must not outlive it.
    CHelpLauncher::SetOpener({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_TRUE(opened[0].path().endsWith(QStringLiteral("/help/1.html"))) << opened[0].toString().toStdString();
}

// Without a store the dialog still works: it shows the default values, and OK closes it as
// accepted but writes nothing. This test is outside the fixture, whose SetUp would already have
// filled the settings file.
TEST(TimeoutsDialogNoStore, ShowsDefaultsAndOkChangesNothing)
{
    testenv::ConfigScope config;
    CConnTimeoutsDlg dlg(nullptr, nullptr);
    EXPECT_EQ(Control<QLineEdit>(&dlg, dlgid::kTelnetTimeout)->text(), "6");
    Control<QPushButton>(&dlg, dlgid::kOk)->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(testenv::ReadFile(config.Path()), "");
}

} // namespace
