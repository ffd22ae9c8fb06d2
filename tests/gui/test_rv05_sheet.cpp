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

class SheetHost : public guitest::RecordingHost
{
public:
    bool AskPassword(std::string& pw) override
    {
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

class Rv05Sheet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_port = uint16_t(m_sim.BlockPort() + 1);
        ASSERT_TRUE(m_sim.Start({"--rv05", "2", "--rv05-port", std::to_string(m_port), "--locator-port",
                                 std::to_string(m_sim.BlockPort()), "--rv05-boot-ms", "200"}))
            << m_sim.Error();
        dsc_SetLinkOpt(m_port, 300, 3);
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
        CRv05FoundInfo r;
        EXPECT_TRUE(CRvSheetLauncher::FindConverter(m_converters[size_t(i)].address, r));
        return r;
    }

    // What the converter holds now, through a session of its own.
    Block ReadBlock(int i, const char* password = "")
    {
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
        ASSERT_EQ(t.Login(&r, ""), 0);
        ASSERT_EQ(t.WriteUserConfig(&r, b.data(), false), 0);
        t.Logout(&r);
    }

    void Type(QLineEdit* e, const QString& text)
    {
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
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    const char* titles[] = {"Network", "Software", "Hardware", "System", "Service", "Application"};
    ASSERT_EQ(sheet.PageCount(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sheet.Pages()->tabText(i).toStdString(), titles[i]);
    EXPECT_EQ(sheet.Pages()->currentIndex(), 0);
    EXPECT_EQ(Control<QLineEdit>(&sheet, rvid::IpAddress)->text().toStdString(), m_converters[0].address);
    EXPECT_EQ(Control<QComboBox>(&sheet, rvid::IpMode)->currentText(), QStringLiteral("STATIC"));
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
    locate->click();
    EXPECT_EQ(locate->text(), QStringLiteral("Stop Locate"));
    EXPECT_FALSE(m_sim.WaitLine("kxsim rv05 locate " + m_converters[0].serial + " on").empty());
    locate->click();
    EXPECT_EQ(locate->text(), QStringLiteral("Start Locate"));
    EXPECT_FALSE(m_sim.WaitLine("kxsim rv05 locate " + m_converters[0].serial + " off").empty());
    sheet.reject();
    EXPECT_FALSE(r.IsLoggedIn());

    // Without a ping answer: the Network page alone.
    CRv05FoundInfo r2 = Found(1);
    CRvProperties lone(QStringLiteral("RV05 properties"), nullptr);
    lone.Prepare(&r2, 0);
    EXPECT_EQ(lone.PageCount(), 1);
}

TEST_F(Rv05Sheet, OpensFromTheFoundRecordAndPingsItFirst)
{
    if (!CIpHlpApi::Instance()) GTEST_SKIP() << "no echo socket on this machine";
    CRv05FoundInfo r = Found(0);
    int pages = -1;
    // The sheet shows once it has pinged, logged in and read: looked for until then.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* sheet = qobject_cast<CRvProperties*>(QApplication::activeModalWidget());
        if (!sheet || CRvWorker::Busy()) return;
        poll.stop();
        pages = sheet->PageCount();
        Control<QPushButton>(sheet, rvid::Ok)->click();
    });
    poll.start(20);
    EXPECT_FALSE(OpenRv05Properties(nullptr, r));
    EXPECT_EQ(pages, 6);
}

TEST_F(Rv05Sheet, UneditedWriteSendsBackWhatCame)
{
    // The factory block of the simulated converter holds values out of every range.
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    Block before{};
    std::memcpy(before.data(), r.m_userConfig, before.size());
    auto* user = Control<CPpageRvUser>(&sheet, rvid::UserPage);
    ASSERT_NE(user, nullptr);
    for (int tab = 0; tab < 4; ++tab) user->Tabs()->setCurrentIndex(tab);
    EXPECT_EQ(user->Tabs()->currentIndex(), 3);
    Control<QPushButton>(&sheet, rvid::UserWrite)->click();
    EXPECT_FALSE(m_sim.WaitLine("kxsim rv05 config " + m_converters[0].serial).empty());
    EXPECT_EQ(ReadBlock(0), before);
}

TEST_F(Rv05Sheet, EditedTemplateAndDigitalInputReachTheConverterAlone)
{
    Block before{};
    before[0] = 1;
    before[1] = 2;
    std::memcpy(before.data() + 2, "Varnok-RV05Conf", 15);
    for (size_t i = C::kDiBlock + C::kDiNames; i < C::kDiBlock + C::kDiSize; ++i) before[i] = uint8_t('a' + i % 7);
    WriteBlock(0, before);
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    ASSERT_EQ(std::memcmp(r.m_userConfig, before.data(), before.size()), 0);
    auto* user = Control<CPpageRvUser>(&sheet, rvid::UserPage);
    ASSERT_NE(user, nullptr);

    // The first request template gets one fixed byte; input 2 is watched under a new name.
    Block expected = before;
    uint8_t* t = CRvTemplate::At(expected.data() + C::kRequestTable, 0);
    CRvTemplate::ToggleState(t);
    ASSERT_TRUE(CRvTemplate::ApplyText(t, 0, "A5", false));
    expected[C::kDiBlock + C::kDiEnabled] |= 2;
    C::SetDiName(expected.data() + C::kDiBlock, 1, "Door");

    user->Tabs()->setCurrentIndex(CPpageRvUser::TabEvents);
    QTimer::singleShot(0, [&] {
        CPktTemplatesDlg* dlg = user->Templates();
        dlg->CheckClicked(CPktTemplatesDlg::Requests, 0);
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
    for (size_t i = 0; i < C::kSize; ++i) ASSERT_EQ(after[i], expected[i]) << "offset " << i;
    EXPECT_FALSE(user->IsDirty());
    EXPECT_TRUE(r.m_changed);
}

TEST_F(Rv05Sheet, StopBitsOfTheLocalLinkWriteTheBlockAndPortTwoOnly)
{
    testenv::LogWaiter log;
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    auto* user = Control<CPpageRvUser>(&sheet, rvid::UserPage);
    user->Tabs()->setCurrentIndex(CPpageRvUser::TabSerial);
    auto* port = Control<QComboBox>(&sheet, rvid::PortSelect);
    port->setCurrentIndex(1);
    emit port->activated(1);
    auto* stop = Control<QComboBox>(&sheet, rvid::StopBits);
    stop->setCurrentIndex(1);
    emit stop->activated(1);
    Control<QPushButton>(&sheet, rvid::UserWrite)->click();
    EXPECT_TRUE(log.Contains("User information written OK"));
    EXPECT_TRUE(log.Contains("Configuration of serial link 2 written OK"));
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

    CRv05FoundInfo again = Found(0);
    char ip[20];
    CRv05FoundInfo::FormatAddress(again.m_ipValue, ip, sizeof ip);
    EXPECT_STREQ(ip, "127.1.2.3");
    CNEUpgTools t;
    EXPECT_NE(t.Login(&again, ""), 0);
    EXPECT_EQ(t.Login(&again, "secret1"), 0);
    t.Logout(&again);
}

TEST_F(Rv05Sheet, ConfigurationStoredFromOneConverterLoadsIntoAnother)
{
    // Converter 1 gets a block of its own first, so that the load shows.
    Block source = ReadBlock(0);
    C::SetDiName(source.data() + C::kDiBlock, 0, "stored");
    C::Set16(source.data(), C::kServerPort, 4321);
    WriteBlock(0, source);
    testenv::ScratchDir dir;
    const QString file = QString::fromStdString(dir.Path() + "/rv05.cfg");
    guitest::FileAnswer answer(file);
    {
        CRv05FoundInfo r = Found(0);
        CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
        sheet.Prepare(&r, 1);
        Control<QPushButton>(&sheet, rvid::Store)->click();
        EXPECT_TRUE(m_host.Shown("Configuration saved successfully"));
        EXPECT_EQ(Control<QLineEdit>(&sheet, rvid::StorePath)->text(), file);
        sheet.reject();
    }
    CRv05FoundInfo r2 = Found(1);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r2, 1);
    sheet.show();
    Control<QPushButton>(&sheet, rvid::Load)->click();
    EXPECT_TRUE(m_host.Shown("Configuration loaded successfully, RV05 is going to restart"));
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(m_sim.WaitLine("kxsim rebooted " + m_converters[1].serial).empty());
    EXPECT_EQ(ReadBlock(1), source);
}

TEST_F(Rv05Sheet, ConverterGoneBeforeTheWriteKeepsThePage)
{
    CRv05FoundInfo r = Found(0);
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    auto* user = Control<CPpageRvUser>(&sheet, rvid::UserPage);
    const Block saved = user->Saved();
    user->Tabs()->setCurrentIndex(CPpageRvUser::TabServer);
    Type(Control<QLineEdit>(&sheet, rvid::ServerPort), QStringLiteral("5000"));
    ASSERT_TRUE(m_sim.SetFaults("[all]\nrv05-silent=1\n"));
    Control<QPushButton>(&sheet, rvid::UserWrite)->click();
    EXPECT_TRUE(m_host.Shown("No all parts of configuration was succesfully written"));
    EXPECT_EQ(user->Saved(), saved);
    EXPECT_TRUE(user->IsDirty());
}

// The Application page over blocks that came from no converter: fields at their offsets, and a
// block goes back byte for byte whatever its fields hold.
class Rv05UserPage : public ::testing::Test
{
protected:
    guitest::RecordingHost m_host;
};

TEST_F(Rv05UserPage, UneditedBlocksGoBackByteExact)
{
    std::mt19937 rng(2121);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        CRv05FoundInfo r;
        for (auto& b : r.m_userConfig) b = uint8_t(rng());
        r.m_userConfig[0] = uint8_t(round % 2);
        r.m_userConfig[1] = uint8_t(round % 3);
        r.SetPortSettings(1, rng(), uint8_t(rng()), uint8_t(rng()));
        CPpageRvUser page;
        page.Prepare(&r);
        ASSERT_FALSE(page.IsIncompatible());
        for (int tab = 0; tab < 4; ++tab) {
            page.Tabs()->setCurrentIndex(tab);
            ASSERT_EQ(page.Tabs()->currentIndex(), tab) << "tab " << tab << " refused an untouched value";
        }
        for (int tab = 0; tab < 4; ++tab) EXPECT_EQ(page.ValidateAndCompare(tab), 1);
        EXPECT_FALSE(page.IsDirty());
        const CPpageRvUser::Block out = page.Compose();
        EXPECT_EQ(std::memcmp(out.data(), r.m_userConfig, C::kSize), 0);
    }
}

TEST_F(Rv05UserPage, FieldsShowAtTheirOffsets)
{
    CRv05FoundInfo r;
    uint8_t* b = r.m_userConfig;
    b[0] = 1;
    b[1] = 0;
    C::Set16(b, C::kServerPort, 4001);
    C::Set32(b, C::kCharTimeout, 5);  // out of range, read from a converter
    C::Set16(b, C::kFilterCount, 3);
    for (int i = 0; i < 3; ++i) C::Set32(b, C::kFilterEntries + 4 * size_t(i), 0x0100007Fu + (uint32_t(i) << 24));
    C::Set16(b, C::kEventTimeLimit, 90);
    b[C::kDiBlock + C::kDiEnabled] = 1;
    b[C::kDiBlock + C::kDiSeverity] = 3;
    r.SetPortSettings(2, 9600, 0x03, 0);
    CPpageRvUser page;
    page.Prepare(&r);
    EXPECT_EQ(Control<QLineEdit>(&page, rvid::ServerPort)->text(), QStringLiteral("4001"));
    EXPECT_EQ(Control<QLineEdit>(&page, rvid::TimeLimit)->text(), QStringLiteral("1"));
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
    EXPECT_EQ(C::Get16(out.data(), C::kFilterCount), 2);
    EXPECT_EQ(C::Get32(out.data(), C::kFilterEntries + 4), 0u);
    EXPECT_EQ(C::Get32(out.data(), C::kFilterEntries + 8), 0x0300007Fu);
    EXPECT_EQ(C::Get16(out.data(), C::kEventTimeLimit), 300);
    EXPECT_EQ(C::Get32(out.data(), C::kCharTimeout), 5u);  // untouched, kept
    EXPECT_EQ(out[C::kDiBlock + C::kDiSeverity], 3);
    EXPECT_TRUE(page.IsDirty());

    // A typed character timeout of 5 is refused and the Serial tab stays.
    page.Tabs()->setCurrentIndex(CPpageRvUser::TabSerial);
    auto* ct = Control<QLineEdit>(&page, rvid::CharTimeout);
    ct->setText(QStringLiteral("6"));
    page.Tabs()->setCurrentIndex(CPpageRvUser::TabDigital);
    EXPECT_EQ(page.Tabs()->currentIndex(), CPpageRvUser::TabSerial);
    ASSERT_FALSE(m_host.Boxes().empty());
    EXPECT_EQ(m_host.Boxes().back().text, "Please enter an integer between 10 and 5000.");
}

TEST_F(Rv05UserPage, ChangedStopBitsOfTheLocalLinkMarkOnlyThatPort)
{
    CRv05FoundInfo r;
    r.m_userConfig[0] = 1;
    r.m_userConfig[1] = 1;
    r.SetPortSettings(1, 9600, 0x03, 0);
    r.SetPortSettings(2, 9600, 0x03, 0);
    CPpageRvUser page;
    page.Prepare(&r);
    page.Tabs()->setCurrentIndex(CPpageRvUser::TabSerial);
    EXPECT_TRUE(Control<QWidget>(&page, rvid::FilterGroup)->isEnabled());
    auto* port = Control<QComboBox>(&page, rvid::PortSelect);
    port->setCurrentIndex(1);
    emit port->activated(1);
    auto* stop = Control<QComboBox>(&page, rvid::StopBits);
    EXPECT_FALSE(Control<QComboBox>(&page, rvid::Flow)->isEnabled());
    stop->setCurrentIndex(1);
    emit stop->activated(1);
    EXPECT_EQ(page.ValidateAndCompare(CPpageRvUser::TabSerial), 1);
    EXPECT_TRUE(page.IsDirty());
}

TEST_F(Rv05UserPage, UnknownVersionsShowOnlyConfig)
{
    const std::pair<uint8_t, uint8_t> versions[] = {{1, 3}, {2, 0}};
    for (auto [major, minor] : versions) {
        CRv05FoundInfo r;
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
    r.m_userConfig[0] = 1;
    r.m_userConfig[1] = 2;
    CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
    sheet.Prepare(&r, 1);
    ASSERT_FALSE(m_host.Boxes().empty());
    EXPECT_EQ(m_host.Boxes()[0].text, "User not logged (incorrect password or other user is logged in). Not all "
                                      "configuration parameters will display correctly!");
    std::vector<std::string> opened;
    CHelpLauncher::SetOpener([&](const QUrl& url) {
        opened.push_back(url.fileName().toStdString());
        return true;
    });
    const struct
    {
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
    Control<QCheckBox>(&sheet, rvid::ChangePassword)->click();
    pw->setText(QStringLiteral("0123456789abcdefgh"));
    EXPECT_EQ(pw->text().size(), 15);
    EXPECT_EQ(Control<QLabel>(&sheet, rvid::NewCount)->text(), QStringLiteral("15 (max)"));
    pw->setText(QStringLiteral("abc"));
    EXPECT_EQ(Control<QLabel>(&sheet, rvid::NewCount)->text(), QStringLiteral("3  "));
}

} // namespace
