// Finding adapters in the main window without an archive and with one: the "find" menu's three
// entries, the search it starts and stops, "&Define IP manually" during a search.
#include "MainWindowKit.h"

#include "controls/ColorListBox.h"
#include "controls/IpAddressCtrl.h"
#include "rv05/neci/Neci.h"

#include <QMenu>

using namespace mainwin;
using guitest::WaitUntil;

namespace {

class MainWindowFind : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.SetMainWindow(&dlg);
        dlg.Locator().SetPort(9);  // nobody answers there
        dsc_SetLinkOpt(9, 0, 0);   // nor to the converter search
        dlg.show();
    }
    void TearDown() override { dsc_SetLinkOpt(m_rv05Port, 0, 0); }
    // Presses "&Find" and picks the menu entry with that id; answers the entries' texts.
    QStringList FindWithMenu(const char* entry)
    {
        QStringList texts;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions()) texts << a->text();
            QAction* pick = menu->findChild<QAction*>(QLatin1String(entry));
            menu->close();
            if (pick) pick->trigger();
        });
        C<QPushButton>(&dlg, dlgid::kFind)->click();
        return texts;
    }

    Services services;
    TestHost host;
    CDravistDlg dlg;
    int m_rv05Port = dsc_GetPort();
};

TEST_F(MainWindowFind, WithoutAnArchiveTheMenuChoosesTheSearch)
{
    struct Case
    {
        const char* entry;
        int searchType;
        const char* port;
        bool locator;
    };
    const Case cases[] = {{dlgid::kFindKx16, 2, "8001", true},
                          {dlgid::kFindKx160, 4, "8001", true},
                          {dlgid::kFindRv05, 3, "4900", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const QStringList texts = FindWithMenu(c.entry);
        EXPECT_EQ(texts, QStringList({"KX 16", "KX 160/161", "RV 05"}));
        ASSERT_TRUE(WaitUntil([&] { return dlg.SearchType() == c.searchType; }));
        EXPECT_EQ(Text(dlg, dlgid::kUdpPort), QLatin1String(c.port));
        if (c.locator) {
            ASSERT_TRUE(WaitUntil([&] { return dlg.Locator().IsSearching(); }));
            EXPECT_EQ(dlg.Locator().GetChipFilter(), c.searchType == 2 ? "SC12" : "SC143");
            EXPECT_EQ(Text(dlg, dlgid::kFind), QStringLiteral("St&op"));
            // "St&op": the search ends and, with no archive, the next "&Find" offers the menu again.
            C<QPushButton>(&dlg, dlgid::kFind)->click();
            EXPECT_FALSE(dlg.Locator().IsSearching());
            EXPECT_EQ(dlg.SearchType(), 0);
            ASSERT_TRUE(WaitUntil([&] { return Text(dlg, dlgid::kFind) == QStringLiteral("&Find"); }));
        } else {
            // The converter library's search runs on its own thread until "St&op" ends it.
            ASSERT_TRUE(WaitUntil([&] { return dlg.IsSearching(); }));
            EXPECT_EQ(Text(dlg, dlgid::kFind), QStringLiteral("St&op"));
            C<QPushButton>(&dlg, dlgid::kFind)->click();
            ASSERT_TRUE(WaitUntil([&] { return Text(dlg, dlgid::kFind) == QStringLiteral("&Find"); }, 20000));
            EXPECT_FALSE(dlg.IsSearching());
            ASSERT_TRUE(WaitUntil([&] {
                return dlg.LogList()->count() > 0 &&
                       dlg.LogList()->LineText(dlg.LogList()->count() - 1) == QStringLiteral("Found 0 adapters");
            }));
            EXPECT_EQ(dlg.SearchType(), 0);  // the next "&Find" offers the menu again
        }
    }
}

TEST_F(MainWindowFind, DefineIpManuallyDuringASearchStopsItAndEnablesTheAddress)
{
    Load(dlg, ManifestArchive(services.Dir(), "m.kxa", Kx16Manifest("kx16")));
    ASSERT_TRUE(dlg.Locator().IsSearching());
    auto* ip = C<CIpAddressCtrl>(&dlg, dlgid::kIpAddress);
    EXPECT_FALSE(ip->isEnabled());
    C<QCheckBox>(&dlg, dlgid::kManualIp)->click();
    EXPECT_FALSE(dlg.Locator().IsSearching());
    EXPECT_TRUE(ip->isEnabled());
    EXPECT_EQ(Text(dlg, dlgid::kIpLabel), QStringLiteral("&IP Address"));
    EXPECT_TRUE(dlg.GlobalSettings().GetUpgradeBios());
    // Cleared again: the broadcast of the settings, the control disabled.
    C<QCheckBox>(&dlg, dlgid::kManualIp)->click();
    EXPECT_FALSE(ip->isEnabled());
    EXPECT_EQ(Text(dlg, dlgid::kIpLabel), QStringLiteral("&Broadcast"));
    QString text;
    ASSERT_TRUE(ip->GetAddress(text));
    EXPECT_EQ(text, QStringLiteral("127.255.255.255"));
    // An incomplete typed address starts no search.
    C<QCheckBox>(&dlg, dlgid::kManualIp)->click();
    ip->Field(3)->clear();
    host.ClearBoxes();
    C<QPushButton>(&dlg, dlgid::kFind)->click();
    EXPECT_EQ(host.LastText(), "Bad IP address format");
    EXPECT_FALSE(dlg.Locator().IsSearching());
    ASSERT_TRUE(WaitUntil([&] { return Text(dlg, dlgid::kFind) == QStringLiteral("&Find"); }));
}

}  // namespace
