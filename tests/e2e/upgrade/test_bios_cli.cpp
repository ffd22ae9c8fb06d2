// The script's "upgrade bios" as a user runs it: dravist-cli upgrade with an archive whose script
// fetches chip.ini and loads a personalised BIOS into kxsim through chtl.dl_.
#include "ArchiveKit.h"
#include "BiosImage.h"
#include "KxSimProcess.h"
#include "TestEnv.h"

#include "app/Settings.h"
#include "upgrade/BiosData.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;
using archivekit::RunProgram;

namespace {

const std::string kBin = DRAVIST_BIN_DIR;

// Joins the data blocks of a hex image into one string, so a test can search it as text. An image
// that fails to load gives an empty string, in which a search for any setting ends in npos.
std::string DataOf(const std::string& path)
{
    CBiosData bios;
    std::string s;
    if (!bios.LoadHex(path.c_str())) return s;
    // Blocks of other types are skipped: their bytes would land in the middle of the text and
    // split a setting that runs from one data block into the next.
    for (int i = 0; i < bios.GetCount(); ++i)
        if (bios.GetBlock(i)->GetType() == 0)
            s.append(reinterpret_cast<const char*>(bios.GetBlock(i)->GetData()), bios.GetBlock(i)->GetSize());
    return s;
}

class BiosCliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        archivekit::UpgradeFolder f;
        archivekit::MakeUpgradeFolder(dir / "in/kx16_s", f);
        // The script: fetch chip.ini without telnet, then the personalised load and a second's wait.
        testenv::WriteFile(dir / "in/kx16_s/upgrade.ini",
                           "[Upgrade]\nadapter=kx16\nversion=1.00\nmodel=S\ndevices=ups1\n\n[Script]\n"
                           "command=prepare 1 0\ncommand=upgrade bios bios.hex modified 1\n");
        testenv::WriteFile(dir / "in/kx16_s/bios.hex", testbios::TemplateImage(3000, 40));
        std::string out;
        // The pack runs inside the scratch folder, so the relative names resolve there and
        // bios.kxa lands where Upgrade() expects it.
        ASSERT_EQ(RunProgram({kBin + "/dravist-cli", "pack", "-t:bios.kxa", "-l:in"}, &out, dir.Path()), 0) << out;

        ASSERT_TRUE(sim.Start({"--kx16", "1", "--boot-ms", "50", "--flash-ms", "50"})) << sim.Error();
        dev = sim.Devices().at(0);
        // The upgrade command line carries only address and serial, so the simulator's ports go
        // through the settings. They are read from the simulator, which therefore has to be
        // started first.
        CSettings::Set("TelnetPort", std::to_string(sim.TelnetPort()));
        CSettings::Set("FtpPort", std::to_string(sim.FtpPort()));
    }

    // Returns the program's exit status and leaves its output in out. The program is a parameter
    // so that a copy in another folder can be run too.
    int Upgrade(const std::string& cli, std::string& out)
    {
        return RunProgram({cli, "upgrade", "--archive", dir / "bios.kxa", "--address", dev.address, "--serial",
                           dev.serial},
                          &out, dir.Path());
    }

    // Members are destroyed in reverse order, so sim goes before the scratch folder and the
    // settings scope.
    testenv::ConfigScope config;
    testenv::ScratchDir dir;
    testenv::KxSimProcess sim;
    testenv::SimDevice dev;
};

TEST_F(BiosCliTest, PersonalisedBiosReachesTheAdapter)
{
    std::string out;
    EXPECT_EQ(Upgrade(kBin + "/dravist-cli", out), 0) << out;
    EXPECT_NE(out.find("Flash image programmed"), std::string::npos) << out;
    EXPECT_NE(out.find("Upgrading bios at " + dev.address + " OK"), std::string::npos) << out;
    EXPECT_NE(out.find("Result: OK"), std::string::npos);
    std::string addr = dev.address + std::string(15 - dev.address.size(), ' ');
    EXPECT_NE(DataOf(dev.folder + "/bios.hex").find("ADDRESS=" + addr + "\r\nNETMASK=255.0.0.0      "),
              std::string::npos);
    EXPECT_FALSE(sim.WaitLine("kxsim rebooted " + dev.serial).empty());
}

TEST_F(BiosCliTest, WithoutTheToolBesideTheProgramTheLoadIsMissing)
{
    // dravist-cli alone in a folder: chtl.dl_ is looked for beside the program, not on the PATH.
    const std::string alone = dir / "alone";
    fs::create_directories(alone);
    fs::copy_file(kBin + "/dravist-cli", alone + "/dravist-cli");
    ::chmod((alone + "/dravist-cli").c_str(), 0755);
    std::string out;
    EXPECT_EQ(Upgrade(alone + "/dravist-cli", out), 1) << out;
    EXPECT_NE(out.find("Missing modul 'chtl.dl_'!"), std::string::npos) << out;
    EXPECT_NE(out.find("Upgrading bios at " + dev.address + " ERROR"), std::string::npos) << out;
    EXPECT_NE(out.find("Result: ER"), std::string::npos);
    // No stored image in the adapter's folder shows that nothing was loaded.
    EXPECT_FALSE(fs::exists(dev.folder + "/bios.hex"));
}

TEST_F(BiosCliTest, AbortedTransferIsReportedAsFailedBiosUpgrade)
{
    // SetUp already started a simulator without the abort option, so it is replaced, and dev is
    // read again to describe the new one.
    sim.Stop();
    ASSERT_TRUE(sim.Start({"--kx16", "1", "--chip-abort", "2000"})) << sim.Error();
    dev = sim.Devices().at(0);
    std::string out;
    EXPECT_EQ(Upgrade(kBin + "/dravist-cli", out), 1) << out;
    EXPECT_NE(out.find("Error in transfer: transfer aborted by the adapter"), std::string::npos) << out;
    EXPECT_NE(out.find("Bios upgrade failed or aborted."), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dev.folder + "/bios.hex"));
}

} // namespace
