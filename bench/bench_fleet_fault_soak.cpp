// Soak under faults: a fleet of simulated KX16, KX160 and KX12 adapters upgraded round after round
// by three fleet runs at once (one per archive), with faults drawn per adapter at the start of each
// round and drawn again while it runs. After every round each adapter that its report calls OK is
// compared with what the archive should have put there; an OK without the archive is a false OK.
// In one round the KX16 fleet's parent is killed (SIGKILL) while it runs: its report must still
// hold every adapter that had finished, and none of its children may go on. Not a CI test:
//   bench_fleet_fault_soak [--kx16 48] [--kx160 16] [--kx12 16] [--results 1000] [--jobs 6]
//                          [--seed 1] [--kill-round 2] [--timeout 180]
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "base/IniFile.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace testenv;
using json = nlohmann::json;

extern char** environ;

namespace {

const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";
const std::string kExamples = std::string(DRAVIST_SOURCE_DIR) + "/examples";
// The KX16 fleet's parent is killed once an adapter finished while others run, at the latest after
// this long; its output is looked at this often meanwhile.
constexpr int kKillWaitMs = 120000;
constexpr int kKillPollMs = 200;
// How long the children of a killed parent get to end.
constexpr int kOrphanGraceMs = 3000;

int IntArg(int argc, char** argv, const char* name, int def)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return def;
}

// One family of adapters and the fleet run that upgrades it.
struct Family
{
    std::string kind;       // kxsim's kind: "kx16", "kx160", "kx12"
    std::string example;    // examples/<kind>/<example>
    std::string sysver;     // --system-version: the archive's own RTOS, so only a forced path loads a BIOS
    int jobs = 1;
    std::vector<SimDevice> devices;
};

// A started program with its output in a file.
struct Child
{
    pid_t pid = -1;
    bool Start(const std::vector<std::string>& argv, const std::string& out)
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) pid = -1;
        return pid > 0;
    }
    int Wait()
    {
        int st = 0;
        while (pid > 0 && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

// Processes whose parent is `parent` and that are not zombies.
std::vector<pid_t> LiveChildren(pid_t parent)
{
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent && state != "Z") out.push_back(std::stoi(name));
    }
    return out;
}

bool Alive(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// The faults of one adapter for a stretch of a round, as faults.ini lines, and a short name.
std::pair<std::string, std::string> DrawFault(std::mt19937& rng, const std::string& kind)
{
    const int pick = static_cast<int>(rng() % 20);
    auto n = [&](int lo, int hi) { return std::to_string(lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1))); };
    if (pick < 8) return {"", "none"};
    switch (pick) {
    case 8: return {"loss=" + n(10, 70) + "\n", "loss"};
    case 9: return {"slow=" + n(50, 300) + "\n", "slow"};
    case 10: return {"ftp-cut=" + n(300, 4000) + "\n", "ftp-cut"};
    case 11: return {"refuse-login=telnet\n", "refuse-telnet"};
    case 12: return {"refuse-login=ftp\n", "refuse-ftp"};
    case 13: return {"silent=udp\n", "silent-udp"};
    case 14: return {"silent=telnet\n", "silent-telnet"};
    case 15: return {"silent=ftp\n", "silent-ftp"};
    case 16: return {kind == "kx12" ? "kx12-error=" + n(1, 9) + "\n" : "ftp-rename=0\nftp-cut=" + n(300, 4000) + "\n",
                     kind == "kx12" ? "kx12-error" : "ftp-cut-no-rename"};
    case 17: return {"loss=" + n(10, 40) + "\nslow=" + n(50, 200) + "\n", "loss+slow"};
    default: return {"", "none"};
    }
}

// What the archive should have put on the adapter; "" when it is all there, else what is missing.
std::string Missing(const Family& f, const SimDevice& d)
{
    const std::string src = kExamples + "/" + f.kind + "/" + f.example;
    auto same = [](const std::string& a, const std::string& b) {
        std::error_code ec;
        return fs::exists(a, ec) && ReadFile(a) == ReadFile(b);
    };
    std::vector<std::pair<std::string, std::string>> parts;  // part folder, where on the adapter
    if (f.kind == "kx12") parts = {{"web", d.Drive('c') + "/web/"}, {"app", d.Drive('c') + "/"}};
    else parts = {{"app", d.Drive('a') + "/app/"}};
    for (const auto& [part, dest] : parts)
        for (const auto& e : fs::recursive_directory_iterator(src + "/" + part)) {
            if (!e.is_regular_file() || e.path().filename() == "crc.ini") continue;
            const std::string rel = fs::relative(e.path(), src + "/" + part).string();
            if (!same(dest + rel, e.path())) return dest + rel;
        }
    if (f.kind != "kx12") {
        const std::string chip = d.Drive('a') + "/chip.ini";
        if (ini::GetString(chip, "DEVICE01", "PROT") != "MODBUS") return chip + " (not the archive's)";
    }
    return "";
}

// Takes away what an earlier round put, so that every round has all of it to do again.
void Reset(const Family& f, const SimDevice& d)
{
    std::error_code ec;
    if (f.kind == "kx12") {
        fs::remove_all(d.Drive('c') + "/web", ec);
        for (const auto& e : fs::directory_iterator(kExamples + "/kx12/" + f.example + "/app"))
            fs::remove(d.Drive('c') + "/" + e.path().filename().string(), ec);
        return;
    }
    fs::remove_all(d.Drive('a') + "/app", ec);
    fs::remove(d.Drive('b') + "/crc.ini", ec);
    ini::Write(d.Drive('a') + "/chip.ini", "DEVICE01", "PROT", "STALE");
}

struct Totals
{
    int results = 0, ok = 0, er = 0, nf = 0, falseOk = 0, missingRecords = 0, orphans = 0;
    std::map<std::string, int> falseOkByFault;
};

} // namespace

int main(int argc, char** argv)
{
    const int kx16 = IntArg(argc, argv, "--kx16", 48), kx160 = IntArg(argc, argv, "--kx160", 16),
              kx12 = IntArg(argc, argv, "--kx12", 16);
    const int wanted = IntArg(argc, argv, "--results", 1000);
    const int jobs = std::max(1, IntArg(argc, argv, "--jobs", 6));
    const int killRound = IntArg(argc, argv, "--kill-round", 2);
    const int timeoutS = IntArg(argc, argv, "--timeout", 180);
    std::mt19937 rng(static_cast<unsigned>(IntArg(argc, argv, "--seed", 1)));

    KxSimProcess sim;
    if (!sim.Start({"--kx16", std::to_string(kx16), "--kx160", std::to_string(kx160), "--kx12", std::to_string(kx12),
                    "--boot-ms", "50", "--flash-ms", "50"},
                   120000)) {
        std::fprintf(stderr, "kxsim: %s\n", sim.Error().c_str());
        return 1;
    }
    ScratchDir work;
    const std::string cfg = work / "dravist.ini", tmp = work / "tmp";
    fs::create_directories(tmp);
    ini::Write(cfg, "Dravist", "TelnetPort", std::to_string(sim.TelnetPort()));
    ini::Write(cfg, "Dravist", "FtpPort", std::to_string(sim.FtpPort()));

    // The jobs shared out by the families' sizes, at least one each.
    const int all = std::max(1, kx16 + kx160 + kx12);
    std::vector<Family> families = {{"kx16", "kx16_s", "CRTOS:1.10", std::max(1, jobs * kx16 / all), {}},
                                    {"kx160", "kx160_f", "CRTOS:1.20", std::max(1, jobs * kx160 / all), {}},
                                    {"kx12", "kx12_s", "", std::max(1, jobs * kx12 / all), {}}};
    for (auto& f : families) {
        for (const auto& d : sim.Devices())
            if (d.kind == f.kind) f.devices.push_back(d);
        if (f.devices.empty()) continue;
        fs::copy(kExamples + "/" + f.kind, work / ("src-" + f.kind), fs::copy_options::recursive);
        auto r = testrun::Run({"env", "DRAVIST_CONFIG=" + cfg, kCli, "pack", "-t:" + (work / (f.kind + ".kxa")),
                               "-l:" + (work / ("src-" + f.kind))});
        if (r.status != 0) {
            std::fprintf(stderr, "pack %s: %s\n", f.kind.c_str(), r.output.c_str());
            return 1;
        }
        std::string targets;
        for (const auto& d : f.devices) targets += d.address + " " + d.serial + "\n";
        WriteFile(work / (f.kind + ".txt"), targets);
    }

    Totals t;
    const auto t0 = std::chrono::steady_clock::now();
    for (int round = 1; t.results < wanted; ++round) {
        // Faults for the round's start, and others drawn while it runs.
        std::map<std::string, std::string> faultOf;  // address -> the faults it had, in order
        auto draw = [&] {
            std::string ini;
            for (const auto& f : families)
                for (const auto& d : f.devices) {
                    auto [lines, name] = DrawFault(rng, f.kind);
                    faultOf[d.address] += (faultOf[d.address].empty() ? "" : ",") + name;
                    if (!lines.empty()) ini += "[" + d.address + "]\n" + lines;
                }
            return ini;
        };
        for (const auto& f : families)
            for (const auto& d : f.devices) Reset(f, d);
        sim.SetFaults(draw());
        const std::string later = draw();

        std::vector<Child> runs(families.size());
        const std::string roundDir = work / ("round" + std::to_string(round));
        fs::create_directories(roundDir);
        for (size_t i = 0; i < families.size(); ++i) {
            const Family& f = families[i];
            if (f.devices.empty()) continue;
            std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + tmp, "DRAVIST_CONFIG=" + cfg, kCli, "upgrade",
                                             "--archive", work / (f.kind + ".kxa"), "--targets", work / (f.kind + ".txt"),
                                             "--jobs", std::to_string(f.jobs), "--params", "NOBIOS",
                                             "--report", roundDir + "/" + f.kind + ".json", "--log-dir",
                                             roundDir + "/logs-" + f.kind, "--timeout", std::to_string(timeoutS)};
            if (f.kind != "kx12") argv.insert(argv.end(), {"--device", "DEV1", "--system-version", f.sysver});
            fs::create_directories(roundDir + "/logs-" + f.kind);
            runs[i].Start(argv, roundDir + "/" + f.kind + ".out");
        }
        // The faults change mid-run; in the kill round the KX16 fleet's parent dies.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 + rng() % 6000));
        sim.SetFaults(later);
        std::vector<pid_t> orphans;
        std::vector<std::string> finishedBeforeKill;
        if (round == killRound && runs[0].pid > 0) {
            // Killed once some of its adapters have finished and others still run.
            const std::string out = roundDir + "/kx16.out";
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKillWaitMs);
            for (;;) {
                finishedBeforeKill.clear();
                std::istringstream lines(ReadFile(out));
                for (std::string l; std::getline(lines, l);) {
                    const size_t at = l.find(": Result: ");
                    if (at != std::string::npos) finishedBeforeKill.push_back(l.substr(0, at));
                }
                orphans = LiveChildren(runs[0].pid);
                if ((!finishedBeforeKill.empty() && !orphans.empty()) || std::chrono::steady_clock::now() > until) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(kKillPollMs));
            }
            ::kill(runs[0].pid, SIGKILL);
            runs[0].Wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(kOrphanGraceMs));
            int left = 0;
            for (pid_t p : orphans) left += Alive(p) ? 1 : 0;
            std::printf("round %d: KX16 fleet parent killed after %zu adapters finished, with %zu children running; "
                        "%d still running %d ms later\n",
                        round, finishedBeforeKill.size(), orphans.size(), left, kOrphanGraceMs);
            t.orphans += left;
            for (pid_t p : orphans)
                if (Alive(p)) ::kill(p, SIGKILL);
        }
        for (auto& r : runs) r.Wait();
        sim.SetFaults("");

        int roundOk = 0, roundFalse = 0;
        for (size_t i = 0; i < families.size(); ++i) {
            const Family& f = families[i];
            if (f.devices.empty()) continue;
            const std::string reportPath = roundDir + "/" + f.kind + ".json";
            json report;
            try {
                std::ifstream in(reportPath);
                report = json::parse(in);
            } catch (const std::exception& e) {
                std::printf("round %d %s: no valid report (%s)\n", round, f.kind.c_str(), e.what());
                t.missingRecords += static_cast<int>(i == 0 && round == killRound ? finishedBeforeKill.size()
                                                                                  : f.devices.size());
                continue;
            }
            if (i == 0 && round == killRound) {
                // Every adapter that had finished when the parent died has its record.
                int missing = 0;
                for (const auto& address : finishedBeforeKill) {
                    bool found = false;
                    for (const auto& a : report.value("adapters", json::array()))
                        found = found || (a.value("address", "") == address && a.value("finished", false));
                    missing += found ? 0 : 1;
                }
                std::printf("round %d: the killed fleet's report holds %zu adapters, %d of the %zu finished ones "
                            "missing\n",
                            round, report.value("adapters", json::array()).size(), missing, finishedBeforeKill.size());
                t.missingRecords += missing;
            }
            for (const auto& a : report.value("adapters", json::array())) {
                const std::string address = a.value("address", "");
                const std::string result = a.value("result", "");
                ++t.results;
                if (result == "OK") ++t.ok, ++roundOk;
                else if (result == "ER") ++t.er;
                else ++t.nf;
                if (result != "OK") continue;
                const auto d = std::find_if(f.devices.begin(), f.devices.end(),
                                            [&](const SimDevice& s) { return s.address == address; });
                if (d == f.devices.end()) continue;
                const std::string missing = Missing(f, *d);
                if (missing.empty()) continue;
                ++t.falseOk, ++roundFalse;
                ++t.falseOkByFault[faultOf[address]];
                std::printf("FALSE OK round %d %s %s (faults %s): %s; files_sent %d, files_kept %d, bios %s; log %s\n",
                            round, f.kind.c_str(), address.c_str(), faultOf[address].c_str(), missing.c_str(),
                            a.value("files_sent", -1), a.value("files_kept", -1), a.value("bios", "?").c_str(),
                            a.value("log", json("")).is_string() ? a.value("log", "").c_str() : "");
            }
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("round %d: %d results so far (%d OK this round, %d false), %.0f s\n", round, t.results, roundOk,
                    roundFalse, s);
        std::fflush(stdout);
    }
    std::printf("results %d: OK %d, ER %d, not finished %d; false OK %d; missing records %d; children left %d\n",
                t.results, t.ok, t.er, t.nf, t.falseOk, t.missingRecords, t.orphans);
    for (const auto& [faults, n] : t.falseOkByFault) std::printf("  false OK with faults %s: %d\n", faults.c_str(), n);
    const bool good = t.falseOk == 0 && t.orphans == 0 && t.missingRecords == 0;
    std::printf("%s\n", good ? "soak: OK" : "soak: FAILED");
    return good ? 0 : 1;
}
