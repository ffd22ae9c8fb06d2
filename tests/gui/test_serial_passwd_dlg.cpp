// The serial-number request and "Login": the checks of OK, the MAC's last five digits, the modes'
// groups and the network settings; the password's counter; and the request of a BIOS upgrade of a
// simulated adapter answered in the window while the upgrade worker waits.
#include "MainWindowKit.h"

#include "BiosImage.h"
#include "KxSimProcess.h"
#include "PasswdDlg.h"
#include "SerialNumDlg.h"
#include "archive/ArchiveKey.h"
#include "archive/tpack/TPack.h"
#include "controls/IpAddressCtrl.h"
#include "discovery/Kx16FoundInfo.h"
#include "upgrade/UpgKx16files.h"

#include <QClipboard>
#include <QGroupBox>
#include <QRadioButton>
#include <QtTest/QTest>
#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace mainwin;
using guitest::WaitUntil;

namespace {

// Runs one request through the dialog; `fill` sets the controls before OK (answers are queued).
struct Answer
{
    int known = -1;
    std::string serial = "unset", mask, gateway;
    int dhcp = -1;
};

Answer Ask(CSerialNumDlg& d, int mode, const std::function<void(CSerialNumDlg*)>& fill)
{
    OnShown<CSerialNumDlg>([fill](CSerialNumDlg* shown) { fill(shown); });
    Answer a;
    a.known = d.Request(mode, "127.0.0.30", a.serial, a.mask, a.gateway, a.dhcp);
    return a;
}

TEST(SerialNumDlg, ChoicesChecksAndTheNetworkSettings)
{
    Services services;
    TestHost host;
    QWidget main;
    CSerialNumDlg d(&main);
    EXPECT_FALSE(d.isVisible());

    struct Case
    {
        const char* radio;
        const char* serial;
        const char* mac;
        std::vector<int> answers;  // WARNING question, then more OKs
        std::vector<std::string> boxes;
        const char* result;
        bool paste = false;  // the texts come through the clipboard and Ctrl+V, not set
    };
    const std::string warn = "BE CAREFUL!!! Are you sure with this parameters? ";
    const Case cases[] = {
        {CSerialNumDlg::kMacRadioId, "", "00304F0A1B2C", {HB_IDYES}, {warn}, "A1B2C"},
        {CSerialNumDlg::kSerialRadioId, "1A2B3", "", {HB_IDYES}, {warn}, "1A2B3"},
        // Too short: refused after the question, then No to the question once more, then OK with Nothing.
        {CSerialNumDlg::kSerialRadioId, "1A2B", "", {HB_IDYES}, {warn, "Serial number must be 5 digits length!"}, nullptr},
        {CSerialNumDlg::kMacRadioId, "", "00304F0A1B", {HB_IDYES}, {warn, "MAC address must be 12 digits length!"}, nullptr},
        {CSerialNumDlg::kNothingRadioId, "12345", "", {HB_IDYES}, {warn}, ""},
        // Pasted: no key filter stands between; what is left after trimming is checked.
        {CSerialNumDlg::kSerialRadioId, "ZZ-Z!", "", {HB_IDYES}, {warn, "Serial number must be 5 digits length!"}, nullptr, true},
        {CSerialNumDlg::kSerialRadioId, " 12 4", "", {HB_IDYES}, {warn, "Serial number must be 5 digits length!"}, nullptr, true},
        {CSerialNumDlg::kSerialRadioId, " 1A2B", "", {HB_IDYES}, {warn, "Serial number must be 5 digits length!"}, nullptr, true},
        {CSerialNumDlg::kSerialRadioId, "4c5d6", "", {HB_IDYES}, {warn}, "4c5d6", true},
        {CSerialNumDlg::kMacRadioId, "", "00304F0A1B2G", {HB_IDYES}, {warn, "MAC address must be 12 digits length!"}, nullptr, true},
        {CSerialNumDlg::kMacRadioId, "", " 00304F0A1B2", {HB_IDYES}, {warn, "MAC address must be 12 digits length!"}, nullptr, true},
        {CSerialNumDlg::kMacRadioId, "", "00:30:4F:0A:", {HB_IDYES}, {warn, "MAC address must be 12 digits length!"}, nullptr, true},
    };
    const auto enter = [](QLineEdit* edit, const char* text, bool paste) {
        edit->clear();
        if (!paste) {
            edit->setText(QLatin1String(text));
            return;
        }
        QApplication::clipboard()->setText(QLatin1String(text));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit->text(), QLatin1String(text)) << "the paste did not arrive";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radio + std::string(" ") + c.serial + c.mac);
        host.ClearBoxes();
        Answer a = Ask(d, CSerialNumDlg::ModeSerial, [&](CSerialNumDlg* s) {
            enter(C<QLineEdit>(s, CSerialNumDlg::kSerialEditId), c.serial, c.paste);
            enter(C<QLineEdit>(s, CSerialNumDlg::kMacEditId), c.mac, c.paste);
            C<QRadioButton>(s, c.radio)->setChecked(true);
            host.answers = std::deque<int>(c.answers.begin(), c.answers.end());
            C<QPushButton>(s, CSerialNumDlg::kOkId)->click();
            std::vector<std::string> texts;
            for (const auto& b : host.Boxes()) texts.push_back(b.text);
            EXPECT_EQ(texts, c.boxes);
            // Refused: still open; No to the question keeps it open too; Cancel ends it.
            if (!c.result) {
                EXPECT_TRUE(s->isVisible());
                host.answers = {HB_IDNO};
                C<QPushButton>(s, CSerialNumDlg::kOkId)->click();
                EXPECT_TRUE(s->isVisible());
                C<QPushButton>(s, CSerialNumDlg::kCancelId)->click();
            }
        });
        EXPECT_EQ(a.serial, c.result ? c.result : "");
        EXPECT_EQ(a.known, 0);  // mode 1 reports no network settings
        EXPECT_TRUE(d.IsClosed());
        EXPECT_FALSE(d.isVisible());
    }

    // Modes: the groups, the heading and the network group's title.
    struct ModeCase
    {
        int mode;
        bool serialGroup, netGroup;
        const char* heading;
    };
    const ModeCase modes[] = {
        {1, true, false, "Dravist couldn't retrieve IPC@CHIP serial number! This is necessary to upgrade BIOS !!!"},
        {2, false, true, "Dravist couldn't retrieve network configuration! This is necessary to upgrade BIOS !!!"},
        {3, true, true,
         "Dravist couldn't retrieve network config. and serial number! This is necessary to upgrade BIOS !!!"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        d.Setup(m.mode, "127.0.0.31");
        EXPECT_EQ(C<QGroupBox>(&d, CSerialNumDlg::kSerialGroupId)->isEnabled(), m.serialGroup);
        EXPECT_EQ(C<QGroupBox>(&d, CSerialNumDlg::kNetGroupId)->isEnabled(), m.netGroup);
        EXPECT_EQ(C<QLabel>(&d, CSerialNumDlg::kHeadingId)->text(), QLatin1String(m.heading));
        if (m.netGroup) {
            EXPECT_EQ(C<QGroupBox>(&d, CSerialNumDlg::kNetGroupId)->title(),
                      QStringLiteral("Do you know detailed config. for 127.0.0.31"));
        }
    }

    // Mode 2: the settings given; "No, I don't" reports them unknown; Cancel too.
    host.answers.clear();
    Answer a = Ask(d, CSerialNumDlg::ModeNetwork, [&](CSerialNumDlg* s) {
        C<CIpAddressCtrl>(s, CSerialNumDlg::kMaskId)->SetAddress(QStringLiteral("255.255.0.0"));
        C<CIpAddressCtrl>(s, CSerialNumDlg::kGatewayId)->SetAddress(QStringLiteral("127.0.0.1"));
        C<QCheckBox>(s, CSerialNumDlg::kDhcpId)->setChecked(true);
        host.answers = {HB_IDYES};
        C<QPushButton>(s, CSerialNumDlg::kOkId)->click();
    });
    EXPECT_EQ(a.known, 1);
    EXPECT_EQ(a.mask, "255.255.0.0");
    EXPECT_EQ(a.gateway, "127.0.0.1");
    EXPECT_EQ(a.dhcp, 1);
    EXPECT_EQ(a.serial, "unset");  // mode 2 asks nothing of the serial
    a = Ask(d, CSerialNumDlg::ModeNetwork, [&](CSerialNumDlg* s) {
        C<QCheckBox>(s, CSerialNumDlg::kUnknownId)->setChecked(true);
        host.answers = {HB_IDYES};
        C<QPushButton>(s, CSerialNumDlg::kOkId)->click();
    });
    EXPECT_EQ(a.known, 0);
    // Blank settings are refused on OK, and Cancel leaves them unknown.
    host.ClearBoxes();
    a = Ask(d, CSerialNumDlg::ModeBoth, [&](CSerialNumDlg* s) {
        host.answers = {HB_IDYES};
        C<QRadioButton>(s, CSerialNumDlg::kNothingRadioId)->setChecked(true);
        C<QPushButton>(s, CSerialNumDlg::kOkId)->click();
        EXPECT_EQ(host.LastText(), "Mask and gateway must be complete addresses!");
        C<QPushButton>(s, CSerialNumDlg::kCancelId)->click();
    });
    EXPECT_EQ(a.known, 0);
    EXPECT_EQ(a.serial, "");
    // The window's own close button counts as Cancel: the request always ends.
    a = Ask(d, CSerialNumDlg::ModeSerial, [](CSerialNumDlg* s) { s->close(); });
    EXPECT_TRUE(d.IsClosed());
    EXPECT_EQ(a.serial, "");
}

TEST(PasswdDlg, CounterLimitAndResult)
{
    CPasswdDlg d;
    d.show();
    auto* edit = C<QLineEdit>(&d, CPasswdDlg::kEditId);
    auto* counter = C<QLabel>(&d, CPasswdDlg::kCounterId);
    EXPECT_EQ(counter->text(), QStringLiteral(" "));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    struct Case
    {
        const char* typed;
        const char* counter;
    };
    const Case cases[] = {{"abc", "3 characters"},
                          {"0123456789abcde", "15 characters (maximum)"},
                          {"0123456789abcdefXYZ", "15 characters (maximum)"},
                          {"", "0 characters"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        edit->clear();
        QTest::keyClicks(edit, QLatin1String(c.typed));
        EXPECT_EQ(counter->text(), QLatin1String(c.counter));
    }
    // Bytes, not characters: two-byte letters stop at seven, and a paste beyond is refused whole.
    edit->clear();
    for (int i = 0; i < 8; ++i) edit->insert(QString(QChar(0xE4)));  // typed one at a time
    EXPECT_EQ(edit->text(), QString(7, QChar(0xE4)));
    EXPECT_EQ(counter->text(), QStringLiteral("14 bytes"));
    edit->clear();
    edit->insert(QStringLiteral("0123456789abcdefghij"));
    EXPECT_EQ(edit->text(), QString());
    // Text put in past the edit's own check is refused at OK, never cut.
    edit->setText(QStringLiteral("0123456789abcdefXYZ"));
    C<QPushButton>(&d, CPasswdDlg::kOkId)->click();
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.Password(), "");
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("0123456789abcdefXYZ"));
    C<QPushButton>(&d, CPasswdDlg::kOkId)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.Password(), "0123456789abcde");
    CPasswdDlg cancelled;
    cancelled.show();
    QTest::keyClicks(C<QLineEdit>(&cancelled, CPasswdDlg::kEditId), QStringLiteral("secret"));
    C<QPushButton>(&cancelled, CPasswdDlg::kCancelId)->click();
    EXPECT_EQ(cancelled.Password(), "");
}

TEST(SerialNumberInTheWindow, BiosUpgradeOfASimulatedAdapterAsksAndTakesTheMacDigits)
{
    testenv::KxSimProcess sim;
    testenv::ScratchDir work;
    ASSERT_TRUE(sim.Start({"--kx16", "1", "--locator-port", std::to_string(sim.BlockPort()), "--boot-ms", "50",
                           "--flash-ms", "100"}))
        << sim.Error();
    Services services(sim.TelnetPort(), sim.FtpPort());
    TestHost host;
    const testenv::SimDevice dev = sim.Devices()[0];

    // The inner archive with the BIOS image, as an upgrade has it loaded.
    const std::string root = work / "pack";
    ::mkdir(root.c_str(), 0755);
    ASSERT_TRUE(testenv::WriteFile(root + "/bios.hex", testbios::TemplateImage(20000, 40)));
    char key[kArchiveKeyBuffer] = {};
    ASSERT_TRUE(GetArchiveKeyTable(key));
    const std::string inner = work / "inner.bin";
    ASSERT_NE(TPack_CreateArchive(root.c_str(), inner.c_str(), key), 0);
    ASSERT_NE(TPack_LoadArchive(inner.c_str(), key), 0);

    CDravistDlg dlg;
    host.SetMainWindow(&dlg);
    dlg.Locator().SetPort(sim.BlockPort());
    dlg.show();
    // The adapter's MAC from the search, as a user reads it off the label.
    Load(dlg, ManifestArchive(services.Dir(), "k.kxa", Kx16Manifest("kx16")));
    ASSERT_TRUE(WaitUntil([&] { return dlg.Found().Count() == 1; }, 20000));
    dlg.StopSearch();
    std::string mac;
    dlg.Found().With(0, [&](CBaseFoundInfo* r) {
        if (auto* k = dynamic_cast<CKx16FoundInfo*>(r)) mac = k->m_physAddress;
    });
    ASSERT_EQ(mac.size(), 12u);

    // The worker runs the load; the request shows the window's dialog, answered by its controls.
    bool shown = false;
    OnShown<CSerialNumDlg>([&](CSerialNumDlg* s) {
        shown = true;
        EXPECT_FALSE(C<QGroupBox>(s, CSerialNumDlg::kNetGroupId)->isEnabled());  // chip.ini known: serial only
        C<QLineEdit>(s, CSerialNumDlg::kMacEditId)->setFocus();
        QTest::keyClicks(C<QLineEdit>(s, CSerialNumDlg::kMacEditId), QString::fromStdString(mac));
        C<QRadioButton>(s, CSerialNumDlg::kMacRadioId)->setChecked(true);
        host.answers = {HB_IDYES};
        C<QPushButton>(s, CSerialNumDlg::kOkId)->click();
    });
    std::atomic<int> result{99};
    std::thread worker([&] {
        CUpgKx16files up;
        up.SetAddress(dev.address.c_str());
        int r = up.OpenFtp();
        if (r == 0) r = up.PrepareTelnet(0, nullptr);
        if (r == 0) r = up.UpgradeBios("bios.hex", true, "");
        up.CloseAll();
        up.Finish();
        result = r;
    });
    const bool ended = WaitUntil([&] { return result != 99; }, 120000);
    if (!ended) dlg.findChild<CSerialNumDlg*>()->reject();  // never leave the worker waiting
    worker.join();
    TPack_UnloadArchive();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(shown);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(sim.WaitLine("kxsim rebooted " + dev.serial).empty()) << sim.Output();
    host.SetMainWindow(nullptr);
}

}  // namespace
