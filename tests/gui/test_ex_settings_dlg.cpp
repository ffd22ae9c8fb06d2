// "Upgrade settings": the groups by adapter kind, the controls over the parameter text, and
// "&Save from:" against a simulated adapter (its chip.ini enciphered into the chosen file, on a
// worker while the dialog stays alive), failing without harm to an existing file.
#include "MainWindowKit.h"

#include "ExSettingsDlg.h"
#include "KxSimProcess.h"
#include "archive/tpack/TPack.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>

using namespace mainwin;
using guitest::WaitUntil;

namespace {

// Only a safety net for the wait on SaveFinished: a save fetches from the simulator, enciphers and
// syncs the file, which on a disk busy with other writing can take far longer than the usual second.
constexpr int kSaveSafetyMs = 5 * 60 * 1000;

QString Status(const CExSettingsDlg& d)
{
    return C<QLabel>(&d, CExSettingsDlg::kStatusId)->text();
}

TEST(ExSettingsDlg, GroupsByKindAndTheControlsOverTheText)
{
    Services services;
    TestHost host;
    struct Case
    {
        int kind;
        bool kx16, kx12;
        const char* text;
    };
    const Case cases[] = {{1, false, true, "DISC:A"},
                          {2, true, false, "NOBIOS:CONFIG:C:\\a.cfg"},
                          {3, false, false, ""},
                          {4, false, false, ""},
                          {5, true, false, "BIOS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        CExSettingsDlg d;
        d.SetTitle("Upgrade settings for 127.0.0.9");
        d.SetAdapterKind(c.kind);
        d.SetBiosOptions(true, c.kind != 5);
        d.ParseParameters(c.text);
        d.AddSaveSource("127.0.0.9");
        d.AddSaveSource("127.0.0.10");
        d.Prepare();
        d.show();
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Upgrade settings for 127.0.0.9"));
        EXPECT_EQ(C<QGroupBox>(&d, CExSettingsDlg::kKx16GroupId)->isEnabled(), c.kx16);
        EXPECT_EQ(C<QGroupBox>(&d, CExSettingsDlg::kKx12GroupId)->isEnabled(), c.kx12);
        if (c.kx16) {
            EXPECT_EQ(C<QCheckBox>(&d, CExSettingsDlg::kUpgradeBiosId)->isEnabled(), c.kind != 5);
        }
        auto* sources = C<QComboBox>(&d, CExSettingsDlg::kSourcesId);
        ASSERT_EQ(sources->count(), 2);
        EXPECT_EQ(sources->currentText(), QStringLiteral("127.0.0.9"));
        // OK takes the controls as they are: the text is built from them.
        C<QPushButton>(&d, CExSettingsDlg::kOkId)->click();
        EXPECT_EQ(d.BuildParameters(), c.text);
    }

    // Changing the controls changes the text; Cancel keeps the old one.
    CExSettingsDlg d;
    d.SetAdapterKind(2);
    d.ParseParameters("BIOS:OLDWORD");
    d.Prepare();
    d.show();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Upgrade settings"));
    C<QCheckBox>(&d, CExSettingsDlg::kUpgradeBiosId)->setChecked(false);
    C<QCheckBox>(&d, CExSettingsDlg::kUseConfigId)->setChecked(true);
    C<QLineEdit>(&d, CExSettingsDlg::kConfigPathId)->setText(QStringLiteral("/cfg/a.cfg"));
    C<QPushButton>(&d, CExSettingsDlg::kCancelId)->click();
    EXPECT_EQ(d.BuildParameters(), "BIOS:OLDWORD");
    d.Prepare();
    d.show();
    C<QCheckBox>(&d, CExSettingsDlg::kUpgradeBiosId)->setChecked(false);
    C<QCheckBox>(&d, CExSettingsDlg::kUseConfigId)->setChecked(true);
    C<QLineEdit>(&d, CExSettingsDlg::kConfigPathId)->setText(QStringLiteral("/cfg/a.cfg"));
    C<QPushButton>(&d, CExSettingsDlg::kOkId)->click();
    EXPECT_EQ(d.BuildParameters(), "NOBIOS:OLDWORD:CONFIG:/cfg/a.cfg");

    // "Save from:" with no source does nothing at all.
    CExSettingsDlg empty;
    empty.SetAdapterKind(2);
    empty.Prepare();
    empty.show();
    C<QPushButton>(&empty, CExSettingsDlg::kSaveFromId)->click();
    EXPECT_FALSE(empty.IsSaving());
    EXPECT_TRUE(host.Boxes().empty());
}

class ExSettingsSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Start({"--kx16", "1"})) << sim.Error();
        services = std::make_unique<Services>(sim.TelnetPort(), sim.FtpPort());
        dev = sim.Devices()[0];
    }
    // Runs a save of the source's chip.ini into path; answers the dialog's result.
    int Save(CExSettingsDlg& d, const std::string& address, const std::string& path)
    {
        int result = 1;
        QObject::connect(&d, &CExSettingsDlg::SaveFinished, [&](int r) { result = r; });
        EXPECT_TRUE(d.StartSave(QString::fromStdString(address), QString::fromStdString(path)));
        EXPECT_TRUE(d.IsSaving());
        // The dialog cannot be closed meanwhile: the worker writes into it.
        C<QPushButton>(&d, CExSettingsDlg::kCancelId)->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(WaitUntil([&] { return result != 1; }, kSaveSafetyMs));
        return result;
    }
    testenv::KxSimProcess sim;
    testenv::SimDevice dev;
    testenv::ScratchDir work;
    std::unique_ptr<Services> services;
    TestHost host;
};

TEST_F(ExSettingsSave, SaveFromEnciphersTheAdaptersChipIni)
{
    CExSettingsDlg d;
    d.SetAdapterKind(2);
    d.AddSaveSource(dev.address);
    d.Prepare();
    d.show();
    // Through the button: the file dialog proposes "adapter.cfg"; the test picks its own folder.
    const std::string path = work / "adapter.cfg";
    guitest::FileAnswer answer(path);
    int result = 1;
    QObject::connect(&d, &CExSettingsDlg::SaveFinished, [&](int r) { result = r; });
    C<QPushButton>(&d, CExSettingsDlg::kSaveFromId)->click();
    ASSERT_EQ(answer.requests.size(), 1u);
    EXPECT_EQ(answer.requests[0].kind, CFileAsk::kSaveFile);
    EXPECT_EQ(answer.requests[0].proposed, QStringLiteral("adapter.cfg"));
    EXPECT_EQ(answer.requests[0].filters, QStringLiteral("CFG Files (*.cfg)"));
    ASSERT_TRUE(WaitUntil([&] { return result != 1; }, kSaveSafetyMs));
    EXPECT_EQ(result, 0) << host.LastText();
    EXPECT_EQ(host.LastText(), "Configuration was successfully saved");
    EXPECT_EQ(C<QLineEdit>(&d, CExSettingsDlg::kConfigPathId)->text().toStdString(), path);
    EXPECT_EQ(Status(d), QStringLiteral(" "));
    // Saving does not tick "use saved configuration".
    EXPECT_FALSE(C<QCheckBox>(&d, CExSettingsDlg::kUseConfigId)->isChecked());

    EXPECT_EQ(TPack_CheckEncryptedFile(path.c_str()), 0);
    const std::string plain = work / "plain.ini";
    ASSERT_EQ(TPack_DecryptFile(plain.c_str(), path.c_str()), 0);
    EXPECT_EQ(testenv::ReadFile(plain), testenv::ReadFile(dev.Drive('a') + "/chip.ini"));
    // Nothing but the file itself is left beside it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(work.Path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2);

    // "&>>" takes only an enciphered configuration file.
    auto browse = [&](const std::string& pick) {
        answer.Answer(pick);
        C<QPushButton>(&d, CExSettingsDlg::kBrowseId)->click();
        EXPECT_EQ(answer.requests.back().kind, CFileAsk::kOpenFile);
    };
    C<QLineEdit>(&d, CExSettingsDlg::kConfigPathId)->clear();
    host.ClearBoxes();
    browse(plain);
    EXPECT_EQ(host.LastText(), "Incorrect format");
    EXPECT_TRUE(C<QLineEdit>(&d, CExSettingsDlg::kConfigPathId)->text().isEmpty());
    EXPECT_FALSE(C<QCheckBox>(&d, CExSettingsDlg::kUseConfigId)->isChecked());
    host.ClearBoxes();
    browse(path);
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_EQ(C<QLineEdit>(&d, CExSettingsDlg::kConfigPathId)->text().toStdString(), path);
    EXPECT_TRUE(C<QCheckBox>(&d, CExSettingsDlg::kUseConfigId)->isChecked());
    // Cancel undoes what the save and "&>>" chose: the text is the one the dialog opened with.
    C<QPushButton>(&d, CExSettingsDlg::kCancelId)->click();
    EXPECT_EQ(d.BuildParameters(), "BIOS");
    d.Prepare();
    d.show();
    EXPECT_TRUE(C<QLineEdit>(&d, CExSettingsDlg::kConfigPathId)->text().isEmpty());
    EXPECT_FALSE(C<QCheckBox>(&d, CExSettingsDlg::kUseConfigId)->isChecked());
    browse(path);
    C<QPushButton>(&d, CExSettingsDlg::kOkId)->click();
    EXPECT_EQ(d.BuildParameters(), "BIOS:CONFIG:" + path);
}

TEST_F(ExSettingsSave, AFailedSaveKeepsTheOldFileAndSaysWhy)
{
    const std::string path = work / "adapter.cfg";
    testenv::WriteFile(path, "the old saved configuration");
    CExSettingsDlg d;
    d.SetAdapterKind(5);
    const std::string opened = "NOBIOS:CONFIG:" + (work / "old.cfg");
    d.ParseParameters(opened);
    d.Prepare();
    d.show();
    struct Case
    {
        std::string faults;
        std::string address;
        const char* status;
    };
    const std::string nobody = sim.BlockFirstIp().substr(0, sim.BlockFirstIp().rfind('.')) + ".222";
    const Case cases[] = {
        {"", nobody, "No FTP connection to "},
        {"[all]\nrefuse-login=ftp\n", dev.address, "No FTP connection to "},
        {"[all]\nftp-cut=10\n", dev.address, "chip.ini not loaded from "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults + c.address);
        ASSERT_TRUE(sim.SetFaults(c.faults));
        host.ClearBoxes();
        EXPECT_LT(Save(d, c.address, path), 0);
        EXPECT_EQ(host.LastText(), "Configuration was not saved.");
        EXPECT_EQ(Status(d).toStdString(), c.status + c.address);
        EXPECT_EQ(testenv::ReadFile(path), "the old saved configuration");
    }
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(work.Path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
    // Cancel after the failed saves: no action may point at the file that was never written.
    C<QPushButton>(&d, CExSettingsDlg::kCancelId)->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.BuildParameters(), opened);
}

}  // namespace
