// dravist-cli find's cadence against a plain socket: a fleet of kxsim KX16 adapters answers one
// hello; the peer is a bare recvfrom loop that counts the answers, the program is the locator
// stepped as the CLI steps it. Whole process against whole process: each side is this program
// started again to do its one search (start, search, end), ours first in every pair. dravist-cli
// find itself is not the process timed because it searches for a fixed time (--seconds, at least
// one) rather than up to the last adapter; the locator and its stepping are the same code.
// Each pair prints either side's milliseconds. Adapters: first argument or BENCH_FIND_ADAPTERS
// (250); pairs: BENCH_PAIRS (5).
#include "BenchRatio.h"
#include "app/CtrlInfoLog.h"
#include "discovery/Kx16Locator.h"

#include "KxSimProcess.h"
#include "ListingHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGoalMs = 20.0;

int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Milliseconds from the hello to the last of `adapters` answers on a bare socket; -1 when short.
double PeerMs(uint16_t port, int adapters)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1, buf = 4 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
    auto t0 = Clock::now();
    sendto(fd, "0 1 A", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int got = 0;
    double last = -1;
    char reply[256];
    while (got < adapters && Clock::now() - t0 < std::chrono::seconds(4)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (recv(fd, reply, sizeof reply, 0) > 0) ++got;
        last = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    close(fd);
    return got == adapters ? last : -1;
}

// Milliseconds from the hello to the last adapter listed, stepped as dravist-cli find steps.
double LocatorMs(uint16_t port, int adapters, testenv::ListingHost& host, CCtrlInfoLog& log)
{
    host.list.Clear();
    CKx16Locator locator;
    locator.SetChipFilter("SC12");
    locator.SetPort(port);
    auto t0 = Clock::now();
    if (locator.Start("127.255.255.255") != 0) return -1;
    while (host.list.Count() < adapters && Clock::now() - t0 < std::chrono::seconds(4)) {
        locator.WaitNextStep(200);
        locator.Poll();
        log.DrainAll();
    }
    double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    bool all = host.list.Count() >= adapters;
    locator.Stop();
    log.DrainAll();
    return all ? took : -1;
}

constexpr const char* kBareMode = "--bare";
constexpr const char* kLocatorMode = "--locator";

// One search in this process, as the mode says: 0 when every adapter answered (was listed).
int SearchHere(const std::string& mode, uint16_t port, int adapters)
{
    if (mode == kBareMode) return PeerMs(port, adapters) < 0 ? 1 : 0;
    CCtrlInfoLog log;
    testenv::ListingHost host;
    theHost = &host;
    const double ms = LocatorMs(port, adapters, host, log);
    theHost = nullptr;
    return ms < 0 ? 1 : 0;
}

// This program started again for one search: its milliseconds from start to end, -1 on a failure.
double SearchProcess(const std::string& self, const char* mode, uint16_t port, int adapters)
{
    std::vector<std::string> args = {self, mode, std::to_string(port), std::to_string(adapters)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && (std::string(argv[1]) == kBareMode || std::string(argv[1]) == kLocatorMode))
        return SearchHere(argv[1], static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int adapters = argc > 1 ? std::atoi(argv[1]) : EnvInt("BENCH_FIND_ADAPTERS", 250);
    int pairs = std::max(5, EnvInt("BENCH_PAIRS", 5));
    testenv::KxSimProcess sim;
    if (!sim.Start({"--kx16", std::to_string(adapters), "--locator-port", std::to_string(sim.BlockPort())})) {
        std::fprintf(stderr, "kxsim did not start: %s\n", sim.Error().c_str());
        return 1;
    }
    benchratio::tagPairs runs;
    std::printf("find, %d adapters, whole processes: pair  ours, all listed (ms)  bare loop, last answer (ms)\n",
                adapters);
    for (int i = 0; i < pairs; ++i) {
        if (!runs.Run([&] { return SearchProcess(self, kLocatorMode, sim.BlockPort(), adapters); },
                      [&] { return SearchProcess(self, kBareMode, sim.BlockPort(), adapters); })) {
            std::fprintf(stderr, "pair %d: not every adapter answered or was listed\n", i + 1);
            return 1;
        }
        std::printf("  %d  %8.2f  %8.2f\n", i + 1, runs.ours.back(), runs.peer.back());
    }
    const double mo = benchratio::Spread(runs.ours).median, mp = benchratio::Spread(runs.peer).median;
    runs.Print("find of " + std::to_string(adapters) + " adapters", "bare", "ms");
    std::printf("all listed %.2f ms after the bare loop's last answer (goal: within %.0f ms)\n", mo - mp, kGoalMs);
    return 0;
}
