// dravist-cli inventory against a simulated fleet: each adapter held against the archive (up to
// date, older, newer, other model, no answer), the older ones written as a targets file that the
// fleet upgrade then takes as it is, and bad input refused before anything is sent.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "base/IniFile.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

// Drives the built command line program as a child process and judges it from outside: by exit
// status, printed text, written files and the simulator's journals of UDP and FTP traffic.
// StartFleet comes first in a test, since it starts the simulator, writes the configuration and
// packs the archive that the later command lines name. Pack, Stdout and the tests build their
// command lines with Argv, and Statuses reduces JSON output to a map the tests can compare.
// Results of one run feed the next in places, as when the targets file an inventory writes is
// handed to an upgrade.
const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";

class Inventory : public ::testing::Test
{
protected:
    // A fleet of kx16 KX16 and kx160 KX160 adapters, and the example archive of family packed.
    void StartFleet(std::vector<std::string> args, const std::string& family)
    {
        // The locator port is the one the tests later pass with --port, so both sides must take it
        // from the same member.
        args.insert(args.end(), {"--locator-port", port, "--boot-ms", "50", "--flash-ms", "50"});
        ASSERT_TRUE(sim.Start(args)) << sim.Error();
        cfg = work / "dravist.ini";
        tmp = work / "tmp";
        fs::create_directories(tmp);
        // The command lines here carry only the locator port. The Telnet and FTP ports reach the
        // program through this file, which Argv names in DRAVIST_CONFIG.
        ini::Write(cfg, "Dravist", "TelnetPort", std::to_string(sim.TelnetPort()));
        ini::Write(cfg, "Dravist", "FtpPort", std::to_string(sim.FtpPort()));
        // Packing runs the program itself through Argv, so cfg and tmp must be set by now.
        archive = Pack(family);
    }
    // The example archive of family; with a name, its script with every "check_bios_to:" taken out.
    std::string Pack(const std::string& family, const std::string& withoutBiosVersion = "")
    {
        // The second argument is both the switch and the name. The changed copy thus gets its own
        // source folder and .kxa, and can stand beside the plain one in the same test.
        const std::string name = withoutBiosVersion.empty() ? family : withoutBiosVersion;
        const std::string folders = work / ("src-" + name);
        // Work goes on in a copy, because the edit below must not touch the examples in the source
        // tree.
        fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/" + family, folders, fs::copy_options::recursive);
        if (!withoutBiosVersion.empty())
            for (const auto& e : fs::recursive_directory_iterator(folders)) {
                if (e.path().filename() != "upgrade.ini") continue;
                std::string text = ReadFile(e.path());
                // Each pass cuts from the blank before the key up to the line's end and keeps the
                // newline: "a check_bios_to:1.10\nb" has the blank at 1 and the newline at 20, so
                // 19 characters go and "a\nb" stays. On a last line without a newline the count
                // becomes huge and erase stops at the end of the text.
                for (size_t at; (at = text.find(" check_bios_to:")) != std::string::npos;)
                    text.erase(at, text.find('\n', at) - at);
                EXPECT_TRUE(WriteFile(e.path(), text));
            }
        const std::string out = work / (name + ".kxa");
        const auto r = testrun::Run(Argv({"pack", "-t:" + out, "-l:" + folders}));
        // An ASSERT needs a function that returns void, so a failed pack is only recorded here and
        // the path is returned all the same.
        EXPECT_EQ(r.status, 0) << r.output;
        return out;
    }
    // Going through env sets the two variables for the child alone; the test process keeps its own
    // environment.
    std::vector<std::string> Argv(std::vector<std::string> args) const
    {
        std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + tmp, "DRAVIST_CONFIG=" + cfg, kCli};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // Standard output alone (the count line goes to standard error with json and csv).
    testrun::Result Stdout(const std::vector<std::string>& args) const
    {
        // The last "sh" fills $0, so that "$@" begins with the real command, and the quotes keep
        // arguments with blanks whole. After exec the exit status is the program's own.
        std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" 2>/dev/null", "sh"};
        const auto full = Argv(args);
        argv.insert(argv.end(), full.begin(), full.end());
        return testrun::Run(argv);
    }
    // address -> status of an inventory's JSON.
    static std::map<std::string, std::string> Statuses(const std::string& output)
    {
        std::map<std::string, std::string> out;
        // With exceptions off, text that is no JSON gives a discarded value. The test then fails
        // with the output shown, and the empty map fails the caller's comparison too.
        const auto j = nlohmann::json::parse(output, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << output;
        if (j.is_discarded()) return out;
        EXPECT_EQ(j["command"], "inventory");
        for (const auto& a : j["adapters"]) out[a["address"].get<std::string>()] = a["status"].get<std::string>();
        return out;
    }

    KxSimProcess sim;
    ScratchDir work;
    // The initializer calls into sim, so this member must stay declared after it.
    std::string port = std::to_string(sim.BlockPort());
    std::string cfg, tmp, archive;
};

TEST_F(Inventory, EachListedAdapterIsMarkedAndTheOlderOnesAreTheNextUpgradesTargets)
{
    StartFleet({"--kx16", "4", "--kx160", "1"}, "kx16");
    const auto& d = sim.Devices();
    // The indexes below rely on this count and on the order: the four KX16 first, the KX160 last.
    ASSERT_EQ(d.size(), 5u);
    // The example archive loads the BIOS to RTOS 1.10, what a simulated KX16 reports by itself.
    ASSERT_TRUE(sim.SetFaults("[" + d[1].serial + "]\nrtos=1.05\n[" + d[2].serial + "]\nrtos=1.20\n[" + d[3].serial +
                              "]\nsilent=udp\n"));
    const std::string nobody = d[0].address.substr(0, d[0].address.rfind('.')) + ".60";
    struct Case
    {
        // The line is what goes into the targets file, while the address alone is the key looked
        // up in the JSON.
        std::string address, line, status;
    } cases[] = {
        {d[0].address, d[0].address, "up to date"},
        {d[1].address, d[1].address + " " + d[1].serial + " DEV2 - NOBIOS", "older"},
        {d[2].address, d[2].address + " 1234ABCD", "newer"},  // said to be another adapter: noted
        {d[3].address, d[3].address, "no answer"},  // there, but deaf to the locator
        {d[4].address, d[4].address, "other model"},  // a KX160 for a KX16 archive
        {nobody, nobody + " 0ABC", "no answer"},
    };
    // A comment line must not count as a target; the check for as many results as cases would show
    // it.
    std::string targets = "# the fleet\n";
    for (const auto& c : cases) targets += c.line + "\n";
    ASSERT_TRUE(WriteFile(work / "fleet.txt", targets));
    const std::string next = work / "next.txt";

    const auto r = Stdout({"inventory", "--archive", archive, "--targets", work / "fleet.txt", "--targets-out", next,
                           "--format", "json", "--port", port});
    // Listed adapters that did not answer make the inventory incomplete.
    EXPECT_EQ(r.status, 1) << r.output;
    const auto statuses = Statuses(r.output);
    EXPECT_EQ(statuses.size(), std::size(cases)) << r.output;
    // at() throws on a missing key, so an address that is absent is compared as an empty text and
    // fails with its name.
    for (const auto& c : cases) EXPECT_EQ(statuses.count(c.address) ? statuses.at(c.address) : "", c.status) << c.address;
    // A wrong serial on the line does not change the status: the adapter is still marked newer,
    // and the mismatch appears only as a note.
    EXPECT_NE(r.output.find("the line names serial 1234ABCD; the adapter there reports " + d[2].serial), std::string::npos)
        << r.output;
    // Each listed adapter was asked once, by its address.
    for (size_t i : {0, 1, 2, 4}) EXPECT_EQ(sim.Journal(d[i].address, "UDP"), std::vector<std::string>{"HELLO"}) << d[i].address;

    // The older one alone, with what its line gave, as a targets file.
    const std::string written = ReadFile(next);
    // The newlines at both ends pin the whole line. The input line had a dash where S now stands,
    // so the open field has been filled in.
    EXPECT_NE(written.find("\n" + d[1].address + " " + d[1].serial + " DEV2 S NOBIOS\n"), std::string::npos) << written;
    for (size_t i : {0, 2, 3, 4}) EXPECT_EQ(written.find(d[i].address + " "), std::string::npos) << written;

    // The fleet upgrade takes it as it is: the older adapter is upgraded, no other is touched.
    const auto up = testrun::Run(Argv({"upgrade", "--archive", archive, "--targets", next, "--system-version",
                                       "CRTOS:1.05", "--report", work / "report.json", "--log-dir", work.Path()}));
    EXPECT_EQ(up.status, 0) << up.output;
    EXPECT_NE(up.output.find("1 adapter"), std::string::npos) << up.output;
    // FTP is the traffic to look at, since the inventory has already left a HELLO in the UDP
    // journals.
    EXPECT_FALSE(sim.Journal(d[1].address, "FTP").empty());
    for (size_t i : {0, 2, 3, 4}) EXPECT_TRUE(sim.Journal(d[i].address, "FTP").empty()) << d[i].address;
}

TEST_F(Inventory, ASearchMarksEveryAdapterThatAnswersInEachForm)
{
    StartFleet({"--kx16", "4", "--kx160", "1"}, "kx16");
    const auto& d = sim.Devices();
    // The last KX16 answers without the reply's extended part: no chip, no version.
    ASSERT_TRUE(sim.SetFaults("[" + d[1].address + "]\nrtos=1.09\n[" + d[2].address + "]\nrtos=2.00\n[" + d[3].address +
                              "]\nextended=0\n"));
    // The archive's path is element 2, which the last part of this test replaces by index. The
    // address is the loopback broadcast, so one hello reaches the whole fleet.
    const std::vector<std::string> search = {"inventory", "--archive", archive, "--address", "127.255.255.255",
                                             "--seconds", "1", "--port", port};
    auto args = search;
    args.insert(args.end(), {"--format", "json"});
    const auto json = Stdout(args);
    // Status 0 even with an adapter marked unknown: a search names nobody beforehand, so no listed
    // adapter can be missing.
    ASSERT_EQ(json.status, 0) << json.output;
    // Comparing whole maps also catches an address too many.
    const std::map<std::string, std::string> want = {
        {d[0].address, "up to date"}, {d[1].address, "older"}, {d[2].address, "newer"}, {d[3].address, "unknown"},
        {d[4].address, "other model"}};
    EXPECT_EQ(Statuses(json.output), want) << json.output;

    args = search;
    args.insert(args.end(), {"--format", "csv"});
    const auto csv = Stdout(args);
    ASSERT_EQ(csv.status, 0) << csv.output;
    std::istringstream in(csv.output);
    std::string header, line;
    std::getline(in, header);
    EXPECT_NE(header.find(",gateway,status,archive_version,upgrade_device,upgrade_model,note"), std::string::npos) << header;
    // The header has been read already, so only the adapters' rows are counted.
    int rows = 0;
    while (std::getline(in, line)) ++rows;
    EXPECT_EQ(rows, 5) << csv.output;
    EXPECT_NE(csv.output.find("," + d[1].serial + ","), std::string::npos);
    EXPECT_NE(csv.output.find(",1.09,"), std::string::npos) << csv.output;
    // These are the columns status, archive_version, upgrade_device and upgrade_model in the
    // header's order.
    EXPECT_NE(csv.output.find(",older,1.10,DEV1,S,"), std::string::npos) << csv.output;

    const auto text = testrun::Run(Argv(search));
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find(d[1].address + " - " + d[1].serial + ": older (1.09; the archive brings 1.10)"),
              std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find(d[3].address + " - " + d[3].serial + ": unknown (the adapter reports no chip and no version)"),
              std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("5 adapters: 1 up to date, 1 older, 1 newer, 1 other model, 1 unknown"), std::string::npos)
        << text.output;

    // An archive whose script names no BIOS version gives nothing to hold a KX16 against.
    const std::string plain = Pack("kx16", "kx16-no-bios-version");
    // The faults set above still hold, so only the archive differs from the earlier runs.
    auto unknown = search;
    unknown[2] = plain;
    const auto u = testrun::Run(Argv(unknown));
    ASSERT_EQ(u.status, 0) << u.output;
    EXPECT_NE(u.output.find(d[1].address + " - " + d[1].serial + ": unknown (the archive names no RTOS version it loads)"),
              std::string::npos)
        << u.output;
    // All four KX16 become unknown, whatever version they report. The KX160 stays another model,
    // as that needs no version.
    EXPECT_NE(u.output.find("5 adapters: 0 up to date, 0 older, 0 newer, 1 other model, 4 unknown"), std::string::npos)
        << u.output;
}

// Converters over a range: their firmware against the archive's (3.10 against their 03.05).
TEST_F(Inventory, ConvertersOfARangeAreHeldAgainstTheFirmwareTheArchiveLoads)
{
    StartFleet({"--rv05", "2", "--rv05-port", port}, "rv05");
    const auto& d = sim.Devices();
    ASSERT_EQ(d.size(), 2u);
    const std::string net = d[0].address.substr(0, d[0].address.rfind('.')) + ".0/24";
    const std::string next = work / "next.txt";
    const auto r = testrun::Run(
        Argv({"inventory", "--archive", archive, "--range", net, "--port", port, "--targets-out", next}));
    // The range holds far more addresses than the two converters, and their silence is no failure,
    // unlike that of adapters listed in a targets file.
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto& c : d)
        EXPECT_NE(r.output.find(c.address + " - " + c.serial + ": older (03.05; the archive brings 3.10)"),
                  std::string::npos)
            << r.output;
    EXPECT_NE(r.output.find("2 older adapters written to " + next), std::string::npos) << r.output;
    const std::string written = ReadFile(next);
    for (const auto& c : d) EXPECT_NE(written.find("\n" + c.address + " " + c.serial + " ALL S\n"), std::string::npos) << written;
}

TEST_F(Inventory, BadInputIsRefusedBeforeAnythingIsSent)
{
    StartFleet({"--kx16", "1"}, "kx16");
    // This archive is sound, but its family cannot be searched for, so the refusal has to come
    // from what it holds.
    const std::string kx12 = Pack("kx12");
    ASSERT_TRUE(WriteFile(work / "junk.kxa", "this is no archive"));
    ASSERT_TRUE(WriteFile(work / "fleet.txt", sim.Devices()[0].address + "\n"));
    ASSERT_TRUE(WriteFile(work / "twice.txt", sim.Devices()[0].address + "\n" + sim.Devices()[0].address + "\n"));
    ASSERT_TRUE(WriteFile(work / "kept.txt", "keep me\n"));
    // An output path that is a link must be refused; kept.txt is read at the end to see that
    // nothing was written through it.
    ASSERT_EQ(::symlink((work / "kept.txt").c_str(), (work / "link.txt").c_str()), 0);
    // These go on every command line below. The broadcast would reach the running adapter if a bad
    // case got through, and the address is also what makes --range and --rate wrong in their
    // cases.
    const std::vector<std::string> base = {"--port", port, "--address", "127.255.255.255"};
    struct Case
    {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--seconds", "1"}, "--archive A is required"},
        {{"--archive", work / "missing.kxa"}, "missing.kxa: cannot be read"},
        {{"--archive", work / "junk.kxa"}, "junk.kxa: cannot be read"},
        {{"--archive", kx12}, "KX12 adapters answer no search"},
        {{"--archive", archive, "--format", "xml"}, "--format takes text, json or csv"},
        {{"--archive", archive, "--device", "NODEV"}, "holds nothing for model"},
        {{"--archive", archive, "--range", "127.1.0.0/24"}, "--address, --range and --targets exclude each other"},
        {{"--archive", archive, "--rate", "10"}, "with --range or --targets"},
        {{"--archive", archive, "--targets-out", work / "no/such/folder/t.txt"}, "--targets-out"},
        {{"--archive", archive, "--targets-out", work / "link.txt"}, "link.txt"},
    };
    for (const auto& c : cases) {
        auto args = std::vector<std::string>{"inventory"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), base.begin(), base.end());
        const auto r = testrun::Run(Argv(args));
        SCOPED_TRACE(c.says);
        // Status 2 means refused input, apart from the 1 of an inventory that ran but stayed
        // incomplete.
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    // Both files fail here for being combined with --address, the good one as well as the one with
    // a repeated line.
    for (const char* file : {"fleet.txt", "twice.txt"}) {
        const auto r = testrun::Run(Argv({"inventory", "--archive", archive, "--port", port, "--targets", work / file,
                                          "--address", "127.255.255.255"}));
        EXPECT_EQ(r.status, 2) << r.output;
    }
    // Without --address, only the repeated line is left as a reason to refuse.
    const auto twice = testrun::Run(Argv({"inventory", "--archive", archive, "--port", port, "--targets", work / "twice.txt"}));
    EXPECT_EQ(twice.status, 2) << twice.output;
    EXPECT_NE(twice.output.find("is given more than once"), std::string::npos) << twice.output;
    EXPECT_EQ(ReadFile(work / "kept.txt"), "keep me\n");
    // One simulator served all the runs above, so a single hello from one of them would show here.
    EXPECT_TRUE(sim.Journal(sim.Devices()[0].address, "UDP").empty());
}

}  // namespace
