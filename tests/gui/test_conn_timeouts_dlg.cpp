// "Connection timeouts" (template 151): filled from the store, Defaults, integer check, OK saves,
// Cancel changes nothing, Help at context 1.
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

class TimeoutsDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store.m_nTelnetTimeout = 11;
        store.m_nTelnetRetry = 12;
        store.m_nFtpTimeout = 13;
        store.m_nFtpRetry = 14;
        store.m_nFtpPassiveMode = 1;
        store.m_nUdpTimeout = 15;
        store.m_nUdpRetry = 16;
        store.Save();
        theTimeouts = &store;
        saved = testenv::ReadFile(config.Path());
        ASSERT_FALSE(saved.empty());
    }
    void TearDown() override { theTimeouts = nullptr; }

    QString Text(CConnTimeoutsDlg& dlg, const char* id) { return Control<QLineEdit>(&dlg, id)->text(); }
    void SetText(CConnTimeoutsDlg& dlg, const char* id, const char* text)
    {
        Control<QLineEdit>(&dlg, id)->setText(QLatin1String(text));
    }
    void Click(CConnTimeoutsDlg& dlg, const char* id) { Control<QPushButton>(&dlg, id)->click(); }
    std::vector<int> StoreValues(const CConnTimeoutsStore& s)
    {
        return {s.m_nTelnetTimeout, s.m_nTelnetRetry, s.m_nFtpTimeout, s.m_nFtpRetry,
                s.m_nFtpPassiveMode, s.m_nUdpTimeout, s.m_nUdpRetry};
    }

    testenv::ConfigScope config;
    CConnTimeoutsStore store;
    std::string saved;
};

TEST_F(TimeoutsDialog, FilledFromTheStoreWithTheControlsOfTheTemplate)
{
    CConnTimeoutsDlg dlg;
    EXPECT_EQ(dlg.objectName(), QStringLiteral("151"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Connection timeouts"));
    EXPECT_EQ(Text(dlg, "1129"), "11");
    EXPECT_EQ(Text(dlg, "1130"), "12");
    EXPECT_EQ(Text(dlg, "1131"), "13");
    EXPECT_EQ(Text(dlg, "1132"), "14");
    EXPECT_TRUE(Control<QCheckBox>(&dlg, "1133")->isChecked());
    EXPECT_EQ(Text(dlg, "1134"), "15");
    EXPECT_EQ(Text(dlg, "1135"), "16");
    EXPECT_TRUE(Control<QLineEdit>(&dlg, "1130")->isReadOnly());
    EXPECT_FALSE(Control<QLineEdit>(&dlg, "1135")->isEnabled());
    EXPECT_EQ(Control<QPushButton>(&dlg, "1136")->text(), QStringLiteral("Defaults"));
    EXPECT_EQ(Control<QPushButton>(&dlg, "1297")->text(), QStringLiteral("&Help"));
}

TEST_F(TimeoutsDialog, DefaultsThenCancelLeaveStoreAndFileUnchanged)
{
    const auto before = StoreValues(store);
    CConnTimeoutsDlg dlg;
    dlg.show();
    Click(dlg, "1136");
    EXPECT_EQ(Text(dlg, "1129"), "6");
    EXPECT_EQ(Text(dlg, "1130"), "1");
    EXPECT_EQ(Text(dlg, "1131"), "3");
    EXPECT_EQ(Text(dlg, "1132"), "2");
    EXPECT_FALSE(Control<QCheckBox>(&dlg, "1133")->isChecked());
    EXPECT_EQ(Text(dlg, "1134"), "4");
    EXPECT_EQ(Text(dlg, "1135"), "1");
    EXPECT_EQ(StoreValues(store), before);  // Defaults alone touch nothing
    Click(dlg, "2");
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(StoreValues(store), before);
    EXPECT_EQ(testenv::ReadFile(config.Path()), saved);
}

TEST_F(TimeoutsDialog, NonIntegerIsRefusedAndTheDialogStaysOpen)
{
    const char* const bad[] = {"abc", "", "12x", "1.5", "99999999999"};
    for (const char* text : bad) {
        guitest::RecordingHost host;
        CConnTimeoutsDlg dlg;
        dlg.show();
        SetText(dlg, "1131", text);
        Click(dlg, "1");
        auto boxes = host.Boxes();
        ASSERT_EQ(boxes.size(), 1u) << text;
        EXPECT_EQ(boxes[0].text, "Please enter an integer.");
        EXPECT_TRUE(dlg.isVisible()) << text;
        EXPECT_EQ(store.m_nFtpTimeout, 13);
        EXPECT_EQ(testenv::ReadFile(config.Path()), saved);
    }
}

TEST_F(TimeoutsDialog, OkSavesAllSevenValues)
{
    guitest::RecordingHost host;
    CConnTimeoutsDlg dlg;
    dlg.show();
    SetText(dlg, "1129", "20");
    SetText(dlg, "1131", " 21 ");
    SetText(dlg, "1132", "+22");
    Control<QCheckBox>(&dlg, "1133")->setChecked(false);
    SetText(dlg, "1134", "23");
    Click(dlg, "1");
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const std::vector<int> expected{20, 12, 21, 22, 0, 23, 16};
    EXPECT_EQ(StoreValues(store), expected);
    CConnTimeoutsStore reread;
    reread.Load();
    EXPECT_EQ(StoreValues(reread), expected);
}

TEST_F(TimeoutsDialog, HelpOpensContextOne)
{
    std::vector<QUrl> opened;
    CHelpLauncher::SetOpener([&](const QUrl& url) { opened.push_back(url); return true; });
    CConnTimeoutsDlg dlg;
    Click(dlg, "1297");
    CHelpLauncher::SetOpener({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_TRUE(opened[0].path().endsWith(QStringLiteral("/help/1.html"))) << opened[0].toString().toStdString();
}

TEST(TimeoutsDialogNoStore, ShowsDefaultsAndOkChangesNothing)
{
    testenv::ConfigScope config;
    ASSERT_EQ(theTimeouts, nullptr);
    CConnTimeoutsDlg dlg;
    EXPECT_EQ(Control<QLineEdit>(&dlg, "1129")->text(), "6");
    Control<QPushButton>(&dlg, "1")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(testenv::ReadFile(config.Path()), "");
}

} // namespace
