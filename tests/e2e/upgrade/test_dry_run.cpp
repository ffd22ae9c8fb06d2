// `dravist-cli upgrade --dry-run` against kxsim, for every family: the journal holds no write and the
// adapter's drives stay byte for byte as they were; then a real run of the same action does what
// the plan said (the files it sends are the files planned, chip.ini, the checksum file, the BIOS and
// the RV05 steps as planned).
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "base/IniFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

// kxsim's telnet login when chip.ini names none (the program's default login).
constexpr const char* kLogin = "qxj";

std::string Norm(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Every file below a folder with its bytes: what an adapter holds.
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = ReadFile(e.path());
        else if (e.is_directory()) out[fs::relative(e.path(), folder).string() + "/"] = "";
    return out;
}

// Whether a journal line is a request that changes an adapter (or could: the TEL lines are held
// to the ones a dry run may send).
bool IsWrite(const JournalEntry& e)
{
    static const std::set<std::string> kFtpWrites = {"STOR", "APPE", "DELE", "MKD", "XMKD", "RMD", "XRMD", "RNFR", "RNTO"};
    static const std::set<std::string> kTelReads = {kLogin, "****", "ver", "\\x1B", ""};
    static const std::set<std::string> kRv05Writes = {"SETNET",      "SETNAME", "SETSERIAL", "LOADBEGIN",  "LOADBLOCK",
                                                      "LOADEND",     "LOADSTATUS", "SETPASSWORD", "LOCATE", "SDKFLAG",
                                                      "SAVERESTART"};
    const std::string verb = e.command.substr(0, e.command.find(' '));
    if (e.protocol == "FTP") return kFtpWrites.count(verb) != 0;
    if (e.protocol == "TEL") return kTelReads.count(e.command) == 0 && e.command.rfind("dir ", 0) != 0;
    // A KX12 query makes the file's folders and takes an empty file: the first step of a write.
    if (e.protocol == "KX12") return verb == "QUERY" || verb == "BLOCK";
    if (e.protocol == "CHIP") return true;
    if (e.protocol == "UDP") return verb == "CHANGE";
    if (e.protocol == "RV05") return kRv05Writes.count(verb) != 0;
    return true;
}

// What the printed plan says.
struct tagPlan
{
    std::set<std::string> send, offer;  // adapter paths (Norm) with " <size>" for the offers
    bool chipIni = false, bios = false;
    std::vector<std::string> steps;
};

tagPlan ReadPlan(const std::string& output)
{
    tagPlan p;
    std::istringstream in(output.substr(std::min(output.size(), output.find("Dry run: nothing was changed"))));
    bool steps = false;
    for (std::string l; std::getline(in, l);) {
        auto file = [&l](size_t mark) { return Norm(l.substr(mark, l.rfind(" (") - mark)); };
        auto size = [&l]() { return l.substr(l.rfind(" (") + 2, l.rfind(" bytes)") - l.rfind(" (") - 2); };
        if (l.rfind("Steps that would change the adapter:", 0) == 0) steps = true;
        else if (steps && l.rfind("  ", 0) == 0) p.steps.push_back(l.substr(2));
        else if (l.rfind("  send ", 0) == 0) p.send.insert(file(7));
        else if (l.rfind("  offer ", 0) == 0) p.offer.insert(file(8) + " " + size());
        else if (l == "chip.ini: would be written") p.chipIni = true;
        else if (l.rfind("BIOS: would be loaded", 0) == 0) p.bios = true;
    }
    return p;
}

bool HasStep(const tagPlan& p, const std::string& start)
{
    return std::any_of(p.steps.begin(), p.steps.end(), [&](const std::string& s) { return s.rfind(start, 0) == 0; });
}

// What the adapter held before the dry run.
enum class EBefore { Fresh, Upgraded, Kx12HoldsTwo };

struct tagDryCase
{
    const char* name;
    const char* family;  // kxsim's option
    const char* example; // examples/<example>
    std::vector<std::string> options;  // of the upgrade
    EBefore before;
    // What the plan must say.
    size_t sends, offers;
    bool chipIni, bios;
    // Script lines put in before the example's "command = close telnet" ("" none).
    std::string shellLines = "";
};

// A failing case names itself, not its bytes.
void PrintTo(const tagDryCase& c, std::ostream* os) { *os << c.name; }

std::vector<tagDryCase> Cases()
{
    const std::vector<std::string> kx16NoBios = {"--device", "DEV1", "--params", "NOBIOS", "--system-version", "CRTOS:1.10"};
    return {
        // 12 files of the application part and the config part's readme.
        {"kx16_fresh", "--kx16", "kx16", kx16NoBios, EBefore::Fresh, 13, 0, true, false},
        // The application part in date: only the config part, and the BIOS the options ask for.
        {"kx16_upgraded_with_bios", "--kx16", "kx16", {"--device", "DEV1"}, EBefore::Upgraded, 1, 0, true, true},
        // NOBIOS, but the adapter's RTOS is not the one the script checks for.
        {"kx160_other_rtos", "--kx160", "kx160", {"--device", "DEV1", "--params", "NOBIOS", "--system-version", "CRTOS:1.30"},
         EBefore::Fresh, 13, 0, true, true},
        {"kx12_fresh", "--kx12", "kx12", {}, EBefore::Fresh, 0, 3, false, false},
        // The KX12 keeps two of its three files (same names and sizes): all three are offered.
        {"kx12_holding_two", "--kx12", "kx12", {}, EBefore::Kx12HoldsTwo, 0, 3, false, false},
        {"rv05", "--rv05", "rv05", {"--password", ""}, EBefore::Fresh, 0, 0, false, false},
        // A shell command that writes is held back; the one that reads is sent.
        {"kx16_shell_writes", "--kx16", "kx16", kx16NoBios, EBefore::Fresh, 13, 0, true, false,
         "telnet = command dir a:\\\\n\ntelnet = response >\ntelnet = command del a:\\readme.txt\\n\n"
         "telnet = response >\n"},
    };
}

// One example archive packed and a kxsim fleet of the test's own.
class DrySite : public ::testing::Test
{
protected:
    // Packs examples/<example> and starts kxsim with one family option and its count.
    void Start(const std::string& example, const std::string& family, int count, const std::string& shellLines = "")
    {
        cfg = work / "dravist.ini";
        tmp = work / "tmp";
        fs::create_directories(tmp);
        // The creator writes each folder's crc.ini into it while it packs: work on a copy.
        const std::string folders = work / "src";
        fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/" + example, folders, fs::copy_options::recursive);
        if (!shellLines.empty()) {
            const std::string script = folders + "/" + example + "_s/upgrade.ini";
            std::string text = ReadFile(script);
            const size_t at = text.find("command = close telnet");
            ASSERT_NE(at, std::string::npos) << script;
            ASSERT_TRUE(WriteFile(script, text.insert(at, shellLines)));
        }
        auto r = Cli({"pack", "-t:" + archive(), "-l:" + folders});
        ASSERT_EQ(r.status, 0) << r.output;

        rv05Port = std::to_string(sim.BlockPort() + 1);
        ASSERT_TRUE(sim.Start({family, std::to_string(count), "--boot-ms", "50", "--flash-ms", "50", "--rv05-port",
                               rv05Port, "--rv05-boot-ms", "100", "--locator-port", std::to_string(sim.BlockPort())}))
            << sim.Error();
        ini::Write(cfg, "Dravist", "TelnetPort", std::to_string(sim.TelnetPort()));
        ini::Write(cfg, "Dravist", "FtpPort", std::to_string(sim.FtpPort()));
        dev = sim.Devices().at(0);
    }

    std::string archive() const { return work / "upgrade.kxa"; }

    testrun::Result Cli(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {"env", "TMPDIR=" + tmp, "DRAVIST_CONFIG=" + cfg,
                                         std::string(DRAVIST_BIN_DIR) + "/dravist-cli"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testrun::Run(argv);
    }

    // The journal lines of the first device written since `from` entries.
    std::vector<JournalEntry> JournalSince(size_t from) const
    {
        auto all = sim.Journal();
        std::vector<JournalEntry> out;
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].address == dev.address) out.push_back(all[i]);
        return out;
    }

    ScratchDir work;
    std::string cfg, tmp, rv05Port;
    KxSimProcess sim;
    SimDevice dev;
};

class DryRun : public DrySite, public ::testing::WithParamInterface<tagDryCase>
{
protected:
    void SetUp() override { Start(GetParam().example, GetParam().family, 1, GetParam().shellLines); }

    testrun::Result Upgrade(bool dry)
    {
        std::vector<std::string> args = {"upgrade", "--archive", archive(), "--address", dev.address};
        args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
        if (std::string(GetParam().family) == "--rv05") args.insert(args.end(), {"--port", rv05Port});
        if (dry) args.push_back("--dry-run");
        return Cli(args);
    }
};

TEST_P(DryRun, ChangesNothingAndARealRunDoesWhatItPlanned)
{
    const tagDryCase& c = GetParam();
    if (c.before == EBefore::Upgraded) {
        auto first = Cli({"upgrade", "--archive", archive(), "--address", dev.address, "--device", "DEV1", "--params",
                          "NOBIOS", "--system-version", "CRTOS:1.10"});
        ASSERT_EQ(first.status, 0) << first.output;
    } else if (c.before == EBefore::Kx12HoldsTwo) {
        ASSERT_TRUE(WriteFile(dev.Drive('c') + "/kx12app.bin", std::string(1200, 'o')));
        ASSERT_TRUE(WriteFile(dev.Drive('c') + "/events.log", ""));
    }
    const auto held = Snapshot(dev.folder);
    const size_t mark = sim.Journal().size();

    auto dry = Upgrade(true);
    ASSERT_EQ(dry.status, 0) << dry.output;
    EXPECT_NE(dry.output.find("\nResult: planned\n"), std::string::npos) << dry.output;
    EXPECT_EQ(dry.output.find("Result: OK"), std::string::npos) << dry.output;
    // Nothing on the wire that writes, and nothing on the adapter changed.
    const auto heard = JournalSince(mark);
    EXPECT_FALSE(heard.empty()) << "the dry run reached the adapter";
    for (const auto& e : heard) EXPECT_FALSE(IsWrite(e)) << e.protocol << " " << e.command;
    EXPECT_TRUE(Snapshot(dev.folder) == held);
    // No count or BIOS line that would pass for an upgrade.
    EXPECT_EQ(dry.output.find(" files upgraded"), std::string::npos) << dry.output;
    EXPECT_EQ(dry.output.find("Upgrading bios at"), std::string::npos) << dry.output;

    const tagPlan plan = ReadPlan(dry.output);
    EXPECT_EQ(plan.send.size(), c.sends) << dry.output;
    EXPECT_EQ(plan.offer.size(), c.offers) << dry.output;
    EXPECT_EQ(plan.chipIni, c.chipIni) << dry.output;
    EXPECT_EQ(plan.bios, c.bios) << dry.output;

    // The real run of the same action.
    const size_t realMark = sim.Journal().size();
    auto real = Upgrade(false);
    ASSERT_EQ(real.status, 0) << real.output;
    const auto did = JournalSince(realMark);
    std::vector<std::string> ftp, kx12, rv05;
    bool chip = false;
    for (const auto& e : did) {
        if (e.protocol == "FTP") ftp.push_back(e.command);
        if (e.protocol == "KX12") kx12.push_back(e.command);
        if (e.protocol == "RV05") rv05.push_back(e.command);
        chip = chip || e.protocol == "CHIP";
    }
    // The files a real run sends are the files planned; chip.ini and the checksum file as planned.
    std::set<std::string> sent;
    bool chipIni = false, crcIni = false;
    for (const auto& f : StoredFiles(ftp)) {
        const std::string n = Norm(f);
        if (n == "a:/chip.ini") chipIni = true;
        else if (n.size() >= 7 && n.compare(n.size() - 7, 7, "crc.ini") == 0) crcIni = true;
        else sent.insert(n);
    }
    EXPECT_EQ(sent, plan.send) << dry.output;
    EXPECT_EQ(chipIni, plan.chipIni);
    EXPECT_EQ(crcIni, HasStep(plan, "write b:\\crc.ini")) << dry.output;
    EXPECT_EQ(chip, plan.bios);
    // The KX12: every file the plan offered is the one the real run asked the adapter about.
    std::set<std::string> queried;
    for (const auto& q : kx12)
        if (q.rfind("QUERY ", 0) == 0) queried.insert(Norm(q.substr(6)));
    EXPECT_EQ(queried, plan.offer) << dry.output;
    // The RV05: the name and restart, and the firmware, as planned.
    auto heardOp = [&rv05](const char* op) { return std::count(rv05.begin(), rv05.end(), op) > 0; };
    EXPECT_EQ(heardOp("SETNAME") && heardOp("SAVERESTART"), HasStep(plan, "set the converter's name")) << dry.output;
    EXPECT_EQ(heardOp("LOADBEGIN"), HasStep(plan, "load the firmware")) << dry.output;
    // Each shell command the plan held back is one the real run sent (its line end as typed).
    std::vector<std::string> typed;
    for (const auto& e : did)
        if (e.protocol == "TEL") typed.push_back(e.command);
    for (const auto& s : plan.steps) {
        const std::string head = "send \"", tail = "\\n\" to the shell";
        if (s.rfind(head, 0) != 0) continue;
        const std::string command = s.substr(head.size(), s.size() - head.size() - tail.size());
        EXPECT_EQ(std::count(typed.begin(), typed.end(), command), 1) << command;
    }
    if (!c.shellLines.empty()) {
        EXPECT_FALSE(HasStep(plan, "send \"dir")) << dry.output;
        EXPECT_TRUE(HasStep(plan, "send \"del a:\\readme.txt\\n\" to the shell")) << dry.output;
    }
    if (std::string(c.family) == "--rv05") {
        EXPECT_EQ(plan.steps.size(), 2u) << dry.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DryRun, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A fleet run takes --dry-run to every adapter: each row ends "planned" with nothing sent, the
// summary and the report say so, and no adapter heard a write.
TEST_F(DrySite, FleetRowsEndPlannedAndNothingIsWritten)
{
    Start("kx16", "--kx16", 2);
    std::string targets;
    for (const auto& d : sim.Devices()) targets += d.address + " " + d.serial + " DEV1\n";
    ASSERT_TRUE(WriteFile(work / "targets.txt", targets));
    const std::string report = work / "report.json";

    auto r = Cli({"upgrade", "--archive", archive(), "--targets", work / "targets.txt", "--jobs", "2", "--report",
                  report, "--log-dir", work / "logs", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("2 adapters: 2 planned, 0 ER, 0 not finished"), std::string::npos) << r.output;
    for (const auto& d : sim.Devices()) {
        // The summary's row: address, serial, result, time, sent, kept.
        const size_t at = r.output.find("\n" + d.address + " ");
        ASSERT_NE(at, std::string::npos) << r.output;
        std::istringstream row(r.output.substr(at + 1, r.output.find('\n', at + 1) - at - 1));
        std::string address, serial, result, time;
        int sent = -1;
        row >> address >> serial >> result >> time >> sent;
        EXPECT_EQ(result, "planned") << r.output;
        EXPECT_EQ(sent, 0) << r.output;
        const std::string log = ReadFile(work / ("logs/" + d.address + ".log"));
        EXPECT_NE(log.find("Dry run: nothing was changed on the adapter. The plan:"), std::string::npos) << log;
        EXPECT_NE(log.find("Result: planned"), std::string::npos) << log;
    }
    const std::string json = ReadFile(report);
    size_t planned = 0;
    for (size_t at = json.find("\"result\": \"planned\""); at != std::string::npos;
         at = json.find("\"result\": \"planned\"", at + 1))
        ++planned;
    EXPECT_EQ(planned, 2u) << json;
    EXPECT_NE(json.find("\"planned\": 2"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"result\": \"OK\""), std::string::npos) << json;
    for (const auto& e : sim.Journal()) EXPECT_FALSE(IsWrite(e)) << e.address << " " << e.protocol << " " << e.command;
}

// A telnet that does not answer sends the script down its forced BIOS path: a real run would load
// the BIOS. The dry run plans that load, loads nothing, and ends ER for the part it would skip.
TEST_F(DrySite, ForcedBiosPathIsPlannedNotLoaded)
{
    Start("kx16", "--kx16", 1);
    ASSERT_TRUE(sim.SetFaults("[all]\nsilent=telnet\n"));
    const auto held = Snapshot(dev.folder);
    // The serial number given: the shell that would tell it is silent.
    auto r = Cli({"upgrade", "--archive", archive(), "--address", dev.address, "--device", "DEV1", "--params", "NOBIOS",
                  "--system-version", "CRTOS:1.10", "--serial", dev.serial, "--dry-run"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("files not upgraded: the adapter's telnet did not answer"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Would load the BIOS bios.hex personalised into the adapter at " + dev.address),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(ReadPlan(r.output).bios) << r.output;
    EXPECT_NE(r.output.find("\nResult: ER\n"), std::string::npos) << r.output;
    for (const auto& e : sim.Journal()) EXPECT_FALSE(IsWrite(e)) << e.protocol << " " << e.command;
    EXPECT_TRUE(Snapshot(dev.folder) == held);
}

} // namespace
