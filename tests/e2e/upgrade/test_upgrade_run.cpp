// The whole upgrade of simulated adapters as a user runs it: archives packed from examples/ with
// dravist-cli, then `dravist-cli upgrade` against kxsim.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "ArchiveKit.h"
#include "archive/ArchiveKey.h"
#include "base/IniFile.h"
#include "archive/VersionIni.h"
#include "archive/rar5/Rar5Writer.h"
#include "upgrade/Tools.h"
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

// Replaces the inner archive of the kx16 part in the upgrade archive by one whose bytes are damaged
// after its first kilobyte; the outer archive stays sound.
bool DamageInnerArchive(const std::string& archive)
{
    archivekit::TmpFilesScope tmpFiles;
    const std::string dir = fs::path(archive).parent_path() / "damage";
    fs::create_directories(dir);
    CTools tools;
    if (tools.ExtractVersionIni(archive, dir + "/version.ini") != 0) return false;
    CVersionIni manifest;
    manifest.SetPath(dir + "/version.ini");
    std::string member, version, versionEx;
    manifest.GetArchive("S", "DEV1", member, version, versionEx);
    std::string why;
    if (member.empty() || tools.ExtractFile(archive, member, dir, why) != 0) return false;
    std::string bytes = ReadFile(dir + "/" + member);
    if (bytes.size() < 2048) return false;
    for (size_t i = 1024; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    if (!WriteFile(dir + "/" + member, bytes)) return false;
    char key[kArchiveKeyBuffer];
    if (!BuildArchiveKey(key)) return false;
    CRar5Writer writer;
    return writer.AddFiles(archive, {dir + "/" + member}, key) == 0;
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
        // The KX160 example is for model "FULL", the one a KX160 archive is looked up with.
        const std::string src = std::string(DRAVIST_SOURCE_DIR) + "/examples/" + family + "/" + family +
                                (family == "kx160" ? "_f" : "_s");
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
    // What the adapter's shell printed is marked: a peer cannot print a line of the program's own.
    EXPECT_NE(r.output.find("\n< User logged in\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\nUser logged in\n"), std::string::npos) << r.output;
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

// Every transfer is cut after 300 bytes while the adapter holds a good copy of the part: where its
// server renames, the good files stay as they were (and no temporary copy is left); where it cannot,
// the log names the file that was left cut.
TEST_F(UpgradeRun, CutTransferNeverLeavesACutFileInPlaceOfAGoodOne)
{
    const SimDevice& d = Device("kx16");
    const std::string src = std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16/kx16_s/app";
    struct Case
    {
        const char* name;
        std::string rename;  // kxsim's ftp-rename
        bool safe;
    };
    const Case cases[] = {{"server renames", "1", true}, {"server without RNFR", "0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.SetFaults("[all]\nftp-rename=" + c.rename + "\n"));
        auto good = Upgrade(d, "kx16");
        ASSERT_EQ(good.status, 0) << good.output;
        EXPECT_EQ(good.output.find("may be left cut"), std::string::npos);
        // Without the adapter's checksum file the part is sent again.
        ASSERT_TRUE(fs::remove(d.Drive('b') + "/crc.ini"));
        ASSERT_TRUE(sim.SetFaults("[all]\nftp-cut=300\nftp-rename=" + c.rename + "\n"));
        auto r = Upgrade(d, "kx16");
        ASSERT_TRUE(sim.SetFaults(""));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("Result: ER"), std::string::npos);

        std::vector<std::string> cut, temps;
        for (const auto& e : fs::recursive_directory_iterator(src)) {
            if (!e.is_regular_file() || e.path().filename() == "crc.ini") continue;
            const std::string rel = fs::relative(e.path(), src).string();
            if (ReadFile(d.Drive('a') + "/app/" + rel) != ReadFile(e.path())) cut.push_back("a:/app/" + rel);
        }
        for (const auto& e : fs::recursive_directory_iterator(d.Drive('a')))
            if (e.path().extension() == ".$$$") temps.push_back(e.path());
        EXPECT_TRUE(temps.empty()) << temps.front();
        if (c.safe) {
            EXPECT_TRUE(cut.empty()) << cut.front() << "\n" << r.output;
            EXPECT_NE(r.output.find("left as it was on the adapter; the broken put was removed"), std::string::npos)
                << r.output;
            EXPECT_EQ(r.output.find("may be left cut"), std::string::npos) << r.output;
        } else {
            ASSERT_EQ(cut.size(), 1u) << r.output;
            EXPECT_NE(r.output.find("FTP>> " + cut[0] + " may be left cut on the adapter"), std::string::npos)
                << r.output;
            EXPECT_NE(r.output.find("The server cannot rename"), std::string::npos) << r.output;
        }
    }
}

TEST_F(UpgradeRun, AdapterWhoseChipIniCannotBeReadGetsNoNewOneAndEndsEr)
{
    const SimDevice& d = Device("kx16");
    // The fetch is answered 550: the template's own address must not reach the adapter.
    const std::string chip = d.Drive('a') + "/chip.ini";
    ASSERT_TRUE(fs::remove(chip));
    auto r = Upgrade(d, "kx16");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("The adapter's own chip.ini could not be read: no new chip.ini was put"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[Error] Error during the retrieving chip.ini from adapter"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("New CHIP.INI uploaded"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Result: ER"), std::string::npos);
    EXPECT_FALSE(fs::exists(chip));
}

// Every failed run says why in its log, in words that point at what failed.
TEST_F(UpgradeRun, EveryErNamesItsReason)
{
    struct Case
    {
        const char* name;
        const char* faults;
        bool damageInner;
        bool chipGone;  // the adapter has no chip.ini (it answers 550)
        std::string serial;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"silent telnet", "[all]\nsilent=telnet\n", false, false, "",
         "BIOS not loaded: no serial number of the adapter is known"},
        {"damaged inner archive", "", true, false, "", "No upgrade script (upgrade.ini): "},
        {"adapter without its files and a silent telnet", "[all]\nsilent=telnet\n", false, true, "1A2B3C",
         "BIOS not loaded: the adapter's address is not known: its chip.ini could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SimDevice& d = Device("kx16");
        if (c.chipGone) fs::remove(d.Drive('a') + "/chip.ini");
        std::string archive = work / "kx16.kxa";
        if (c.damageInner) {
            archive = work / "damaged.kxa";
            fs::copy_file(work / "kx16.kxa", archive, fs::copy_options::overwrite_existing);
            ASSERT_TRUE(DamageInnerArchive(archive));
        }
        ASSERT_TRUE(sim.SetFaults(c.faults));
        std::vector<std::string> args = {"upgrade", "--archive", archive, "--address", d.address, "--device", "DEV1",
                                         "--params", "NOBIOS", "--system-version", "CRTOS:1.02"};
        if (!c.serial.empty()) args.insert(args.end(), {"--serial", c.serial});
        auto r = Cli(args);
        ASSERT_TRUE(sim.SetFaults(""));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("Result: ER"), std::string::npos);
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Bad INI file"), std::string::npos) << r.output;
        // The reason comes before the end of the run.
        EXPECT_LT(r.output.find(c.reason), r.output.find("Result: ER"));
    }
}

// An adapter whose telnet cannot be used takes the script's forced BIOS path: the BIOS is loaded as
// the script asks, but the application part and chip.ini it jumped over never reach the adapter, so
// the run is ER and says why.
TEST_F(UpgradeRun, ForcedBiosPathLoadsTheBiosAndEndsErWithoutTheFiles)
{
    struct Case
    {
        const char* name;
        const char* faults;
        bool telnetOff;  // ENABLE=0 in the adapter's chip.ini
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"telnet accepts and never answers", "[all]\nsilent=telnet\n", false,
         "files not upgraded: the adapter's telnet did not answer"},
        {"telnet switched off in chip.ini", "", true,
         "files not upgraded: the adapter's telnet is switched off in its chip.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SimDevice& d = Device("kx16");
        const std::string chip = d.Drive('a') + "/chip.ini";
        const std::string before = ReadFile(chip);
        if (c.telnetOff) {
            std::string off = before;
            ASSERT_NE(off.find("ENABLE=1"), std::string::npos) << off;
            off.replace(off.find("ENABLE=1"), 8, "ENABLE=0");
            ASSERT_TRUE(WriteFile(chip, off));
            ASSERT_TRUE(sim.Reboot());
        }
        ASSERT_TRUE(sim.SetFaults(c.faults));
        const std::string chipBefore = ReadFile(chip);
        // The adapter's RTOS is the archive's: only the forced path loads the BIOS.
        auto r = Cli({"upgrade", "--archive", work / "kx16.kxa", "--address", d.address, "--device", "DEV1",
                      "--params", "NOBIOS", "--system-version", "CRTOS:1.10", "--serial", d.serial});
        ASSERT_TRUE(sim.SetFaults(""));
        EXPECT_EQ(r.status, 1) << r.output;
        // Switched off, it is not even tried.
        EXPECT_EQ(r.output.find("Telnet is not enabled. Force upgrade of bios!") != std::string::npos, !c.telnetOff)
            << r.output;
        EXPECT_NE(r.output.find("Upgrading bios at " + d.address + " OK"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("[Error] " + c.reason), std::string::npos) << r.output;
        EXPECT_LT(r.output.find("Upgrading bios at "), r.output.find("[Error] " + c.reason));
        EXPECT_NE(r.output.find("Result: ER"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Result: OK"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("files upgraded"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(d.Drive('a') + "/app"));
        EXPECT_EQ(ReadFile(chip), chipBefore);
        if (c.telnetOff) {
            ASSERT_TRUE(WriteFile(chip, before));
            ASSERT_TRUE(sim.Reboot());
        }
    }
}

// The same run in a fleet: its report says ER, no file sent, the BIOS loaded.
TEST_F(UpgradeRun, FleetReportOfTheForcedBiosPathIsEr)
{
    const SimDevice& d = Device("kx16");
    ASSERT_TRUE(sim.SetFaults("[" + d.address + "]\nsilent=telnet\n"));
    ASSERT_TRUE(WriteFile(work / "fleet.txt", d.address + " " + d.serial + "\n"));
    const std::string report = work / "report.json";
    auto r = Cli({"upgrade", "--archive", work / "kx16.kxa", "--targets", work / "fleet.txt", "--device", "DEV1",
                  "--params", "NOBIOS", "--system-version", "CRTOS:1.10", "--report", report, "--log-dir",
                  work / "logs"});
    ASSERT_TRUE(sim.SetFaults(""));
    EXPECT_EQ(r.status, 1) << r.output;
    auto fields = testrun::Run({"python3", "-c",
                                "import json,sys\n"
                                "a=json.load(open(sys.argv[1]))['adapters'][0]\n"
                                "print(a['result'], a['files_sent'], a['files_kept'], a['bios'])",
                                report});
    ASSERT_EQ(fields.status, 0) << fields.output;
    EXPECT_EQ(fields.output, "ER 0 0 loaded\n") << r.output;
    const std::string log = ReadFile(work / ("logs/" + d.address + ".log"));
    EXPECT_NE(log.find("files not upgraded: the adapter's telnet did not answer"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(d.Drive('a') + "/app"));
}

TEST_F(UpgradeRun, ScriptGoesOnAfterAZeroByte)
{
    const std::string folders = work / "src-zero";
    fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16", folders, fs::copy_options::recursive);
    const std::string script = folders + "/kx16_s/upgrade.ini";
    std::string text = ReadFile(script);
    text = text.substr(0, text.find("[Script]")) +
           std::string("[Script]\r\nadapter = kx16\r\ncommand = logmsg before the zero byte\r\n\0"
                       "command = logmsg after the zero byte\r\n",
                       104);
    ASSERT_TRUE(WriteFile(script, text));
    auto packed = Cli({"pack", "-t:" + work / "zero.kxa", "-l:" + folders});
    ASSERT_EQ(packed.status, 0) << packed.output;
    auto r = Cli({"upgrade", "--archive", work / "zero.kxa", "--address", Device("kx16").address, "--device", "DEV1"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("before the zero byte"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("after the zero byte"), std::string::npos) << r.output;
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
