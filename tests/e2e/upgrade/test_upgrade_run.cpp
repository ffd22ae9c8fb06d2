// The whole upgrade of simulated adapters as a user runs it: archives packed from examples/ with
// dravist-cli, then `dravist-cli upgrade` against kxsim.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "base/IniFile.h"
#include "upgrade/BiosData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

class UpgradeRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Start({"--kx16", "1", "--kx160", "1", "--boot-ms", "50", "--flash-ms", "50"})) << sim.Error();
        cfg = work / "dravist.ini";
        tmp = work / "tmp";
        fs::create_directories(tmp);
        setenv("DRAVIST_CONFIG", cfg.c_str(), 1);
        ini::Write(cfg, "Dravist", "TelnetPort", std::to_string(sim.TelnetPort()));
        ini::Write(cfg, "Dravist", "FtpPort", std::to_string(sim.FtpPort()));
        for (const char* family : {"kx16", "kx160"}) {
            std::string archive = work / (std::string(family) + ".kxa");
            // The creator writes each folder's crc.ini into it while it packs: work on a copy.
            std::string folders = work / (std::string("src-") + family);
            fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/" + family, folders, fs::copy_options::recursive);
            auto r = Cli({"pack", "-t:" + archive, "-l:" + folders});
            ASSERT_EQ(r.status, 0) << r.output;
        }
    }
    void TearDown() override { unsetenv("DRAVIST_CONFIG"); }

    testrun::Result Cli(std::vector<std::string> args)
    {
        // The CLI's temporary folder is the test's own, so that what it leaves behind can be seen.
        std::vector<std::string> argv = {"env", "TMPDIR=" + tmp, "DRAVIST_CONFIG=" + cfg,
                                         std::string(DRAVIST_BIN_DIR) + "/dravist-cli"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testrun::Run(argv);
    }

    testrun::Result Upgrade(const SimDevice& d, const std::string& family, const std::string& params = "NOBIOS")
    {
        return Cli({"upgrade", "--archive", work / (family + ".kxa"), "--address", d.address, "--device", "DEV1",
                    "--params", params, "--system-version", "CRTOS:1.10"});
    }

    const SimDevice& Device(const std::string& kind)
    {
        for (const auto& d : sim.Devices())
            if (d.kind == kind) return d;
        static SimDevice none;
        ADD_FAILURE() << "no " << kind;
        return none;
    }

    KxSimProcess sim;
    ScratchDir work;
    std::string cfg, tmp;
};

TEST_F(UpgradeRun, UpgradesKx16AndKx160ThenSkipsByChecksum)
{
    for (const std::string family : {"kx16", "kx160"}) {
        SCOPED_TRACE(family);
        const SimDevice& d = Device(family);
        const std::string src = std::string(DRAVIST_SOURCE_DIR) + "/examples/" + family + "/" + family + "_s";
        const std::string before = ReadFile(d.Drive('a') + "/chip.ini");
        const std::string beforeFile = work / (family + "-before.ini");
        WriteFile(beforeFile, before);
        const std::string ownAddress = ini::GetString(beforeFile, "IP", "ADDRESS");
        ASSERT_FALSE(ownAddress.empty());

        auto r = Upgrade(d, family);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Result: OK"), std::string::npos);
        EXPECT_NE(r.output.find("Unpacking files ..."), std::string::npos);
        EXPECT_EQ(Count(r.output, "files upgraded"), 2) << r.output;
        EXPECT_NE(r.output.find("12 from 12 files upgraded"), std::string::npos) << r.output;

        // Every file of the application part byte-identical under a:\app.
        for (const auto& e : fs::recursive_directory_iterator(src + "/app")) {
            if (!e.is_regular_file()) continue;
            std::string rel = fs::relative(e.path(), src + "/app").string();
            EXPECT_TRUE(ReadFile(d.Drive('a') + "/app/" + rel) == ReadFile(e.path())) << rel << "\n" << r.output;
        }
        // chip.ini composed: the template, the adapter's own address, the device's defaults.
        std::string chip = d.Drive('a') + "/chip.ini";
        EXPECT_EQ(ini::GetString(chip, "IP", "ADDRESS"), ownAddress);
        EXPECT_NE(ownAddress, ini::GetString(src + "/config/chip.ini", "IP", "ADDRESS"));
        EXPECT_EQ(ini::GetString(chip, "DEVICE01", "PROT"), "MODBUS");
        EXPECT_EQ(ini::GetString(chip, "DEVICE01", "ACTIVE"), "1");
        EXPECT_EQ(ini::GetString(chip, "SERIAL", "BAUDRATE"), "19200");
        EXPECT_NE(ReadFile(chip), before);
        EXPECT_TRUE(fs::exists(d.Drive('a') + "/readme.txt"));

        // The same run again finds the application part in date and copies only the chip.ini part.
        auto again = Upgrade(d, family);
        ASSERT_EQ(again.status, 0) << again.output;
        EXPECT_EQ(Count(again.output, "files upgraded"), 1) << again.output;
        EXPECT_EQ(again.output.find("12 from 12"), std::string::npos);
    }
    // Nothing left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::begin(fs::directory_iterator(tmp))->path();
}

TEST_F(UpgradeRun, BiosLoadedWithTheAdaptersOwnSettings)
{
    const SimDevice& d = Device("kx16");
    // A system version other than the archive's: the BIOS is needed although NOBIOS is set.
    auto r = Cli({"upgrade", "--archive", work / "kx16.kxa", "--address", d.address, "--device", "DEV2", "--params",
                  "NOBIOS", "--system-version", "CRTOS:1.02"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Upgrading bios at " + d.address + " OK"), std::string::npos) << r.output;
    // The image the adapter keeps carries its own address in the start-up template.
    CBiosData bios;
    ASSERT_TRUE(bios.LoadHex((d.folder + "/bios.hex").c_str()));
    std::string bytes;
    for (int i = 0; i < bios.GetCount(); ++i)
        bytes.append(reinterpret_cast<const char*>(bios.GetBlock(i)->GetData()), bios.GetBlock(i)->GetSize());
    std::string want = "ADDRESS=" + d.address;
    want.resize(23, ' ');
    EXPECT_NE(bytes.find(want), std::string::npos);
    EXPECT_EQ(bytes.find("$$$"), std::string::npos);
    EXPECT_NE(r.output.find("Result: OK"), std::string::npos);
}

TEST_F(UpgradeRun, AdapterThatFailsMidwayGivesErAndLeavesNothing)
{
    const SimDevice& d = Device("kx16");
    // Every data connection is cut after 300 bytes: the first larger file cannot be put.
    ASSERT_TRUE(sim.SetFaults("[all]\nftp-cut=300\n"));
    auto r = Upgrade(d, "kx16");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Result: ER"), std::string::npos);
    EXPECT_NE(r.output.find("failed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[Error] Error during the executing of upgrade"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(UpgradeRun, ArchiveWithoutThePartForTheDeviceFails)
{
    const SimDevice& d = Device("kx16");
    auto r = Cli({"upgrade", "--archive", work / "kx16.kxa", "--address", d.address, "--device", "NOSUCH", "--model",
                  "S"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Error during the extracting from archive"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Result: ER"), std::string::npos);
}

} // namespace
