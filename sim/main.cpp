// kxsim: simulated KX16, KX160, KX12 adapters, RV05 converters and an RV05 boot loader on this
// machine (loopback network, pseudo-terminal).
#include "BootLoader.h"
#include "Device.h"
#include "Fleet.h"
#include "Journal.h"
#include "Net.h"
#include "Options.h"
#include "Rv05Server.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace kxsim;

// Raises the soft limit on open files to the hard limit, since each listener and each session
// holds a descriptor. Failure is ignored and the old limit stays.
static void RaiseFileLimit()
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// Builds the whole list first and announces it in one call, with "kxsim ready" as its last line.
// It is printed again after a SIGHUP.
static void PrintDevices(CFleet& fleet, const CRv05Server& rv05, const CBootLoader* bootLoader)
{
    std::string text;
    for (auto& d : fleet.Devices())
        text += d->Id().kindName + " " + FormatIpv4(d->BindIp()) + " " + d->Id().serial + " dir=" + d->Id().folder + "\n";
    text += rv05.DeviceLines();
    if (bootLoader)
        text += bootLoader->DeviceLine() + "\n";
    text += "kxsim ready";
    fleet.Announce(text);
}

int main(int argc, char** argv)
{
    SOptions options;
    int rc = ParseOptions(argc, argv, options);
    // A result of 1 means stop here with success; any other value but 0 becomes the exit code.
    if (rc != 0)
        return rc == 1 ? 0 : rc;
    RaiseFileLimit();
    std::string error;
    if (!options.journal.empty() && !CJournal::Open(options.journal, error)) {
        fprintf(stderr, "kxsim: %s\n", error.c_str());
        return 1;
    }

    // Every thread inherits this mask; the main thread takes the signals from a signalfd.
    sigset_t set;
    // Must come before fleet.Start: a thread copies the mask when it is created, and one started
    // earlier could still take a signal itself.
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    CFd sigFd(signalfd(-1, &set, SFD_CLOEXEC));

    // Declared before the converters and the boot loader, whose callbacks hold a reference to it,
    // so it is destroyed after them.
    CFleet fleet(options);
    if (!fleet.Create(error) || !fleet.Start(error)) {
        fprintf(stderr, "kxsim: %s\n", error.c_str());
        return 1;
    }
    // The converters take the addresses after the adapters'; --slow holds their answers too.
    if (options.rv05.slowMs == 0)
        options.rv05.slowMs = options.faults.slowMs;
    // With three adapters the converters start at firstIp + 3. Without a given seed, one is mixed
    // from the process id, shifted left by 20 bits, and the time, so runs differ.
    CRv05Server rv05(options.rv05, fleet.StateDir(), options.firstIp + uint32_t(fleet.Devices().size()),
                     options.haveSeed ? options.seed : uint64_t(getpid()) << 20 ^ uint64_t(time(nullptr)),
                     fleet.StopFd(), [&fleet](const std::string& line) { fleet.Announce(line); });
    if (!rv05.Create(error) || !rv05.Start(error)) {
        fprintf(stderr, "kxsim: %s\n", error.c_str());
        fleet.Stop();
        return 1;
    }
    // The RV05 boot loader: on a pseudo-terminal, its folder beside the adapters'.
    std::unique_ptr<CBootLoader> bootLoader;
    if (options.boot.enabled) {
        bootLoader = std::make_unique<CBootLoader>(options.boot, fleet.StateDir() + "/bootloader",
                                                   [&fleet](const std::string& line) { fleet.Announce(line); });
        if (!bootLoader->Create(error) || !bootLoader->Start(error)) {
            fprintf(stderr, "kxsim: %s\n", error.c_str());
            fleet.Stop();
            return 1;
        }
    }
    PrintDevices(fleet, rv05, bootLoader.get());

    for (;;) {
        // Standard input is polled only with watchStdin; otherwise poll sees one entry and
        // p[1].revents stays 0.
        pollfd p[2] = {{sigFd.Get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int n = poll(p, options.watchStdin ? 2 : 1, -1);
        if (n < 0)
            continue;
        if (options.watchStdin && p[1].revents) {
            char buf[256];
            // Input is read and thrown away; only its end or an error matters, and that shuts the
            // program down.
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0)
                break; // the starter is gone
        }
        if (p[0].revents) {
            signalfd_siginfo si{};
            if (read(sigFd.Get(), &si, sizeof si) != sizeof si)
                continue;
            if (si.ssi_signo == SIGHUP) {
                // Restart every adapter: each reads its a:\chip.ini again.
                std::vector<CDevice*> all;
                for (auto& d : fleet.Devices())
                    all.push_back(d.get());
                fleet.Reboot(all);
                PrintDevices(fleet, rv05, bootLoader.get());
                continue;
            }
            // The mask holds just three signals, so SIGINT or SIGTERM gets here.
            break;
        }
    }
    if (bootLoader)
        bootLoader->Stop();
    // The converters were given the fleet's StopFd() and get no stop call of their own here, so
    // this comes before rv05.Join().
    fleet.Stop();
    rv05.Join();
    return 0;
}
