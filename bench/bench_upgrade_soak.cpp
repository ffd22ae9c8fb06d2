// Soak: many consecutive upgrades of simulated adapters by one process. After a warm-up the open
// descriptors, threads and resident memory must not grow. Not a CI test (it runs for minutes):
//   bench_upgrade_soak [--count 200] [--adapters 8]
#include "KxSimProcess.h"
#include "TestEnv.h"

#include "app/CtrlInfoLog.h"
#include "app/Host.h"
#include "frontend/ProcessServices.h"
#include "base/IniFile.h"
#include "upgrade/ProcessUpg.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs upgrades one after another in a single process and compares its open descriptors, threads
// and resident memory after a warm-up with those at the end. main starts the simulator, writes its
// ports to the configuration file, has Pack build the archive, and then sets adapter and archive
// for each round, starts it and waits for the done event. The exit code is 0 when no upgrade
// failed and nothing grew beyond its limit.
struct Usage { long fds, threads, rssKb; };

Usage Measure()
{
    Usage u{0, 0, 0};
    if (DIR* d = opendir("/proc/self/fd")) {
        // The descriptor opendir holds is counted as well, but in both measurements, so it cancels
        // out.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++u.fds;
        closedir(d);
    }
    std::ifstream st("/proc/self/status");
    std::string line;
    while (std::getline(st, line)) {
        if (line.rfind("Threads:", 0) == 0) u.threads = std::atol(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) u.rssKb = std::atol(line.c_str() + 6);
    }
    return u;
}

class QuietHost : public IHost
{
public:
    int MessageBox(const std::string& text, const std::string&, unsigned) override
    {
        // Reports go to stderr, apart from the figures on stdout, and the upgrade does not wait
        // for an answer.
        std::fprintf(stderr, "report: %s\n", text.c_str());
        return HB_IDOK;
    }
};

int Pack(const std::string& cfg, const std::string& archive, const std::string& folders)
{
    // Packing runs in a child process, so its memory and descriptors do not enter this process's
    // figures.
    pid_t pid = fork();
    if (pid == 0) {
        setenv("DRAVIST_CONFIG", cfg.c_str(), 1);
        std::string t = "-t:" + archive, l = "-l:" + folders;
        std::string cli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";
        execl(cli.c_str(), cli.c_str(), "pack", t.c_str(), l.c_str(), static_cast<char*>(nullptr));
        // Reached when execl failed. _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which the caller treats as a failure like any nonzero
    // code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 200, adapters = 8;
    // Options are read in pairs, so a last option without a value is ignored and the default
    // stays.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count")) count = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--adapters")) adapters = std::atoi(argv[i + 1]);
    }
    testenv::ScratchDir work;
    testenv::KxSimProcess sim;
    if (!sim.Start({"--kx16", std::to_string(adapters), "--boot-ms", "10"})) {
        std::fprintf(stderr, "kxsim: %s\n", sim.Error().c_str());
        return 1;
    }
    const std::string cfg = work / "dravist.ini";
    // The ports are in the file, and the variable points to it, before the services and the
    // upgrade object are created.
    setenv("DRAVIST_CONFIG", cfg.c_str(), 1);
    ini::Write(cfg, "Dravist", "TelnetPort", std::to_string(sim.TelnetPort()));
    ini::Write(cfg, "Dravist", "FtpPort", std::to_string(sim.FtpPort()));
    const std::string folders = work / "kx16";
    fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16", folders, fs::copy_options::recursive);
    const std::string archive = work / "kx16.kxa";
    if (Pack(cfg, archive, folders) != 0) {
        std::fprintf(stderr, "pack failed\n");
        return 1;
    }

    CProcessServices services;
    QuietHost host;
    theHost = &host;
    CCtrlInfoLog log;
    CProcessUpg upg;
    if (upg.Start() != 0) return 1;

    Usage base{};
    // With the default 8 adapters, ten warm-up rounds visit each adapter at least once before the
    // base is taken. Short runs of under 20 use one round.
    const int warmup = count < 20 ? 1 : 10;
    int failures = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        // Takes the adapters in turn: with 8 of them, i = 8 is back at the first.
        const auto& d = sim.Devices()[static_cast<size_t>(i) % sim.Devices().size()];
        upg.SetAdapter("NOBIOS", "CRTOS:1.10", d.address.c_str(), d.serial.c_str(), 0);
        upg.SetArchive(archive.c_str(), "DEV1", "S");
        upg.Run();
        ::Wait(&upg.DoneEvent(), WAIT_INFINITE_MS);
        if (upg.GetResult() != 0) ++failures;
        // Drained every round, before measuring, so that waiting log entries do not pile up and
        // pass for growth.
        log.DrainAll();
        if (i + 1 == warmup) base = Measure();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    upg.Stop();
    theHost = nullptr;
    Usage end = Measure();

    std::printf("upgrades: %d (%d failed) in %.1f s, %.2f s each\n", count, failures, seconds, seconds / count);
    std::printf("after warm-up: fds %ld, threads %ld, rss %ld kB\n", base.fds, base.threads, base.rssKb);
    std::printf("at the end:    fds %ld, threads %ld, rss %ld kB\n", end.fds, end.threads, end.rssKb);
    // One more descriptor or thread is already growth, while memory has 8 MiB of slack: from a
    // base of 40000 kB, 48192 kB still passes.
    const bool grew = end.fds > base.fds || end.threads > base.threads || end.rssKb > base.rssKb + 8 * 1024;
    std::printf("%s\n", failures == 0 && !grew ? "soak: OK" : "soak: FAILED");
    return failures == 0 && !grew ? 0 : 1;
}
