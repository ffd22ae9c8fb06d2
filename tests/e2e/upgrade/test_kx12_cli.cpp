// The KX12 upgrade as a user runs it: the example archive packed from examples/kx12 with
// dravist-cli, then `dravist-cli upgrade` against a simulated KX12, also on a lossy network.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "base/IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

const std::string kExample = std::string(DRAVIST_SOURCE_DIR) + "/examples/kx12/kx12_s";

class Kx12Cli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cfg = work / "dravist.ini";
        tmp = work / "tmp";
        fs::create_directories(tmp);
        // The creator writes each folder's crc.ini into it while it packs: work on a copy.
        const std::string folders = work / "src-kx12";
        fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx12", folders, fs::copy_options::recursive);
        auto r = Cli({"pack", "-t:" + archive(), "-l:" + folders});
        ASSERT_EQ(r.status, 0) << r.output;
    }

    std::string archive() const { return work / "kx12.kxa"; }

    void StartSim(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {"--kx12", "1", "--boot-ms", "50"});
        ASSERT_TRUE(sim.Start(args)) << sim.Error();
        ini::Write(cfg, "Dravist", "TelnetPort", std::to_string(sim.TelnetPort()));
        dev = sim.Devices().at(0);
    }

    testrun::Result Cli(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {"env", "TMPDIR=" + tmp, "DRAVIST_CONFIG=" + cfg,
                                         std::string(DRAVIST_BIN_DIR) + "/dravist-cli"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testrun::Run(argv);
    }

    // Every file of the example's parts byte-identical where the script puts them.
    void ExpectFilesOn(char drive)
    {
        for (const auto& [part, folder] : {std::pair<std::string, std::string>{"web", "/web/"}, {"app", "/"}})
            for (const auto& e : fs::recursive_directory_iterator(kExample + "/" + part)) {
                if (!e.is_regular_file()) continue;
                const std::string rel = fs::relative(e.path(), kExample + "/" + part).string();
                const std::string on = dev.Drive(drive) + folder + rel;
                EXPECT_TRUE(fs::exists(on)) << on;
                EXPECT_TRUE(ReadFile(on) == ReadFile(e.path())) << rel;
            }
    }

    ScratchDir work;
    std::string cfg, tmp;
    KxSimProcess sim;
    SimDevice dev;
};

TEST_F(Kx12Cli, ExampleArchiveUpgradesTheSimulatedKx12ThenKeepsItsFiles)
{
    StartSim();
    // No serial, device or model: a KX12 action is device "ALL", model "S", UDP port 30000.
    auto r = Cli({"upgrade", "--archive", archive(), "--address", dev.address});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Result: OK"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1 from 1 files upgraded"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 from 2 files upgraded"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("serial = " + dev.serial), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("not available"), std::string::npos) << r.output;
    ExpectFilesOn('c');
    // What the adapter heard: the shell's "ver", each file queried, the two files with bytes in
    // blocks (2496 bytes in three, 1200 in two).
    EXPECT_EQ(sim.Journal(dev.address, "TEL"), std::vector<std::string>{"ver"});
    const std::vector<std::string> queries = {"QUERY C:\\web\\index.htm 2496", "QUERY C:\\events.log 0",
                                              "QUERY C:\\kx12app.bin 1200"};
    const auto heard = sim.Journal(dev.address, "KX12");
    for (const auto& q : queries) EXPECT_EQ(std::count(heard.begin(), heard.end(), q), 1) << q;
    for (const char* b : {"BLOCK 0/3 1000 bytes", "BLOCK 1/3 1000 bytes", "BLOCK 2/3 496 bytes", "BLOCK 0/2 1000 bytes",
                          "BLOCK 1/2 200 bytes"})
        EXPECT_EQ(std::count(heard.begin(), heard.end(), b), 1) << b;
    EXPECT_EQ(heard.size(), 8u);

    // The adapter now holds files of the same sizes: it keeps them, and nothing counts as sent.
    auto again = Cli({"upgrade", "--archive", archive(), "--address", dev.address});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("     Upgradable:        No"), std::string::npos) << again.output;
    EXPECT_EQ(again.output.find("     Upgradable:        Yes"), std::string::npos) << again.output;
    for (const char* line : {"0 from 1 files upgraded\n1 files kept by the adapter\nFiles upgraded successfully",
                             "0 from 2 files upgraded\n2 files kept by the adapter\nFiles upgraded successfully"})
        EXPECT_NE(again.output.find(line), std::string::npos) << line << "\n" << again.output;
    EXPECT_NE(again.output.find("Result: OK"), std::string::npos) << again.output;
    // Queried again, and no block sent.
    const auto later = sim.Journal(dev.address, "KX12");
    ASSERT_EQ(later.size(), heard.size() + 3);
    for (size_t i = heard.size(); i < later.size(); ++i) EXPECT_EQ(later[i].rfind("QUERY ", 0), 0u) << later[i];
    EXPECT_TRUE(fs::is_empty(tmp));
}

// The adapter decides by itself what it keeps (here: files of the archive's names and sizes, other
// bytes): the report and the summary count those files kept, and only the one written as sent.
TEST_F(Kx12Cli, FilesTheAdapterKeepsAreCountedKeptNotSent)
{
    StartSim();
    const std::string other(1200, 'o');
    ASSERT_TRUE(WriteFile(dev.Drive('c') + "/kx12app.bin", other));
    ASSERT_TRUE(WriteFile(dev.Drive('c') + "/events.log", ""));
    const std::string targets = work / "targets.txt", report = work / "report.json", logs = work / "logs";
    ASSERT_TRUE(WriteFile(targets, dev.address + "\n"));
    auto r = Cli({"upgrade", "--archive", archive(), "--targets", targets, "--report", report, "--log-dir", logs});
    ASSERT_EQ(r.status, 0) << r.output;

    const std::string json = ReadFile(report);
    EXPECT_NE(json.find("\"files_sent\": 1,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"files_kept\": 2,"), std::string::npos) << json;
    // The summary's row: address, serial, result, time, sent, kept.
    std::string row;
    for (size_t at = r.output.find(dev.address); at != std::string::npos; at = r.output.find(dev.address, at + 1))
        if (at == 0 || r.output[at - 1] == '\n') row = r.output.substr(at, r.output.find('\n', at) - at);
    std::istringstream words(row);
    std::string address, serial, result, time;
    int sent = -1, kept = -1;
    words >> address >> serial >> result >> time >> sent >> kept;
    EXPECT_EQ(result, "OK") << r.output;
    EXPECT_EQ(sent, 1) << r.output;
    EXPECT_EQ(kept, 2) << r.output;
    const std::string log = ReadFile(logs + "/" + dev.address + ".log");
    EXPECT_NE(log.find("1 from 1 files upgraded"), std::string::npos) << log;
    EXPECT_NE(log.find("0 from 2 files upgraded"), std::string::npos) << log;
    EXPECT_NE(log.find("2 files kept by the adapter"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(dev.Drive('c') + "/kx12app.bin"), other);
    // Only the blocks of index.htm went.
    for (const auto& line : sim.Journal(dev.address, "KX12"))
        if (line.rfind("BLOCK ", 0) == 0) {
            EXPECT_NE(line.find("/3 "), std::string::npos) << line;
        }
    EXPECT_EQ(ReadFile(dev.Drive('c') + "/web/index.htm"), ReadFile(kExample + "/web/index.htm"));
}

TEST_F(Kx12Cli, DiscParameterAndLossyNetwork)
{
    StartSim({"--loss", "20", "--seed", "12"});
    // The default tries carry the files through; a lost exchange costs a second.
    ini::Write(cfg, "Software\\Varnok\\KX Varnok Control", "UdpTimeout", "1");
    auto r = Cli({"upgrade", "--archive", archive(), "--address", dev.address, "--params", "BIOS DISC:A"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Result: OK"), std::string::npos) << r.output;
    ExpectFilesOn('a');
    EXPECT_FALSE(fs::exists(dev.Drive('c') + "/web"));
}

TEST_F(Kx12Cli, SilentAdapterGivesEr)
{
    StartSim({"--silent", "udp"});
    ini::Write(cfg, "Software\\Varnok\\KX Varnok Control", "UdpTimeout", "1");
    auto r = Cli({"upgrade", "--archive", archive(), "--address", dev.address});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("No answer to the query of index.htm after 8 tries"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[Error] Error during the executing of upgrade"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Result: ER"), std::string::npos);
}

} // namespace
