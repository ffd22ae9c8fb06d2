// dravist-cli upgrade over a simulated fleet: several adapters at once, each in a process of its own,
// with the summary, the per-adapter logs and the JSON report read back by Python's json module.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "RunningProgram.h"
#include "TestEnv.h"

#include "base/IniFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";

// The report's facts a test looks at, one line per adapter "address result files_sent bios_loaded
// finished", then "totals ok er not_finished interrupted", printed by Python from the JSON file.
const char* kReadReport = R"(
import json, sys
d = json.load(open(sys.argv[1]))
for a in d["adapters"]:
    print(a["address"], a["result"], a["files_sent"], a["bios_loaded"], a["finished"], a["serial"])
t = d["totals"]
print("totals", t["ok"], t["er"], t["not_finished"], d["interrupted"])
print("version", d["program_version"], d["manifest"]["adapter"], len(d["manifest"]["archives"]))
# The most upgrades that ran at the same time.
ev = sorted([(a["start"], 1) for a in d["adapters"] if a["start"]] + [(a["end"], -1) for a in d["adapters"] if a["end"]],
            key=lambda e: (e[0], e[1]))
cur = top = 0
for _, step in ev:
    cur += step
    top = max(top, cur)
print("parallel", top)
)";

// Each adapter's result, result_text and log, tab-separated, then whether the run had ended.
const char* kReadTexts = R"(
import json, sys
d = json.load(open(sys.argv[1]))
for a in d["adapters"]:
    print(a["address"], a["result"], a["result_text"], a["log"], sep="\t")
print("complete", d["complete"])
)";

// parent's child processes, each with its argument vector from /proc/<pid>/cmdline.
std::vector<std::pair<pid_t, std::vector<std::string>>> Children(pid_t parent)
{
    std::vector<std::pair<pid_t, std::vector<std::string>>> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The parent's pid is the fourth field, after the name in parentheses.
        const std::string stat = ReadFile(e.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (!(fields >> state >> ppid) || ppid != parent) continue;
        std::vector<std::string> args;
        std::istringstream cmdline(ReadFile(e.path() / "cmdline"));
        for (std::string a; std::getline(cmdline, a, '\0');) args.push_back(a);
        out.emplace_back(static_cast<pid_t>(std::stoi(name)), args);
    }
    return out;
}

std::vector<std::vector<std::string>> ChildCommandLines(pid_t parent)
{
    std::vector<std::vector<std::string>> out;
    for (auto& c : Children(parent)) out.push_back(c.second);
    return out;
}

// A report as an earlier run left it: written on the way (complete false), one adapter per
// (address, result, result_text), each recorded with device DEV1 and params NOBIOS.
std::string EarlierReport(const std::vector<std::array<std::string, 3>>& rows, const std::string& format = "1")
{
    std::string adapters;
    for (const auto& r : rows) {
        if (!adapters.empty()) adapters += ",\n";
        adapters += R"(    {"address": ")" + r[0] + R"(", "serial": null, "device": "DEV1", "model": null, "params": "NOBIOS",
     "port": null, "result": ")" + r[1] + R"(", "result_text": ")" + r[2] + R"(", "finished": )" +
                    (r[1] == "NF" ? "false" : "true") + "}";
    }
    return "{\"format\": " + format + ", \"complete\": false, \"interrupted\": false,\n  \"adapters\": [\n" + adapters +
           "\n  ]\n}\n";
}

// Whether the adapter at address was spoken to through a link of the upgrade.
bool Touched(const KxSimProcess& sim, const std::string& address)
{
    return !sim.Journal(address, "FTP").empty() || !sim.Journal(address, "TEL").empty();
}

// The report's retry_of and canary objects as Python prints them.
const char* kReadSafety = R"(
import json, sys
d = json.load(open(sys.argv[1]))
print("retry_of", json.dumps(d["retry_of"], sort_keys=True))
print("canary", json.dumps(d["canary"], sort_keys=True))
)";


class FleetUpgrade : public ::testing::Test
{
protected:
    void StartFleet(int adapters, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--kx16", std::to_string(adapters), "--boot-ms", "50", "--flash-ms", "50"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim.Start(args)) << sim.Error();
        cfg = work / "dravist.ini";
        tmp = work / "tmp";
        // The CLI gets this folder as TMPDIR. As nothing else is put there, the tests can ask at
        // the end whether it is empty.
        fs::create_directories(tmp);
        // The ports come from the running simulator, so the file can be written only after Start.
        ini::Write(cfg, "Dravist", "TelnetPort", std::to_string(sim.TelnetPort()));
        ini::Write(cfg, "Dravist", "FtpPort", std::to_string(sim.FtpPort()));
        const std::string folders = work / "src";
        fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16", folders, fs::copy_options::recursive);
        // Argv reads cfg and tmp, so both are set before this first use.
        auto r = testrun::Run(Argv({"pack", "-t:" + archive, "-l:" + folders}));
        ASSERT_EQ(r.status, 0) << r.output;
    }

    std::vector<std::string> Argv(std::vector<std::string> args) const
    {
        // The variables go through env, which leaves the test's own environment alone. It replaces
        // itself with the CLI, so the pid that RunningCli holds is the CLI's own.
        std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + tmp, "DRAVIST_CONFIG=" + cfg, kCli};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // The fleet upgrade over a targets file, without BIOS load.
    std::vector<std::string> FleetArgs(const std::string& targets, int jobs)
    {
        // The report goes into work/out, which the tests create before the run, because a missing
        // report folder is refused.
        return Argv({"upgrade", "--archive", archive, "--targets", targets, "--jobs", std::to_string(jobs),
                     "--device", "DEV1", "--params", "NOBIOS", "--system-version", "CRTOS:1.10", "--report", report,
                     "--log-dir", logs});
    }

    // One line per adapter of the fleet (its address and serial), plus extra.
    std::string TargetsOf(const std::string& extra = "") const
    {
        // The first line and the text after each serial number are comments to the reader of the
        // file. The adapters stand in the order of sim.Devices(), and the tests expect the report
        // in that order too.
        std::string text = "# the simulated fleet\n";
        for (const auto& d : sim.Devices()) text += d.address + "  " + d.serial + "   # " + d.kind + "\n";
        return text + extra;
    }

    std::vector<std::string> ReadReport()
    {
        // For n adapters the script prints n lines, then the totals, the version and the parallel
        // count, so eight adapters give 11 lines. Its sort puts an end before a start of the same
        // moment, so a slot handed from one upgrade to the next does not count as two running at
        // once.
        WriteFile(work / "read_report.py", kReadReport);
        auto r = testrun::Run({"python3", work / "read_report.py", report});
        EXPECT_EQ(r.status, 0) << r.output;
        std::vector<std::string> lines;
        std::istringstream in(r.output);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    // Per adapter "address<TAB>result<TAB>result_text<TAB>log", then "complete True|False".
    std::vector<std::string> ReadTexts()
    {
        WriteFile(work / "read_texts.py", kReadTexts);
        auto r = testrun::Run({"python3", work / "read_texts.py", report});
        EXPECT_EQ(r.status, 0) << r.output;
        std::vector<std::string> lines;
        std::istringstream in(r.output);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    // The path members below are built from work, so work must stay declared before them. cfg and
    // tmp are empty until StartFleet or the test itself sets them.
    KxSimProcess sim;
    ScratchDir work;
    std::string cfg, tmp;
    std::string archive = work / "kx16.kxa";
    std::string report = work / "out/report.json";
    std::string logs = work / "logs";
};

// With eight adapters and four jobs, half of the fleet has to wait for a free slot. The sixth
// adapter is made to fail, and the other seven must not be affected by it.
TEST_F(FleetUpgrade, EightAdaptersFourAtATimeOneFailsTheReportSaysSo)
{
    StartFleet(8);
    fs::create_directories(work / "out");
    const SimDevice& bad = sim.Devices().at(5);
    ASSERT_TRUE(sim.SetFaults("[" + bad.address + "]\nftp-cut=300\n"));
    WriteFile(work / "fleet.txt", TargetsOf());

    auto r = testrun::Run(FleetArgs(work / "fleet.txt", 4));
    // One ER among seven OK is enough for status 1.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("8 adapters: 7 OK, 1 ER, 0 not finished"), std::string::npos) << r.output;

    const auto lines = ReadReport();
    ASSERT_EQ(lines.size(), 11u) << r.output;
    for (size_t i = 0; i < 8; ++i) {
        const SimDevice& d = sim.Devices().at(i);
        SCOPED_TRACE(d.address);
        const bool failing = d.address == bad.address;
        // For a good adapter the line reads "ADDRESS OK 14 False True SERIAL". The BIOS was not
        // loaded because of NOBIOS, and an upgrade that ended in ER still counts as finished.
        EXPECT_EQ(lines[i], d.address + (failing ? " ER 0" : " OK 14") + " False True " + d.serial);
        // Its own log: the single upgrade's lines, without the address in front.
        const std::string log = ReadFile(logs + "/" + d.address + ".log");
        EXPECT_NE(log.find(failing ? "Result: ER\n" : "Result: OK\n"), std::string::npos) << log;
        // The address must not begin a line of the log. This looks at the lines after the first,
        // and the next check, rfind from position 0, looks at the very start of the text.
        EXPECT_EQ(log.find("\n" + d.address + ": "), std::string::npos);
        EXPECT_EQ(log.rfind(d.address + ": ", 0), std::string::npos);
        // On standard output every line of it with the address in front.
        EXPECT_NE(r.output.find(d.address + ": Result: " + (failing ? "ER" : "OK")), std::string::npos);
        // A finished upgrade has left the app folder on the simulated drive.
        if (!failing) {
            EXPECT_TRUE(fs::exists(d.Drive('a') + "/app"));
        }
    }
    EXPECT_EQ(lines[8], "totals 7 1 0 False");
    // Holds the program's version number, so it has to be changed along with it. The other two
    // values are the adapter in the manifest and its number of archives.
    EXPECT_EQ(lines[9], "version 1.4.4.0 kx16 1");
    // Four at a time, and never more.
    EXPECT_EQ(lines[10], "parallel 4");
    // Every upgrade's temporary folder went with it.
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::begin(fs::directory_iterator(tmp))->path();
}

// Four jobs for four targets let the two good adapters run beside the two bad ones.
TEST_F(FleetUpgrade, UnreachableOrHangingAdapterAmongGoodOnesIsItsOwnEr)
{
    StartFleet(3);
    // One address no adapter listens on, one adapter that accepts and never answers.
    const SimDevice& hung = sim.Devices().at(1);
    ASSERT_TRUE(sim.SetFaults("[" + hung.address + "]\nsilent=all\n"));
    const std::string nobody = sim.BlockFirstIp().substr(0, sim.BlockFirstIp().rfind('.')) + ".250";
    WriteFile(work / "fleet.txt", TargetsOf(nobody + "\n"));
    fs::create_directories(work / "out");
    auto args = FleetArgs(work / "fleet.txt", 4);
    // Ends the upgrade of the adapter that does not answer, which is where the "stopped after the
    // time limit" message below comes from.
    args.insert(args.end(), {"--timeout", "30"});
    auto r = testrun::Run(args);
    EXPECT_EQ(r.status, 1) << r.output;
    const auto lines = ReadReport();
    ASSERT_GE(lines.size(), 5u);
    // The line is cut at its first " False", the BIOS field, which leaves the address, the result
    // and the number of files sent.
    EXPECT_EQ(lines[0].substr(0, lines[0].find(" False")), sim.Devices()[0].address + " OK 14");
    EXPECT_EQ(lines[1].substr(0, lines[1].find(" False")), hung.address + " ER 0");
    EXPECT_EQ(lines[2].substr(0, lines[2].find(" False")), sim.Devices()[2].address + " OK 14");
    EXPECT_EQ(lines[3].substr(0, lines[3].find(" False")), nobody + " ER 0");
    EXPECT_EQ(lines[4], "totals 2 2 0 False");
    EXPECT_NE(r.output.find("stopped after the time limit"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(FleetUpgrade, CtrlCStopsEveryUpgradeAndTheSummaryNamesThem)
{
    // Slow answers: the upgrades are still running when the signal comes.
    StartFleet(4, {"--slow", "150"});
    WriteFile(work / "fleet.txt", TargetsOf());
    fs::create_directories(work / "out");
    RunningProgram cli(FleetArgs(work / "fleet.txt", 2));
    ASSERT_TRUE(cli.WaitFor(sim.Devices()[1].address + ": Unpacking files")) << cli.Output();
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(), 130) << cli.Output();
    EXPECT_NE(cli.Output().find("4 adapters: 0 OK, 0 ER, 4 not finished"), std::string::npos) << cli.Output();
    EXPECT_NE(cli.Output().find("Not finished: " + sim.Devices()[0].address), std::string::npos);
    const auto lines = ReadReport();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[4], "totals 0 0 4 True");
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::begin(fs::directory_iterator(tmp))->path();
}

TEST_F(FleetUpgrade, BadInputIsRefusedBeforeAnythingStarts)
{
    StartFleet(2);
    const std::string a = sim.Devices()[0].address, b = sim.Devices()[1].address;
    // Twenty named, the others counted.
    std::string manyBad;
    for (int i = 0; i < 27; ++i) manyBad += "bad\n";
    struct Case
    {
        const char* name;
        std::string targets;               // the targets file ("" for none)
        std::vector<std::string> options;  // more options
        std::string message;
    } cases[] = {
        {"bad address", a + "\n# fine\n10.0.0.300 4459320D\n", {}, "t.txt:3: '10.0.0.300' is not an IPv4 address"},
        // Addresses no adapter can have.
        {"this network", a + "\n0.0.0.0\n", {}, "t.txt:2: '0.0.0.0' is not an adapter's address"},
        {"broadcast", a + "\n255.255.255.255\n", {}, "t.txt:2: '255.255.255.255' is the broadcast address"},
        {"multicast", a + "\n224.0.0.1\n", {}, "t.txt:2: '224.0.0.1' is a multicast address"},
        {"reserved", a + "\n240.1.2.3\n", {}, "t.txt:2: '240.1.2.3' is a reserved address"},
        {"multicast option", a + "\n", {"--address", "239.255.255.250"}, "--address '239.255.255.250' is a multicast"},
        // A line quoted in a message cannot drive the terminal or forge a line.
        {"control characters", a + "\n\"\x1b[2J\rOK\"\n", {}, "t.txt:2: '\\x1B[2J\\x0DOK' is not an IPv4 address"},
        {"too large", a + "\n" + std::string(1024 * 1024, '#') + "\n", {}, "t.txt: larger than 1 MiB"},
        {"endless", "", {"--targets", "/dev/zero"}, "/dev/zero: larger than 1 MiB"},
        {"many bad lines", manyBad, {}, "t.txt: 7 more bad lines"},
        {"bad port", a + " - DEV1 S NOBIOS 70000\n", {}, "t.txt:1: port '70000' is not a number from 1 to 65535"},
        {"too many fields", a + " 1 2 3 4 5 6\n", {}, "t.txt:1: more than 6 fields"},
        {"open quote", a + " - \"DEV 1\n", {}, "t.txt:1: a quote is not closed"},
        {"bad serial", a + " 44/../59\n", {}, "t.txt:1: serial number '44/../59'"},
        {"duplicate in file", a + "\n" + b + "\n" + a + "\n", {}, "t.txt:3: address " + a + " is given more than once"},
        {"duplicate across", a + "\n", {"--address", a}, "address " + a + " is given more than once"},
        {"report folder missing", a + "\n" + b + "\n", {"--report", work / "no/such/r.json"}, "--report "},
        {"report is a folder", a + "\n", {"--report", work.Path()}, "is a folder"},
        {"report is a link", a + "\n", {"--report", work / "linked.json"}, "linked.json: is a symbolic link"},
        {"no such targets file", "", {"--targets", work / "missing.txt"}, "missing.txt: cannot be read"},
        {"bad jobs", a + "\n", {"--jobs", "0"}, "--jobs '0' is not a number"},
        {"serial for all", a + "\n", {"--serial", "4459320D"}, "--serial names one adapter"},
        {"retry of no report", a + "\n", {"--retry-failed", "t.txt"}, "--retry-failed t.txt: is not a fleet report"},
        {"retry of another format", "", {"--retry-failed", work / "format2.json"}, "is not a fleet report of format 1"},
        {"retry of a bad row", "", {"--retry-failed", work / "badrow.json"}, "'10.0.0.300' is not an IPv4 address"},
        {"retry into itself", "", {"--retry-failed", work / "er.json", "--report", work / "er.json"},
         "--report names the report of --retry-failed"},
        {"canary of none", a + "\n" + b + "\n", {"--canary", "0"}, "--canary '0' is not a number of adapters"},
        {"canary of words", a + "\n" + b + "\n", {"--canary", "two"}, "--canary 'two' is not a number"},
    };
    WriteFile(work / "format2.json", EarlierReport({{a, "ER", "x"}}, "2"));
    WriteFile(work / "badrow.json", EarlierReport({{"10.0.0.300", "ER", "x"}}));
    WriteFile(work / "er.json", EarlierReport({{a, "ER", "x"}}));
    fs::create_symlink(work / "elsewhere.json", work / "linked.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"upgrade", "--archive", archive, "--device", "DEV1"};
        if (!c.targets.empty()) {
            WriteFile(work / "t.txt", c.targets);
            args.insert(args.end(), {"--targets", "t.txt"});
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto argv = Argv(args);
        argv.insert(argv.begin() + 1, "--chdir=" + work.Path());
        auto r = testrun::Run(argv);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("nothing was started"), std::string::npos) << r.output;
    }
    // Not one adapter was spoken to, nothing was written through the link. (A search hello on the
    // loopback broadcast from another test running beside this one may reach these adapters too.)
    for (const auto& e : sim.Journal())
        EXPECT_TRUE(e.protocol == "UDP" && e.command == "HELLO") << e.address << " " << e.protocol << " " << e.command;
    EXPECT_FALSE(fs::exists(work / "elsewhere.json"));
}

// The password reaches every upgrade of the fleet, read once in each of its forms, and never
// stands on a child's command line.
TEST_F(FleetUpgrade, PasswordReachesEveryChildOffItsCommandLine)
{
    const std::string password = "s3cret";
    const std::string rv05Port = std::to_string(sim.BlockPort() + 1);
    // Slow answers: the upgrades still run when their command lines are read.
    ASSERT_TRUE(sim.Start({"--rv05", "2", "--rv05-unlisted", "--rv05-port", rv05Port, "--rv05-boot-ms", "100",
                           "--locator-port", std::to_string(sim.BlockPort()), "--rv05-password", password,
                           "--rv05-slow", "20"}))
        << sim.Error();
    cfg = work / "dravist.ini";
    tmp = work / "tmp";
    fs::create_directories(tmp);
    const std::string folders = work / "src-rv05", rv05Archive = work / "rv05.kxa";
    fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/rv05", folders, fs::copy_options::recursive);
    ASSERT_EQ(testrun::Run(Argv({"pack", "-t:" + rv05Archive, "-l:" + folders})).status, 0);
    std::vector<SimDevice> converters;
    for (const auto& d : sim.Devices())
        if (d.kind == "rv05") converters.push_back(d);
    ASSERT_EQ(converters.size(), 2u);
    ASSERT_TRUE(WriteFile(work / "right", password + "\n"));
    ASSERT_TRUE(WriteFile(work / "wrong", "nope\n"));

    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        std::string input;  // the fleet's standard input from this file
        const char* summary;
    } cases[] = {
        {"file", {"--password-file", work / "right"}, "", "2 adapters: 2 OK, 0 ER"},
        {"standard input", {"--password", "-"}, work / "right", "2 adapters: 2 OK, 0 ER"},
        {"wrong", {"--password-file", work / "wrong"}, "", "2 adapters: 0 OK, 2 ER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"upgrade", "--archive", rv05Archive, "--jobs", "2", "--port", rv05Port};
        for (const auto& d : converters) args.insert(args.end(), {"--address", d.address});
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto argv = Argv(args);
        if (!c.input.empty()) argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" < \"$0\"", c.input});
        RunningProgram cli(argv);
        // Its first line: that upgrade has started and runs on.
        ASSERT_TRUE(cli.WaitFor(converters.back().address + ": ")) << cli.Output();
        const auto children = ChildCommandLines(cli.Pid());
        EXPECT_FALSE(children.empty());
        for (const auto& child : children) {
            const auto pw = std::find(child.begin(), child.end(), "--password");
            ASSERT_NE(pw, child.end());
            ASSERT_NE(pw + 1, child.end());
            EXPECT_EQ(*(pw + 1), "-") << "the child reads it from its standard input";
            for (const auto& a : child) {
                EXPECT_EQ(a.find(password), std::string::npos) << a;
                EXPECT_EQ(a.find("nope"), std::string::npos) << a;
            }
        }
        const int status = cli.Wait();
        EXPECT_EQ(status, std::string(c.name) == "wrong" ? 1 : 0) << cli.Output();
        EXPECT_NE(cli.Output().find(c.summary), std::string::npos) << cli.Output();
        EXPECT_EQ(cli.Output().find(password), std::string::npos) << cli.Output();
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// An ER says what ended it: the first error the upgrade did not get past, not the same closing
// line for every cause, and not an error it got past (the checksum file a fresh adapter lacks).
TEST_F(FleetUpgrade, EveryErNamesTheErrorThatEndedIt)
{
    StartFleet(3);
    const auto& d = sim.Devices();
    ASSERT_TRUE(sim.SetFaults("[" + d[0].address + "]\nrefuse-login=ftp\n[" + d[1].address + "]\nftp-cut=300\n"));
    const std::string nobody = sim.BlockFirstIp().substr(0, sim.BlockFirstIp().rfind('.')) + ".250";
    WriteFile(work / "fleet.txt", TargetsOf(nobody + "\n"));
    fs::create_directories(work / "out");
    auto r = testrun::Run(FleetArgs(work / "fleet.txt", 4));
    EXPECT_EQ(r.status, 1) << r.output;

    struct Case
    {
        std::string address, result, cause;
    } cases[] = {
        {d[0].address, "ER", "FTP>> Not connected: 530 Login incorrect"},
        {d[1].address, "ER", "FTP>> Put a:/"},
        {d[2].address, "OK", "OK"},
        {nobody, "ER", "FTP>> Not connected: "},
    };
    const auto lines = ReadTexts();
    ASSERT_EQ(lines.size(), 5u) << r.output;
    for (size_t i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.address);
        std::istringstream row(lines[i]);
        std::string address, result, text;
        std::getline(row, address, '\t');
        std::getline(row, result, '\t');
        std::getline(row, text, '\t');
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(text.rfind(c.cause, 0), 0u) << text;
        // The summary's row says the same.
        const size_t summary = r.output.find("\n" + c.address + " ");
        ASSERT_NE(summary, std::string::npos) << r.output;
        EXPECT_NE(r.output.substr(summary, r.output.find('\n', summary + 1) - summary).find(text), std::string::npos)
            << r.output;
    }
    EXPECT_NE(lines[1].find("426"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[4], "complete True");
    // The mark that carries an error line to the run is not in what the user reads.
    EXPECT_EQ(r.output.find('\x01'), std::string::npos);
    EXPECT_EQ(ReadFile(logs + "/" + d[0].address + ".log").find('\x01'), std::string::npos);
}

// A run killed outright leaves the report of every adapter that had finished, and the upgrade that
// was running ends with it instead of going on unseen.
TEST_F(FleetUpgrade, KilledRunLeavesTheRecordOfTheFinishedAndNoChild)
{
    StartFleet(3);
    const auto& d = sim.Devices();
    // Slow enough that the second upgrade runs for minutes.
    ASSERT_TRUE(sim.SetFaults("[" + d[1].address + "]\nslow=2000\n[" + d[2].address + "]\nslow=2000\n"));
    WriteFile(work / "fleet.txt", TargetsOf());
    fs::create_directories(work / "out");
    SubreaperScope reaper;
    RunningProgram cli(FleetArgs(work / "fleet.txt", 1));
    // One at a time: the second has started, so the first has finished and is on record.
    ASSERT_TRUE(cli.WaitFor(d[1].address + ": Unpacking files")) << cli.Output();
    const auto children = Children(cli.Pid());
    ASSERT_EQ(children.size(), 1u);
    const pid_t child = children[0].first;
    cli.Signal(SIGKILL);
    EXPECT_EQ(cli.Wait(), -1);
    EXPECT_TRUE(WaitForEnd(child, 10000)) << "the upgrade of " << d[1].address << " still runs";
    // Ours to reap now: no zombie is left.
    int st = 0;
    EXPECT_EQ(::waitpid(child, &st, 0), child);

    const auto lines = ReadTexts();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], d[0].address + "\tOK\tOK\t" + logs + "/" + d[0].address + ".log");
    EXPECT_EQ(lines[1].substr(0, lines[1].find('\t', d[1].address.size() + 1)), d[1].address + "\tNF");
    EXPECT_EQ(lines[2].substr(0, lines[2].find('\t', d[2].address.size() + 1)), d[2].address + "\tNF");
    EXPECT_EQ(lines[3], "complete False");
    // Nothing half written beside it.
    for (const auto& e : fs::directory_iterator(work / "out")) EXPECT_EQ(e.path().filename(), "report.json");
}

// A log's name in --log-dir is written only as a plain file of its own: a link planted there is
// refused, its target untouched, and that adapter's run ends ER saying so; the others run.
TEST_F(FleetUpgrade, LogsNeverFollowALink)
{
    StartFleet(4);
    const auto& d = sim.Devices();
    fs::create_directories(logs);
    fs::create_directories(work / "out");
    const std::string victim = work / "victim.txt", other = work / "other.txt";
    WriteFile(victim, "keep me\n");
    WriteFile(other, "keep me too\n");
    struct Case
    {
        const char* name;
        std::string address;
        std::function<void(const std::string&)> plant;  // at the log's path
        std::string why;
    } cases[] = {
        {"link to a file", d[0].address, [&](const std::string& p) { fs::create_symlink(victim, p); }, "is a symbolic link"},
        {"dangling link", d[1].address, [&](const std::string& p) { fs::create_symlink(work / "made.txt", p); },
         "is a symbolic link"},
        {"hard link", d[2].address, [&](const std::string& p) { fs::create_hard_link(other, p); },
         "is not a plain file of its own"},
    };
    for (const auto& c : cases) c.plant(logs + "/" + c.address + ".log");
    WriteFile(work / "fleet.txt", TargetsOf());
    auto r = testrun::Run(FleetArgs(work / "fleet.txt", 4));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(ReadFile(victim), "keep me\n");
    EXPECT_FALSE(fs::exists(work / "made.txt"));
    EXPECT_EQ(ReadFile(other), "keep me too\n");
    const auto lines = ReadTexts();
    ASSERT_EQ(lines.size(), 5u) << r.output;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(lines[i], cases[i].address + "\tER\tthe log cannot be written: " + logs + "/" + cases[i].address +
                                ".log: " + cases[i].why + "\tNone");
    }
    EXPECT_EQ(lines[3], d[3].address + "\tOK\tOK\t" + logs + "/" + d[3].address + ".log");
    // Refused before anything was sent to those three.
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(sim.Journal(cases[i].address, "FTP").empty()) << cases[i].address;
}


// A retry runs again exactly the adapters an earlier (killed) run did not have OK, as that report
// recorded them; with --targets only those of its lines the report lists so. The one that ended OK
// is never spoken to.
TEST_F(FleetUpgrade, RetryFailedRunsOnlyTheErAndTheUnfinished)
{
    StartFleet(3);
    const auto& d = sim.Devices();
    const std::string earlier = work / "earlier.json";
    WriteFile(earlier, EarlierReport({{d[0].address, "OK", "OK"},
                                      {d[1].address, "ER", "FTP>> Put a:/app: 426"},
                                      {d[2].address, "NF", "not started"}}));
    fs::create_directories(work / "out");
    // Device and params come from the report's rows: none given here.
    const auto retry = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"upgrade", "--archive", archive, "--system-version", "CRTOS:1.10",
                                         "--retry-failed", earlier, "--report", report};
        args.insert(args.end(), more.begin(), more.end());
        return testrun::Run(Argv(args));
    };

    // Of these lines only the second is listed as not OK.
    WriteFile(work / "two.txt", d[0].address + "\n" + d[1].address + "\n");
    auto r = retry({"--targets", work / "two.txt"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("1 adapters: 1 OK, 0 ER, 0 not finished"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Run again: 1 of the 3 adapters of " + earlier), std::string::npos) << r.output;
    EXPECT_FALSE(Touched(sim, d[0].address));
    EXPECT_TRUE(Touched(sim, d[1].address));
    EXPECT_FALSE(Touched(sim, d[2].address));

    r = retry({});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("2 adapters: 2 OK, 0 ER, 0 not finished"), std::string::npos) << r.output;
    EXPECT_FALSE(Touched(sim, d[0].address)) << "the adapter that ended OK got nothing";
    EXPECT_TRUE(Touched(sim, d[2].address));
    const auto lines = ReadReport();
    ASSERT_GE(lines.size(), 3u) << r.output;
    // The first was upgraded by the run before: what it sends now may be fewer files.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i].rfind(d[i + 1].address + " OK ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(" False True None"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines[2], "totals 2 0 0 False");
    WriteFile(work / "read_safety.py", kReadSafety);
    auto safety = testrun::Run({"python3", work / "read_safety.py", report});
    EXPECT_EQ(safety.output, "retry_of {\"adapters\": 3, \"report\": \"" + earlier +
                                 "\", \"retried\": 2}\ncanary null\n");

    // Every adapter of this one ended OK: nothing runs, and it says so.
    const auto before = sim.Journal().size();
    r = testrun::Run(Argv({"upgrade", "--archive", archive, "--retry-failed", report}));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Every adapter of " + report + " ended OK: nothing to run again"), std::string::npos)
        << r.output;
    EXPECT_EQ(sim.Journal().size(), before);
}

// A canary that fails holds the rest back untouched, and the report and the summary say why; a
// canary that passes, even one larger than the fleet, lets the run go on as usual.
TEST_F(FleetUpgrade, CanaryThatFailsKeepsTheRestUntouched)
{
    StartFleet(4);
    const auto& d = sim.Devices();
    ASSERT_TRUE(sim.SetFaults("[" + d[1].address + "]\nftp-cut=300\n"));
    WriteFile(work / "fleet.txt", TargetsOf());
    fs::create_directories(work / "out");
    auto args = FleetArgs(work / "fleet.txt", 2);
    args.insert(args.end(), {"--canary", "2"});
    auto r = testrun::Run(args);
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string why = "not run: the canary " + d[1].address + " ended ER";
    EXPECT_NE(r.output.find("4 adapters: 1 OK, 1 ER, 2 not finished"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 adapters " + why), std::string::npos) << r.output;
    const auto lines = ReadTexts();
    ASSERT_EQ(lines.size(), 5u) << r.output;
    EXPECT_EQ(lines[0].substr(0, lines[0].find('\t', d[0].address.size() + 4)), d[0].address + "\tOK\tOK");
    for (size_t i = 2; i < 4; ++i) {
        SCOPED_TRACE(d[i].address);
        EXPECT_EQ(lines[i], d[i].address + "\tNF\t" + why + "\t" + logs + "/" + d[i].address + ".log");
        EXPECT_FALSE(Touched(sim, d[i].address));
    }
    WriteFile(work / "read_safety.py", kReadSafety);
    auto safety = testrun::Run({"python3", work / "read_safety.py", report});
    EXPECT_EQ(safety.output, "retry_of null\ncanary {\"adapters\": 2, \"stopped\": \"" + why + "\"}\n");

    // Without the fault the rest follow; a canary larger than the fleet is the whole fleet.
    ASSERT_TRUE(sim.SetFaults(""));
    for (const char* n : {"1", "9"}) {
        SCOPED_TRACE(n);
        args = FleetArgs(work / "fleet.txt", 2);
        args.insert(args.end(), {"--canary", n});
        r = testrun::Run(args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("4 adapters: 4 OK, 0 ER, 0 not finished"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("not run"), std::string::npos) << r.output;
    }
    for (const auto& a : d) EXPECT_TRUE(Touched(sim, a.address)) << a.address;
}

} // namespace
