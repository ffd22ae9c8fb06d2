// The KX property sheet: its pages and title by the record, the Network page's checks and
// questions, and end to end in the main window: a double-click on a simulated KX16, "Write" with
// a new address, and the new search that finds the adapter there.
#include "MainWindowKit.h"

#include "KxProperties.h"
#include "KxSimProcess.h"
#include "controls/IpAddressCtrl.h"
#include "discovery/Kx16FoundInfo.h"

#include <QCheckBox>
#include <QTabWidget>

using namespace mainwin;
using guitest::WaitUntil;

namespace {

// Fills the property sheet from records made by hand, presses its buttons and judges the outcome
// by the controls, the message boxes kept in TestHost and the record itself. The Network page gets
// the caller's record by pointer, so a successful write shows in that record and a refused one
// leaves it alone. The last test opens the same sheet by a double-click in the main window and
// follows a new address through the simulator to the next search.
CKx16FoundInfo Record(bool extended)
{
    CKx16FoundInfo r;
    r.SetSerial("0A1B2C3D");
    r.SetName("KX16_001");
    r.SetIp("127.0.0.20");
    r.SetNetmask("255.0.0.0");
    r.SetGateway("127.0.0.1");
    r.SetDhcp(0);
    if (extended) {
        r.m_hasInfo = 1;
        r.SetTarget("SC12-IPC");
        r.SetIdentification("VARNOK");
        r.SetRtosVersion("1.10");
        r.SetModel("KX16");
        r.SetBootVersion("2.0");
        r.SetHwRevision("B");
        r.SetDevInterface(2);
        r.SetPhysAddress("0030560A1B2C");
    }
    return r;
}

CIpAddressCtrl* Ip(CKxProperties& s, const char* id)
{
    return C<CIpAddressCtrl>(&s, id);
}

TEST(KxProperties, PagesAndTitleByTheRecord)
{
    Services services;
    TestHost host;
    {
        CKx16FoundInfo r = Record(false);
        // The last argument decides the pages: false leaves the Network page alone and the title
        // becomes "KX160 Properties" although another was passed in, true adds the second page and
        // keeps the title given.
        CKxProperties sheet(QStringLiteral("KX16 properties"), nullptr, 0, false);
        sheet.NetPage().Init(&r, nullptr, "127.255.255.255");
        sheet.Prepare();
        EXPECT_EQ(sheet.Tabs()->count(), 1);
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("KX160 Properties"));
        EXPECT_EQ(sheet.HelpContext(), 11);
        EXPECT_EQ(C<QLineEdit>(&sheet, CPpageKxNet::kSerialId)->text(), QStringLiteral("0A1B2C3D"));
        EXPECT_EQ(C<QLineEdit>(&sheet, CPpageKxNet::kNameId)->text(), QStringLiteral("KX16_001"));
        QString ip;
        ASSERT_TRUE(Ip(sheet, CPpageKxNet::kIpId)->GetAddress(ip));
        EXPECT_EQ(ip, QStringLiteral("127.0.0.20"));
    }
    CKx16FoundInfo r = Record(true);
    CKxProperties sheet(QStringLiteral("KX16 properties"), nullptr, 0, true);
    sheet.NetPage().Init(&r, nullptr, "127.255.255.255");
    sheet.SystemPage().Fill(r);
    sheet.Prepare();
    EXPECT_EQ(sheet.Tabs()->count(), 2);
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("KX16 properties"));
    const char* const expected[] = {"SC12-IPC", "VARNOK", "1.10", "KX16", "2.0", "B", "2 (Ethernet)", "00:30:56:0A:1B:2C"};
    // FieldCount ends the loop, so expected needs an entry for each field in the order of
    // kFieldIds; a field added to the page without one would read past the array.
    for (int i = 0; i < CPpageKxSystem::FieldCount; ++i)
        EXPECT_EQ(C<QLineEdit>(&sheet, CPpageKxSystem::kFieldIds[i])->text(), QLatin1String(expected[i])) << i;
    sheet.Tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet.HelpContext(), 12);
    // Another interface: no interface text, the address as stored.
    r.SetDevInterface(1);
    sheet.SystemPage().Fill(r);
    EXPECT_EQ(sheet.SystemPage().Text(CPpageKxSystem::DevInterface), QString());
    EXPECT_EQ(sheet.SystemPage().Text(CPpageKxSystem::PhysAddress), QStringLiteral("0030560A1B2C"));
    // Five digits cannot be split into the six pairs of a hardware address, so the text comes back
    // unchanged.
    EXPECT_EQ(CPpageKxSystem::MacText(QStringLiteral("12345")), QStringLiteral("12345"));
}

TEST(KxProperties, NetworkPageChecksAndQuestions)
{
    Services services;
    TestHost host;
    CKx16Locator locator;
    locator.SetPort(9);  // nobody listens: the datagram goes, nothing answers
    CKx16FoundInfo r = Record(false);
    CKxProperties sheet(QStringLiteral("KX16 properties"), nullptr, 0, false);
    CPpageKxNet& net = sheet.NetPage();
    net.Init(&r, &locator, "127.255.255.255");
    sheet.Prepare();
    sheet.show();
    auto* write = C<QPushButton>(&sheet, CPpageKxNet::kWriteId);

    struct Case
    {
        const char* ip;
        const char* mask;
        const char* gateway;
        bool dhcp;
        int answer;       // to a warning, when one is asked
        const char* box;  // the last box's text
        bool written;
    };
    const Case cases[] = {
        {"127.0.0.21", "255.0.0.0", "", false, HB_IDNO, "Bad IP address format", false},
        {"127.0.0.21", "255.0.255.0", "127.0.0.1", false, HB_IDNO, "The netmask 255.0.255.0 is not a valid netmask. Write anyway?", false},
        {"127.0.0.21", "255.255.255.0", "10.0.0.1", false, HB_IDNO,
         "The gateway 10.0.0.1 is outside the subnet of 127.0.0.21/255.255.255.0. Write anyway?", false},
        // With DHCP the adapter takes its own settings: nothing to doubt.
        {"127.0.0.21", "255.0.255.0", "10.0.0.1", true, HB_IDNO, "Network configuration written successfuly", true},
        {"127.0.0.22", "255.0.0.0", "127.0.0.1", false, HB_IDNO, "Network configuration written successfuly", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        Ip(sheet, CPpageKxNet::kIpId)->SetAddress(QLatin1String(c.ip));
        Ip(sheet, CPpageKxNet::kNetmaskId)->SetAddress(QLatin1String(c.mask));
        // SetAddress refuses an empty text and would leave the previous gateway in place, so an
        // incomplete gateway is made by clearing one of its four fields.
        if (*c.gateway) Ip(sheet, CPpageKxNet::kGatewayId)->SetAddress(QLatin1String(c.gateway));
        else Ip(sheet, CPpageKxNet::kGatewayId)->Field(2)->clear();
        C<QCheckBox>(&sheet, CPpageKxNet::kDhcpId)->setChecked(c.dhcp);
        host.ClearBoxes();
        // The answer is No in each row, so a row that ends written also shows that no warning
        // stood in its way.
        host.answers = {c.answer};
        write->click();
        EXPECT_EQ(host.LastText(), c.box);
        EXPECT_EQ(std::string(r.m_ip), c.written ? c.ip : "127.0.0.20");
        if (c.written) { EXPECT_EQ(r.m_dhcp, c.dhcp ? 1 : 0); }
    }
    EXPECT_TRUE(net.Written());
    // OK after the write asks nothing; changing only DHCP asks, and No closes without writing.
    host.ClearBoxes();
    EXPECT_FALSE(net.HasChanges());
    // The last row wrote with DHCP off, so this tick is a real change against the written state.
    C<QCheckBox>(&sheet, CPpageKxNet::kDhcpId)->setChecked(true);
    host.answers = {HB_IDNO};
    C<QPushButton>(&sheet, CKxProperties::kOkId)->click();
    EXPECT_EQ(host.LastText(), "New configuration is not written. Do you want to proceed it?");
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(r.m_dhcp, 0);

    // A failed write: the record stays, and OK closes without asking (the saved values moved on).
    CKx16FoundInfo r2 = Record(false);
    CKxProperties failing(QStringLiteral("KX16 properties"), nullptr, 0, false);
    // The broadcast text is not an IP address, which is what makes the write below fail.
    failing.NetPage().Init(&r2, &locator, "no broadcast");
    failing.Prepare();
    failing.show();
    Ip(failing, CPpageKxNet::kIpId)->SetAddress(QStringLiteral("127.0.0.23"));
    host.ClearBoxes();
    C<QPushButton>(&failing, CPpageKxNet::kWriteId)->click();
    EXPECT_EQ(host.LastText(), "Changing of configuration failed");
    EXPECT_STREQ(r2.m_ip, "127.0.0.20");
    EXPECT_FALSE(failing.NetPage().Written());
    host.ClearBoxes();
    C<QPushButton>(&failing, CKxProperties::kOkId)->click();
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_FALSE(failing.isVisible());
}

TEST(KxPropertiesInTheWindow, WriteMovesTheAdapterAndTheNewSearchShowsIt)
{
    testenv::KxSimProcess sim;
    ASSERT_TRUE(sim.Start({"--kx16", "1", "--locator-port", std::to_string(sim.BlockPort())})) << sim.Error();
    Services services(sim.TelnetPort(), sim.FtpPort());
    TestHost host;
    const testenv::SimDevice dev = sim.Devices()[0];
    const std::string moved = sim.BlockFirstIp().substr(0, sim.BlockFirstIp().rfind('.')) + ".150";
    {
        CDravistDlg dlg;
        host.SetMainWindow(&dlg);
        // The locator has to use the port the simulator was started with, or the search would find
        // nothing.
        dlg.Locator().SetPort(sim.BlockPort());
        dlg.show();
        Load(dlg, ManifestArchive(services.Dir(), "k.kxa", Kx16Manifest("kx16")));
        auto* found = C<QListView>(&dlg, dlgid::kFoundList);
        ASSERT_TRUE(WaitUntil([&] { return found->model()->rowCount() == 1; }, 20000));
        EXPECT_EQ(found->model()->index(0, 0).data().toString().toStdString(), dev.address + " - " + dev.serial);

        // A sheet closed without a write starts no search.
        dlg.StopSearch();
        // Set before the double-click, because the signal comes back only after the sheet has been
        // closed, and it is this handler that closes it. The checks after the emit rely on that.
        OnShown<CKxProperties>([&](CKxProperties* sheet) { C<QPushButton>(sheet, CKxProperties::kCancelId)->click(); });
        emit found->doubleClicked(found->model()->index(0, 0));
        EXPECT_FALSE(dlg.Locator().IsSearching());
        EXPECT_EQ(found->model()->rowCount(), 1);
        // A double-click on an empty part opens nothing.
        int sheets = 0;
        emit found->doubleClicked(QModelIndex());
        OnShown<CKxProperties>([&](CKxProperties* sheet) {
            ++sheets;
            EXPECT_EQ(sheet->windowTitle(), QStringLiteral("KX16 properties"));
            EXPECT_EQ(sheet->Tabs()->count(), 2);
            EXPECT_EQ(sheet->SystemPage().Text(CPpageKxSystem::Target), QStringLiteral("SC12-IPC"));
            C<CIpAddressCtrl>(sheet, CPpageKxNet::kIpId)->SetAddress(QString::fromStdString(moved));
            C<QPushButton>(sheet, CPpageKxNet::kWriteId)->click();
            C<QPushButton>(sheet, CKxProperties::kOkId)->click();
        });
        emit found->doubleClicked(found->model()->index(0, 0));
        EXPECT_EQ(sheets, 1);
        // Still the text of the write: OK follows it without a change in between and so raises no
        // box of its own.
        EXPECT_EQ(host.LastText(), "Network configuration written successfuly");
        ASSERT_FALSE(sim.WaitLine("kxsim changed " + dev.serial).empty()) << sim.Output();
        // The new search lists the adapter at its new address.
        EXPECT_TRUE(dlg.Locator().IsSearching());
        // The count alone could be met by a row with the old address, so the text is part of the
        // condition.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return found->model()->rowCount() == 1 &&
                       found->model()->index(0, 0).data().toString().startsWith(QString::fromStdString(moved + " - "));
            },
            20000));
        dlg.StopSearch();
        // The host outlives the window, so its pointer is dropped before the window is destroyed.
        host.SetMainWindow(nullptr);
    }
}

}  // namespace
