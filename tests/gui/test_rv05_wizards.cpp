// The RV05 reset and BIOS wizards, offscreen, against kxsim's boot loader on a pseudo-terminal
// named in [SerialPorts] of the test's settings file.
#include "GuiTest.h"
#include "KxSimProcess.h"
#include "TestEnv.h"
#include "app/Settings.h"
#include "rv05/RvPaswdReset.h"
#include "rv05/RvWizardIds.h"
#include "rv05/WizRvPswRstOp.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace {

using guitest::Control;
using guitest::WaitUntil;

// Names the key COM200 in the settings and the start of the matching row in the port list.
constexpr int kSimCom = 200;

class Rv05Wizard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Start({"--bootloader"})) << sim.Error();
        for (const auto& d : sim.Devices())
            if (d.kind == "bootloader") loader = d;
        // An empty address would register a port with nothing behind it, and the tests would then
        // fail much later and less clearly.
        ASSERT_FALSE(loader.address.empty());
        // Has to be set before a wizard lists its ports, because the settings section is where the
        // simulated port gets its name.
        CSettings::Set(("COM" + std::to_string(kSimCom)).c_str(), loader.address, CSettings::kSerialPortsSection);
    }

    // The wizard's pages use this to show when they let the user go on.
    bool NextEnabled(QWizard& w) { return w.button(QWizard::NextButton)->isEnabled(); }

    // Pages 1 and 2 as the user goes through them.
    void ThroughPreparation(CRvPaswdReset& w)
    {
        w.next();
        ASSERT_EQ(w.currentId(), 1);
        EXPECT_FALSE(NextEnabled(w));
        auto* done = Control<QCheckBox>(&w, rvwiz::kDoneCheck);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->text().toStdString(), "&Yes, I have done previous steps");
        // Its accelerator ticks it, as a click would.
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &w; }));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_Y, Qt::AltModifier);
        // (a pressed accelerator clicks the box from the event loop)
        EXPECT_TRUE(WaitUntil([&] { return done->isChecked() && NextEnabled(w); }));
        done->click();
        done->click();  // twice: still Next
        EXPECT_TRUE(NextEnabled(w));
        EXPECT_EQ(done->text().toStdString(), "&Yes, I have done previous steps, to continue click Next");
        w.next();
        ASSERT_EQ(w.currentId(), 2);
    }

    void SelectSimPort(CRvPaswdReset& w)
    {
        auto* ports = Control<QListWidget>(&w, rvwiz::kPortList);
        ASSERT_NE(ports, nullptr);
        // The blank after the number is part of the match: it keeps COM200 from also matching a
        // longer number such as COM2001.
        const QString name = QStringLiteral("COM%1 ").arg(kSimCom);
        for (int i = 0; i < ports->count(); ++i)
            if (ports->item(i)->text().startsWith(name)) ports->setCurrentRow(i);
        // Fails when no row matched, since the selection then is not the simulated port.
        ASSERT_EQ(w.Port(), kSimCom);
    }

    // Declared first, so the settings scope is set up before the other members and ends after
    // them, the simulator included.
    testenv::ConfigScope config;
    testenv::ScratchDir dir;
    testenv::LogCapture log;
    guitest::RecordingHost host;
    testenv::KxSimProcess sim;
    testenv::SimDevice loader;
};

// Goes through the complete reset, including a step back, and checks the outcome in the window, in
// the log and at the simulated device.
TEST_F(Rv05Wizard, ResetWalksToItsResultPage)
{
    CRvPaswdReset w(rvwiz::RES_TITLE_RESET);
    ASSERT_EQ(w.Prepare(rvwiz::kModeReset), 0);
    w.show();
    EXPECT_EQ(w.windowTitle().toStdString(), "Reset To Defaults ");
    // The path field is for the BIOS mode. The wizard has been shown, so its absence here is not
    // just that of a closed window.
    EXPECT_FALSE(Control<QLineEdit>(&w, rvwiz::kBiosPathEdit)->isVisible());
    EXPECT_TRUE(NextEnabled(w));
    ThroughPreparation(w);
    SelectSimPort(w);
    EXPECT_FALSE(Control<QProgressBar>(&w, rvwiz::kProgressBar)->isVisible());

    // Back from page 3 starts nothing; the page can be entered again.
    w.back();
    ASSERT_EQ(w.currentId(), 1);
    w.next();
    ASSERT_EQ(w.currentId(), 2);
    // The port is chosen again after the page is entered a second time, so the test does not rely
    // on the old selection surviving.
    SelectSimPort(w);

    Control<QPushButton>(&w, rvwiz::kTestButton)->click();
    auto* testResult = Control<QLabel>(&w, rvwiz::kTestResult);
    // The connection test ends later than the click; the label stays empty until there is a
    // result.
    ASSERT_TRUE(WaitUntil([&] { return !testResult->text().isEmpty(); }, 10000));
    EXPECT_EQ(testResult->text().toStdString(), "Connection OK");
    EXPECT_TRUE(NextEnabled(w));

    w.next();  // performs the reset on the worker; the window keeps running meanwhile
    // Page 3 comes up by itself once the worker has finished, so the test waits for the page id
    // instead of reading it right after next().
    ASSERT_TRUE(WaitUntil([&] { return w.currentId() == 3; }, 15000)) << log.Joined();
    EXPECT_EQ(w.Result(), 0);
    EXPECT_EQ(Control<QLabel>(&w, rvwiz::kResultLine)->text().toStdString(), "SUCCESSFULLY set to default settings");
    EXPECT_EQ(w.button(QWizard::FinishButton)->text().toStdString(), "Done");
    EXPECT_TRUE(log.Contains("Reset to defaults result: SUCCESS"));
    EXPECT_FALSE(sim.WaitLine("kxsim bootloader reset", 5000).empty());
}

// Meets two failures in turn: a file that does not exist, stopped on the first page, and a port
// that cannot be opened, reported on the last.
TEST_F(Rv05Wizard, BiosFailureShowsTheCodeAndTheChecklist)
{
    CRvPaswdReset w(rvwiz::RES_TITLE_BIOS);
    ASSERT_EQ(w.Prepare(rvwiz::kModeBios), 0);
    w.show();
    EXPECT_FALSE(NextEnabled(w));  // until a path is typed
    auto* path = Control<QLineEdit>(&w, rvwiz::kBiosPathEdit);
    QTest::keyClicks(path, QString::fromStdString(dir / "missing.bos"));
    EXPECT_TRUE(NextEnabled(w));
    w.next();  // the file does not exist: the page stays
    EXPECT_EQ(w.currentId(), 0);
    // The count is checked before the first box is read, and it also shows that the user was told
    // just once.
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, "BOS file not found.\nType correct file name!");

    // A port with no device behind it: the failure comes back on page 4.
    ASSERT_TRUE(testenv::WriteFile(dir / "bios.bos", std::string(5000, 'b')));
    path->setText(QString::fromStdString(dir / "bios.bos"));
    ThroughPreparation(w);
    CSettings::Set("COM201", dir / "no-such-device", CSettings::kSerialPortsSection);
    auto* ports = Control<QListWidget>(&w, rvwiz::kPortList);
    // The page filled its list on entry, before COM201 was registered, so the list has to be built
    // again for the new port to appear.
    static_cast<CWizRvPswRstOp*>(w.currentPage())->FillPortList();
    for (int i = 0; i < ports->count(); ++i)
        if (ports->item(i)->text().startsWith(QStringLiteral("COM201 "))) ports->setCurrentRow(i);
    ASSERT_EQ(w.Port(), 201);
    w.next();
    ASSERT_TRUE(WaitUntil([&] { return w.currentId() == 3; }, 15000));
    // The code is checked as the wizard's result and again inside the text that the user sees.
    EXPECT_EQ(w.Result(), -1);
    EXPECT_EQ(Control<QLabel>(&w, rvwiz::kResultLine)->text().toStdString(), "Bios upgrade FAILED (-1)");
    EXPECT_EQ(Control<QLabel>(&w, rvwiz::kStepsHeading)->text().toStdString(), "Try next possibilities:");
    EXPECT_TRUE(log.Contains("Bios upgrade FAILED (-1)"));
}

TEST_F(Rv05Wizard, BiosLoadsTheImage)
{
    // With the closing mark the file has 70001 bytes, more than 16 bits can count, and the
    // differing last byte shows whether the end of the image arrived.
    const std::string image(70000, 'z');
    ASSERT_TRUE(testenv::WriteFile(dir / "bios.bos", image + "!"));
    CRvPaswdReset w(rvwiz::RES_TITLE_BIOS);
    ASSERT_EQ(w.Prepare(rvwiz::kModeBios), 0);
    w.show();
    QTest::keyClicks(Control<QLineEdit>(&w, rvwiz::kBiosPathEdit), QString::fromStdString(dir / "bios.bos"));
    ThroughPreparation(w);
    SelectSimPort(w);
    w.next();
    // Allows 30 s, twice the wait of the reset, since the whole image has to be transferred first.
    ASSERT_TRUE(WaitUntil([&] { return w.currentId() == 3; }, 30000)) << log.Joined();
    EXPECT_EQ(w.Result(), 0) << log.Joined();
    EXPECT_EQ(Control<QLabel>(&w, rvwiz::kResultLine)->text().toStdString(), "Bios upgrade finished SUCCESSFULLY");
    // Compared inside EXPECT_TRUE so that a failure does not print 70001 characters.
    EXPECT_TRUE(testenv::ReadFile(loader.folder + "/bios.bos") == image + "!");
}

} // namespace
