// Whole-run timing of fleet upgrades against kxsim on loopback: the same number of simulated KX16
// adapters upgraded with --jobs 1 and with --jobs N in one run (each half of one fresh fleet, so
// both do the same work), then a large fleet at once. Not a CI test:
//   bench_fleet_upgrade [--adapters 32] [--jobs 8] [--large 250] [--large-jobs 32]
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "base/IniFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";

// Defaults for the command line. A large of 0 or less skips the second fleet.
struct Options
{
    int adapters = 32, jobs = 8, large = 250, largeJobs = 32;
};

// The number after the first argument equal to name. The loop stops one short of the end, so a
// name given last without a value yields def; a value that isn't a number counts as 0.
int IntArg(int argc, char** argv, const char* name, int def)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return def;
}

// One simulated fleet with its own configuration and packed archive. Setup must succeed before
// Run, which may then be called for separate ranges of the fleet.
class Bench
{
public:
    bool Setup(int adapters)
    {
        if (!sim.Start({"--kx16", std::to_string(adapters), "--boot-ms", "50", "--flash-ms", "50"}, 120000)) {
            std::fprintf(stderr, "kxsim: %s\n", sim.Error().c_str());
            return false;
        }
        cfg = work / "dravist.ini";
        tmp = work / "tmp";
        fs::create_directories(tmp);
        // The ports are known once the simulator has started; writing them to the configuration
        // points the CLI at it.
        ini::Write(cfg, "Dravist", "TelnetPort", std::to_string(sim.TelnetPort()));
        ini::Write(cfg, "Dravist", "FtpPort", std::to_string(sim.FtpPort()));
        fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16", work / "src", fs::copy_options::recursive);
        auto r = testrun::Run({"env", "DRAVIST_CONFIG=" + cfg, kCli, "pack", "-t:" + archive, "-l:" + (work / "src")});
        if (r.status != 0) std::fprintf(stderr, "pack: %s\n", r.output.c_str());
        return r.status == 0;
    }

    // Upgrades adapters [from, from + count) with jobs at a time; answers the seconds, ok = how many ended OK.
    double Run(size_t from, size_t count, int jobs, int& ok)
    {
        // The range is cut off at the end of the fleet, so asking for too many adapters gives a
        // shorter list instead of reading past it.
        std::string targets;
        for (size_t i = from; i < from + count && i < sim.Devices().size(); ++i)
            targets += sim.Devices()[i].address + " " + sim.Devices()[i].serial + "\n";
        // The start index in the names keeps the files of two runs apart: targets-0.txt and
        // targets-32.txt with the defaults.
        const std::string file = work / ("targets-" + std::to_string(from) + ".txt");
        const std::string report = work / ("report-" + std::to_string(from) + ".json");
        WriteFile(file, targets);
        const auto t0 = std::chrono::steady_clock::now();
        auto r = testrun::Run({"env", "TMPDIR=" + tmp, "DRAVIST_CONFIG=" + cfg, kCli, "upgrade", "--archive", archive,
                               "--targets", file, "--jobs", std::to_string(jobs), "--device", "DEV1", "--params",
                               "NOBIOS", "--system-version", "CRTOS:1.10", "--report", report});
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The searched text is 11 characters long, so the number is read right behind it: "
        // adapters: 32 OK" gives 32. If it is absent, ok is 0 and the caller counts the whole
        // range as failed.
        const size_t at = r.output.find(" adapters: ");
        ok = at == std::string::npos ? 0 : std::atoi(r.output.c_str() + at + 11);
        if (r.status != 0) {
            // On a failure only the last table of the output is shown, or all of the output when
            // there is no table.
            const size_t table = r.output.rfind("\nADDRESS ");
            std::fprintf(stderr, "%s\n", r.output.substr(table == std::string::npos ? 0 : table).c_str());
        }
        return s;
    }

    KxSimProcess sim;
    ScratchDir work;
    // The initializer of archive uses work, so work has to be declared before it. The other two
    // strings stay empty until Setup fills them.
    std::string cfg, tmp, archive = work / "kx16.kxa";
};

} // namespace

int main(int argc, char** argv)
{
    Options o;
    o.adapters = IntArg(argc, argv, "--adapters", o.adapters);
    o.jobs = IntArg(argc, argv, "--jobs", o.jobs);
    o.large = IntArg(argc, argv, "--large", o.large);
    o.largeJobs = IntArg(argc, argv, "--large-jobs", o.largeJobs);

    // Counts adapters that did not end OK. The exit status is only 0 or 1, because a raw count of
    // 256 would wrap to 0 and look like success.
    int failures = 0;
    {
        // The block ends this fleet and removes its scratch folder before the large one starts.
        Bench b;
        if (!b.Setup(2 * o.adapters)) return 1;
        int ok1 = 0, okN = 0;
        const double one = b.Run(0, o.adapters, 1, ok1);
        // Starts where the first run stopped: by default adapters 0 to 31 are done one at a time,
        // then 32 to 63 with 8 jobs.
        const double many = b.Run(o.adapters, o.adapters, o.jobs, okN);
        std::printf("%d adapters --jobs 1: %.2f s (%d OK)\n", o.adapters, one, ok1);
        std::printf("%d adapters --jobs %d: %.2f s (%d OK)\n", o.adapters, o.jobs, many, okN);
        // 40 s against 5 s prints 8.00. The goal is only printed and has no effect on the exit
        // status.
        std::printf("speed-up: %.2f (goal: at least 6)\n", many > 0 ? one / many : 0.0);
        failures += (o.adapters - ok1) + (o.adapters - okN);
    }
    if (o.large > 0) {
        Bench b;
        if (!b.Setup(o.large)) return 1;
        int ok = 0;
        const double s = b.Run(0, o.large, o.largeJobs, ok);
        std::printf("%d adapters --jobs %d: %.2f s (%d OK)\n", o.large, o.largeJobs, s, ok);
        failures += o.large - ok;
    }
    return failures == 0 ? 0 : 1;
}
