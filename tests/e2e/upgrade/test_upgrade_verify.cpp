// The check after writing (upgrade --verify): each file put is checked through the adapter's own
// reading, against kxsim keeping a stored file changed (store-wrong) and against an FTP server of
// the test's own whose reading differs from what it stores; the part object, the single upgrade,
// the KX12 and the fleet's report.
#include "ArchiveKit.h"
#include "FtpServerProcess.h"
#include "Kx16Fixture.h"
#include "RunProgram.h"

#include "app/Settings.h"
#include "archive/ArchiveKey.h"
#include "archive/CrcIni.h"
#include "archive/tpack/TPack.h"
#include "base/IniFile.h"
#include "upgrade/UpgKx16files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

std::string Bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// The log's lines from the index on, one per line.
std::string LinesFrom(LogWaiter& log, size_t from)
{
    const auto lines = log.Lines();
    std::string out;
    for (size_t i = from; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// The files of the part "web" that reach the adapter, and their contents; chip.ini travels in it
// too and is left to its own step.
const std::vector<std::pair<std::string, std::string>>& PartFiles()
{
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"index.htm", "<html>adapter</html>\r\n"},
        {"data/readme.txt", "line one\nline two\r\n"},
        {"data/img/logo.bin", Bytes(300000, 7)},
        {"data/img/empty.bin", ""},
    };
    return files;
}

class VerifyPart : public Kx16Fixture
{
protected:
    void SetUp() override
    {
        Kx16Fixture::SetUp();
        const std::string root = work / "pack";
        for (const char* d : {"", "/web", "/web/data", "/web/data/img"}) ::mkdir((root + d).c_str(), 0755);
        for (const auto& [name, data] : PartFiles()) ASSERT_TRUE(WriteFile(root + "/web/" + name, data));
        ASSERT_TRUE(WriteFile(root + "/web/chip.ini", "[IP]\r\nDHCP=0\r\n"));
        CCrcIni crc;
        crc.SetFolder(root);
        ASSERT_EQ(crc.Create(root), 0);
        char key[kArchiveKeyBuffer] = {};
        ASSERT_TRUE(GetArchiveKeyTable(key));
        const std::string arc = work / "inner.bin";
        ASSERT_TRUE(TPack_CreateArchive(root.c_str(), arc.c_str(), key) != 0 && TPack_LoadArchive(arc.c_str(), key) != 0);
    }

    // The part copied as a run copies it: checksum-controlled, so that the adapter's checksum file
    // shows whether the part counts as installed.
    int Upload(EVerify mode)
    {
        up->SetVerify(mode);
        if (up->PrepareTelnet(0, nullptr) != 0 || up->CheckCrc("web") <= 0) return -100;
        up->SetCrcControlled(true);
        if (up->OpenFtp() != 0) return -101;
        up->ClearCounters();
        up->CountPart("web");
        const int r = up->UploadPart("web", "a:\\web\\");
        up->ReportCount();
        return r;
    }
};

// What kxsim keeps wrong is caught by exactly the checks that can see it; without a check the part
// ends as it does today (its files sent, the adapter's answers all good).
TEST_F(VerifyPart, KxsimStoreFaultIsCaughtByTheChecksThatSeeIt)
{
    struct Case
    {
        const char* fault;
        EVerify mode;
        bool ok;
        const char* line;  // a line the part logs
    };
    const Case cases[] = {
        {"none", EVerify::None, true, "5 from 5 files upgraded"},
        {"none", EVerify::Size, true, "Verified on the adapter: 4 files (size)"},
        {"none", EVerify::Full, true, "Verified on the adapter: 4 files (full)"},
        {"short", EVerify::None, true, "5 from 5 files upgraded"},
        {"short", EVerify::Size, false, "Verify: a:/web/index.htm on the adapter has 21 bytes, not 22"},
        {"short", EVerify::Full, false, "Verify: a:/web/data/img/logo.bin read back from the adapter has 299999 bytes, not 300000"},
        {"byte", EVerify::None, true, "5 from 5 files upgraded"},
        // A changed byte keeps the size: only reading the file back sees it.
        {"byte", EVerify::Size, true, "Verified on the adapter: 4 files (size)"},
        {"byte", EVerify::Full, false, "Verify: a:/web/data/img/logo.bin read back from the adapter differs from the archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + verifymode::Name(c.mode));
        Start({"--store-wrong", c.fault});
        const size_t from = log.Lines().size();
        const int r = Upload(c.mode);
        const std::string lines = LinesFrom(log, from);
        EXPECT_EQ(r == 0, c.ok) << r << "\n" << lines;
        EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        // A part that failed its check is not recorded as installed: the next run sends it again.
        struct stat st {};
        EXPECT_EQ(::stat((dev.Drive('b') + "/crc.ini").c_str(), &st) == 0, c.ok) << lines;
        if (!c.ok) {
            EXPECT_EQ(lines.find("Verified on the adapter"), std::string::npos) << lines;
            EXPECT_EQ(lines.find("Files upgraded successfully"), std::string::npos) << lines;
        }
        // One listing per folder of the part and one for the crc.ini put after a part that passed,
        // none without the size check.
        EXPECT_EQ(Count(lines, " listed ("), c.mode == EVerify::Size ? (c.ok ? 4 : 3) : 0) << lines;
        if (c.ok && c.mode != EVerify::None) {
            EXPECT_NE(lines.find(std::string("Verified on the adapter: b:\\crc.ini (") + verifymode::Name(c.mode)),
                      std::string::npos)
                << lines;
        }
        up->CloseAll();
        up->Finish();
        sim.Stop();
    }
}

// A server whose own reading differs from what it stored: the check believes the adapter's
// reading, as it must (it is all the program can know), and a listing in the DOS form is read too.
TEST_F(VerifyPart, PeerWhoseReadingDiffersFailsThePartWhenChecked)
{
    struct Case
    {
        const char* reading;
        EVerify mode;
        bool ok;
        const char* line;
        bool chipOk;  // the check of chip.ini and crc.ini put after the part
        // The reading of a small file a byte longer: the FTP library stops at the size announced,
        // and whether the server then reports the download as aborted (426) is a race. Either way
        // no false OK: the file reads as sent (it was stored so) or its check fails.
        bool chipEither = false;
    };
    const Case cases[] = {
        {"list-size", EVerify::Size, false, "Verify: a:/web/index.htm on the adapter has 23 bytes, not 22", false},
        {"list-size", EVerify::None, true, "Files upgraded successfully", true},
        {"list-size", EVerify::Full, true, "Verified on the adapter: 4 files (full)", true},
        {"retr-bytes", EVerify::Full, false,
         "Verify: a:/web/data/img/logo.bin read back from the adapter differs from the archive", false},
        {"retr-bytes", EVerify::Size, true, "Verified on the adapter: 4 files (size)", true},
        // The reading is broken off one byte past the size sent: a longer file is seen, not read
        // whole. The FTP library keeps to the size the server announces as the transfer opens, so
        // only a file announced without one (the empty one) shows longer; chip.ini reads as sent.
        {"retr-long", EVerify::Full, false,
         "Verify: a:/web/data/img/empty.bin read back from the adapter has more than 0 bytes, not 0", true, true},
        {"dos", EVerify::Size, true, "Verified on the adapter: 4 files (size)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reading) + " " + verifymode::Name(c.mode));
        const std::string root = work / (std::string("ftp-") + c.reading + verifymode::Name(c.mode));
        fs::create_directories(root + "/a:");
        fs::create_directories(root + "/b:");
        FtpServerProcess server;
        server.SetReading(c.reading);
        ASSERT_TRUE(server.Start(root)) << server.Error();
        CSettings::Set("FtpPort", std::to_string(server.Port()));
        up = std::make_unique<CUpgKx16files>();
        up->SetTimeouts(timeouts);
        up->SetAddress("127.0.0.1");
        up->SetVerify(c.mode);
        ASSERT_EQ(up->OpenFtp(), 0);
        const size_t from = log.Lines().size();
        up->ClearCounters();
        up->CountPart("web");
        const int r = up->UploadPart("web", "a:\\web\\");
        up->ReportCount();
        const std::string lines = LinesFrom(log, from);
        EXPECT_EQ(r == 0, c.ok) << lines;
        EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        // chip.ini, put by its own step, is checked as the part's files are.
        const std::string chip = work / "chip.ini";
        ASSERT_TRUE(WriteFile(chip, "[IP]\r\nDHCP=0\r\n"));
        const size_t chipFrom = log.Lines().size();
        const bool chipOk = up->PutChipFile("a:/chip.ini", chip.c_str()) == 0;
        if (!c.chipEither) {
            EXPECT_EQ(chipOk, c.chipOk) << LinesFrom(log, chipFrom);
        }
        if (c.chipEither && !chipOk) {
            EXPECT_NE(LinesFrom(log, chipFrom).find("could not be read back"), std::string::npos) << LinesFrom(log, chipFrom);
        }
        if (c.mode != EVerify::None && chipOk) {
            EXPECT_NE(LinesFrom(log, chipFrom).find(std::string("Verified on the adapter: a:/chip.ini (") +
                                                    verifymode::Name(c.mode) + ")"),
                      std::string::npos)
                << LinesFrom(log, chipFrom);
        }
        // So is crc.ini, by which the next run judges the part.
        const size_t crcFrom = log.Lines().size();
        const bool crcOk = up->PutChipFile("a:/crc.ini", chip.c_str()) == 0;
        if (!c.chipEither) {
            EXPECT_EQ(crcOk, c.chipOk) << LinesFrom(log, crcFrom);
        }
        if (c.chipEither && !crcOk) {
            EXPECT_NE(LinesFrom(log, crcFrom).find("could not be read back"), std::string::npos) << LinesFrom(log, crcFrom);
        }
        if (c.mode != EVerify::None && crcOk) {
            EXPECT_NE(LinesFrom(log, crcFrom).find(std::string("Verified on the adapter: a:/crc.ini (") +
                                                   verifymode::Name(c.mode) + ")"),
                      std::string::npos)
                << LinesFrom(log, crcFrom);
        }
        // Stored as sent, whatever its reading says (a part that failed stopped at its first file).
        if (c.ok) {
            for (const auto& [name, data] : PartFiles()) EXPECT_EQ(ReadFile(root + "/a:/web/" + name), data) << name;
        }
        up->CloseAll();
        up.reset();
    }
}

// The single upgrade and the fleet run from the command line against kxsim.
class VerifyCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cfg = work / "dravist.ini";
        tmp = work / "tmp";
        fs::create_directories(tmp);
        for (const char* family : {"kx16", "kx12"}) {
            const std::string folders = work / (std::string("src-") + family);
            fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/" + family, folders, fs::copy_options::recursive);
            auto r = Cli({"pack", "-t:" + Archive(family), "-l:" + folders});
            ASSERT_EQ(r.status, 0) << r.output;
        }
    }

    std::string Archive(const std::string& family) const { return work / (family + ".kxa"); }

    void StartSim(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--boot-ms", "50", "--flash-ms", "50"});
        ASSERT_TRUE(sim.Start(args)) << sim.Error();
        ini::Write(cfg, "Dravist", "TelnetPort", std::to_string(sim.TelnetPort()));
        ini::Write(cfg, "Dravist", "FtpPort", std::to_string(sim.FtpPort()));
    }

    testrun::Result Cli(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {"env", "TMPDIR=" + tmp, "DRAVIST_CONFIG=" + cfg,
                                         std::string(DRAVIST_BIN_DIR) + "/dravist-cli"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testrun::Run(argv);
    }

    testrun::Result UpgradeKx16(const std::string& address, std::vector<std::string> more)
    {
        std::vector<std::string> args = {"upgrade", "--archive", Archive("kx16"), "--address", address, "--device",
                                         "DEV1", "--params", "NOBIOS", "--system-version", "CRTOS:1.10"};
        args.insert(args.end(), more.begin(), more.end());
        return Cli(args);
    }

    ScratchDir work;
    std::string cfg, tmp;
    KxSimProcess sim;
};

TEST_F(VerifyCli, Kx16UpgradeEndsErOnlyWhereTheCheckSeesTheWrongFile)
{
    StartSim({"--kx16", "1"});
    const SimDevice dev = sim.Devices().at(0);
    struct Case
    {
        const char* fault;
        std::vector<std::string> option;
        int status;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"none", {}, 0, "12 from 12 files upgraded"},
        {"none", {"--verify"}, 0, "Verified on the adapter: 12 files (size)"},
        {"none", {"--verify"}, 0, "Verified on the adapter: a:\\chip.ini (size)"},
        {"none", {"--verify=full"}, 0, "Verified on the adapter: 12 files (full)"},
        // Without the check the run says OK, as it always has.
        {"short", {}, 0, "12 from 12 files upgraded"},
        {"short", {"--verify"}, 1, "Verify: a:/app/"},
        {"byte", {"--verify=size"}, 0, "Verified on the adapter: 12 files (size)"},
        {"byte", {"--verify=full"}, 1, "read back from the adapter differs from the archive"},
        {"byte", {"--verify=none"}, 0, "12 from 12 files upgraded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + (c.option.empty() ? "" : c.option[0]));
        ASSERT_TRUE(sim.SetFaults(std::string("[all]\nstore-wrong=") + c.fault + "\n"));
        // Every part is sent again: the adapter's record of what it holds is gone.
        fs::remove(dev.Drive('b') + "/crc.ini");
        auto r = UpgradeKx16(dev.address, c.option);
        EXPECT_EQ(r.status, 0 + c.status) << r.output;
        EXPECT_NE(r.output.find(c.status == 0 ? "Result: OK" : "Result: ER"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        if (c.option.empty()) {
            EXPECT_EQ(r.output.find("Verif"), std::string::npos) << r.output;
        }
    }
}

TEST_F(VerifyCli, ACheckItDoesNotKnowIsRefusedBeforeTheAdapterIsReached)
{
    StartSim({"--kx16", "1"});
    const SimDevice dev = sim.Devices().at(0);
    for (const char* bad : {"--verify=sometimes", "--verify="}) {
        SCOPED_TRACE(bad);
        auto r = UpgradeKx16(dev.address, {bad});
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("the check is size, full or none"), std::string::npos) << r.output;
        auto f = Cli({"upgrade", "--archive", Archive("kx16"), "--address", dev.address, "--address", "127.0.0.1", bad});
        EXPECT_EQ(f.status, 2) << f.output;
    }
    EXPECT_TRUE(sim.Journal().empty());
}

// A dry run puts nothing, so it checks nothing: no listing, no read-back, no line of a check.
TEST_F(VerifyCli, ADryRunWithTheCheckReadsNothingBack)
{
    StartSim({"--kx16", "1"});
    const SimDevice dev = sim.Devices().at(0);
    ASSERT_TRUE(sim.SetFaults("[all]\nstore-wrong=short\n"));
    for (const char* option : {"--verify", "--verify=full"}) {
        SCOPED_TRACE(option);
        auto r = UpgradeKx16(dev.address, {option, "--dry-run"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Result: planned"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Verif"), std::string::npos) << r.output;
        const auto heard = sim.Journal(dev.address, "FTP");
        EXPECT_FALSE(heard.empty()) << "the dry run reads the adapter's chip.ini";
        for (const auto& line : heard)
            EXPECT_TRUE(line.rfind("LIST", 0) != 0 && line.rfind("STOR", 0) != 0) << line;
    }
}

TEST_F(VerifyCli, Kx12FileIsAskedForAgainAndItsSizeCompared)
{
    StartSim({"--kx12", "1"});
    const SimDevice dev = sim.Devices().at(0);
    auto fresh = Cli({"upgrade", "--archive", Archive("kx12"), "--address", dev.address, "--verify=full"});
    ASSERT_EQ(fresh.status, 0) << fresh.output;
    // The adapter answers sizes only: a full check is a size check, and the log says so.
    EXPECT_NE(fresh.output.find("Verified on the adapter: 2 files (size)"), std::string::npos) << fresh.output;
    EXPECT_NE(fresh.output.find("Verified on the adapter: 1 files (size)"), std::string::npos) << fresh.output;

    ASSERT_TRUE(sim.SetFaults("[all]\nstore-wrong=short\n"));
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        // The adapter has other files: it wants them all again.
        fs::remove(dev.Drive('c') + "/web/index.htm");
        fs::remove(dev.Drive('c') + "/kx12app.bin");
        std::vector<std::string> args = {"upgrade", "--archive", Archive("kx12"), "--address", dev.address};
        if (check) args.push_back("--verify");
        auto r = Cli(args);
        EXPECT_EQ(r.status, check ? 1 : 0) << r.output;
        EXPECT_EQ(r.output.find("Verify: C:\\web\\index.htm on the adapter has 2495 bytes, not 2496") != std::string::npos,
                  check)
            << r.output;
    }
}

// Each adapter's report row and the summary say what was checked on it.
TEST_F(VerifyCli, FleetReportAndSummarySayWhatWasVerified)
{
    StartSim({"--kx16", "2"});
    const auto devices = sim.Devices();
    ASSERT_TRUE(sim.SetFaults("[" + devices[1].address + "]\nstore-wrong=short\n"));
    const char* kRead = R"(
import json, sys
d = json.load(open(sys.argv[1]))
print("verify", d["verify"])
for a in d["adapters"]:
    print(a["address"], a["result"], a["verified"], a["files_verified"], a["result_text"][:7])
)";
    const std::string script = work / "read.py";
    ASSERT_TRUE(WriteFile(script, kRead));
    struct Case
    {
        std::vector<std::string> option;
        int status;
        std::string report;                // what the script prints
        std::vector<std::string> summary;  // texts the summary holds
    };
    const std::vector<Case> cases = {
        {{"--verify"}, 1,
         "verify size\n" + devices[0].address + " OK size 13 OK\n" + devices[1].address + " ER none 0 Verify:\n",
         {"VERIFIED", " size 13 "}},
        // Without the check both end OK, as they always have.
        {{}, 0, "verify none\n" + devices[0].address + " OK none 0 OK\n" + devices[1].address + " OK none 0 OK\n",
         {"VERIFIED"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option.empty() ? "plain" : c.option[0]);
        for (const auto& d : devices) fs::remove(d.Drive('b') + "/crc.ini");
        const std::string report = work / "report.json";
        std::vector<std::string> args = {"upgrade", "--archive", Archive("kx16"), "--device", "DEV1", "--params", "NOBIOS",
                                         "--system-version", "CRTOS:1.10", "--address", devices[0].address, "--address",
                                         devices[1].address, "--jobs", "2", "--report", report};
        args.insert(args.end(), c.option.begin(), c.option.end());
        auto f = Cli(args);
        EXPECT_EQ(f.status, c.status) << f.output;
        for (const auto& text : c.summary) EXPECT_NE(f.output.find(text), std::string::npos) << text << "\n" << f.output;
        auto py = testrun::Run({"/usr/bin/python3", script, report});
        EXPECT_EQ(py.output, c.report) << f.output;
    }
}

} // namespace

// An RV05 upgrade reads the converter back after each of its steps: the name the prepare line set
// and the firmware version the part is for.
class VerifyRv05 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSim();
        cfg = work / "dravist.ini";
        const std::string folders = work / "src-rv05";
        fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/rv05", folders, fs::copy_options::recursive);
        ASSERT_EQ(Cli({"pack", "-t:" + archive, "-l:" + folders}).status, 0);
        for (const auto& d : sim.Devices())
            if (d.kind == "rv05") converter = d;
        ASSERT_FALSE(converter.address.empty());
    }

    void StartSim()
    {
        port = std::to_string(sim.BlockPort() + 1);
        ASSERT_TRUE(sim.Start({"--rv05", "1", "--rv05-unlisted", "--rv05-port", port, "--rv05-boot-ms", "100",
                               "--locator-port", std::to_string(sim.BlockPort())}))
            << sim.Error();
    }

    testrun::Result Cli(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {"env", "TMPDIR=" + work.Path(), "DRAVIST_CONFIG=" + cfg,
                                         std::string(DRAVIST_BIN_DIR) + "/dravist-cli"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--port", port});
        return testrun::Run(argv);
    }

    KxSimProcess sim;
    ScratchDir work;
    std::string cfg, port, archive = work / "rv05.kxa";
    SimDevice converter;
};

TEST_F(VerifyRv05, ConverterThatKeepsItsOldNameOrFirmwareEndsErOnlyWhenChecked)
{
    struct Case
    {
        const char* fault;
        bool check;
        int status;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", true, 0, {"Verified on the converter: its name RV05", "Verified on the converter: firmware 03.10"}},
        {"rv05-keep-name=1", false, 0, {"Result: OK"}},
        {"rv05-keep-name=1", true, 1, {"Verify: the converter's name reads RV05_"}},
        {"rv05-keep-firmware=1", false, 0, {"Result: OK"}},
        {"rv05-keep-firmware=1", true, 1,
         {"Verified on the converter: its name RV05", "Verify: the converter runs firmware 03.05, not 3.10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.check ? " checked" : ""));
        // The converter as it came: its own name and firmware 3.05.
        sim.Stop();
        fs::remove(converter.folder + "/rv05.ini");
        StartSim();
        ASSERT_TRUE(sim.SetFaults(std::string("[all]\n") + c.fault + "\n"));
        std::vector<std::string> args = {"upgrade", "--archive", archive, "--address", converter.address, "--password", ""};
        if (c.check) args.push_back("--verify");
        auto r = Cli(args);
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const auto& line : c.lines) EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
        if (!c.check) {
            EXPECT_EQ(r.output.find("Verif"), std::string::npos) << r.output;
        }
    }
}
