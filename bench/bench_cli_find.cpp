// dravist-cli find's cadence against a plain socket: a fleet of kxsim KX16 adapters answers one
// hello; the peer is a bare recvfrom loop that counts the answers, the program is the locator
// stepped as the CLI steps it. Each pair prints when the last answer was in and when the last
// adapter was listed. Adapters: first argument or BENCH_FIND_ADAPTERS (250); pairs: BENCH_PAIRS (5).
#include "app/CtrlInfoLog.h"
#include "discovery/Kx16Locator.h"

#include "KxSimProcess.h"
#include "ListingHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int adapters = argc > 1 ? std::atoi(argv[1]) : EnvInt("BENCH_FIND_ADAPTERS", 250);
    int pairs = std::max(5, EnvInt("BENCH_PAIRS", 5));
    testenv::KxSimProcess sim;
    if (!sim.Start({"--kx16", std::to_string(adapters), "--locator-port", std::to_string(sim.BlockPort())})) {
        std::fprintf(stderr, "kxsim did not start: %s\n", sim.Error().c_str());
        return 1;
    }
    CCtrlInfoLog log;
    testenv::ListingHost host;
    theHost = &host;
    std::vector<double> peer, ours;
    std::printf("find, %d adapters: pair  last answer (ms)  all listed (ms)\n", adapters);
    for (int i = 0; i < pairs; ++i) {
        double p = PeerMs(sim.BlockPort(), adapters);
        double o = LocatorMs(sim.BlockPort(), adapters, host, log);
        if (p < 0 || o < 0) {
            std::fprintf(stderr, "pair %d: not every adapter answered or was listed\n", i + 1);
            return 1;
        }
        peer.push_back(p);
        ours.push_back(o);
        std::printf("  %d  %8.2f  %8.2f\n", i + 1, p, o);
    }
    theHost = nullptr;
    double mp = Median(peer), mo = Median(ours);
    std::printf("median: last answer %.2f ms, all listed %.2f ms, listed %.2f ms after the last answer "
                "(goal: within %.0f ms), ratio %.2f\n",
                mp, mo, mo - mp, kGoalMs, mo / mp);
    return 0;
}
