// A whole network answering one hello: how long until every adapter is listed, with the locator
// polled as the main window polls it (every 200 ms). Runs kxsim with 250 KX16 adapters on loopback.
#include "app/CtrlInfoLog.h"
#include "discovery/Kx16Locator.h"

#include "ListingHost.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kAdapters = 250;
// The goal: every adapter listed within this time of the hello.
constexpr double kGoalSeconds = 1.0;
constexpr int kPort = 28017;  // a port of the benchmark's own: no other fleet answers here
// Outside the test fixtures' address blocks (127.64 to 127.123) and the other benchmarks' fleets.
const char* const kFirstIp = "127.203.0.10";

// kxsim as a child, started from an argument vector; ready once it printed "kxsim ready".
class Fleet
{
public:
    bool Start(int adapters)
    {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) || pipe2(in, O_CLOEXEC)) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string bin = std::string(DRAVIST_BIN_DIR) + "/kxsim";
        m_state = "/tmp/bench-locator-XXXXXX";
        if (!mkdtemp(m_state.data())) return false;
        std::vector<std::string> args = {bin, "--kx16", std::to_string(adapters), "--first-ip", kFirstIp,
                                         "--locator-port", std::to_string(kPort), "--telnet-port", "2423",
                                         "--ftp-port", "2421", "--chip-port", "28051", "--state", m_state, "--watch-stdin"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&m_pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(in[0]);
        m_in = in[1];
        m_out = out[0];
        if (rc != 0) return false;
        std::string seen;
        char buf[4096];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen.find("kxsim ready") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, size_t(n));
        }
        return seen.find("kxsim ready") != std::string::npos;
    }
    ~Fleet()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_in >= 0) close(m_in);
        if (m_out >= 0) close(m_out);
        if (!m_state.empty()) {
            std::string cmd;  // the state folder holds the adapters' drives
            pid_t p;
            std::vector<std::string> a = {"rm", "-rf", "--", m_state};
            std::vector<char*> av;
            for (auto& s : a) av.push_back(s.data());
            av.push_back(nullptr);
            if (posix_spawnp(&p, "rm", nullptr, nullptr, av.data(), environ) == 0) waitpid(p, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_state;
};

Fleet* TheFleet()
{
    static Fleet* fleet = [] {
        auto* f = new Fleet();
        if (!f->Start(kAdapters)) {
            delete f;
            return static_cast<Fleet*>(nullptr);
        }
        return f;
    }();
    return fleet;
}

// What the searches of one benchmark share: the event log, and the host that lists the adapters
// found, set as theHost while the benchmark runs.
struct SearchScope
{
    SearchScope() { theHost = &host; }
    ~SearchScope() { theHost = nullptr; }
    CCtrlInfoLog log;
    testenv::ListingHost host;
};

// One search on a fresh locator: the hello, then step(locator, t0) and a Poll until every adapter
// is listed or 4 s have passed. Answers the seconds from the hello; negative (the benchmark marked
// failed) when the locator did not start.
template <class FStep>
double TimedSearch(benchmark::State& state, SearchScope& scope, FStep step)
{
    scope.host.list.Clear();
    CKx16Locator locator;
    locator.SetChipFilter("SC12");
    locator.SetPort(kPort);
    auto t0 = std::chrono::steady_clock::now();
    if (locator.Start("127.255.255.255") != 0) {
        state.SkipWithError("Start failed");
        return -1;
    }
    while (scope.host.list.Count() < kAdapters &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(4)) {
        step(locator, t0);
        locator.Poll();
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(took);
    state.counters["listed"] = scope.host.list.Count();
    locator.Stop();
    scope.log.DrainAll();
    return took;
}

bool FleetStarted(benchmark::State& state)
{
    if (TheFleet()) return true;
    state.SkipWithError("kxsim did not start");
    return false;
}

// The window's timer: Poll every 200 ms from the hello on; time until all are listed.
void BM_AllListedAfterOneHello(benchmark::State& state)
{
    if (!FleetStarted(state)) return;
    SearchScope scope;
    int polls = 0, bufferBytes = 0;
    for (auto _ : state) {
        std::chrono::steady_clock::time_point next{};
        bool started = false;
        double took = TimedSearch(state, scope, [&](CKx16Locator& locator, auto t0) {
            if (!started) {
                started = true;
                next = t0;
                bufferBytes = locator.ReceiveBufferBytes();
            }
            next += std::chrono::milliseconds(200);
            std::this_thread::sleep_until(next);
            ++polls;
        });
        if (took < 0) break;
        if (scope.host.list.Count() < kAdapters) {
            state.SkipWithError("not every adapter was listed within 4 s of the hello");
            break;
        }
        if (took > kGoalSeconds) {
            state.SkipWithError("every adapter was listed, but not within one second of the hello");
            break;
        }
    }
    state.counters["polls_per_search"] = benchmark::Counter(polls, benchmark::Counter::kAvgIterations);
    state.counters["rcvbuf_bytes"] = bufferBytes;
}
BENCHMARK(BM_AllListedAfterOneHello)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Without a window: the CLI waits for the link between Polls and handles each reply as it comes.
void BM_AllListedCliCadence(benchmark::State& state)
{
    if (!FleetStarted(state)) return;
    SearchScope scope;
    for (auto _ : state) {
        double took = TimedSearch(state, scope, [](CKx16Locator& locator, auto) { locator.WaitNextStep(200); });
        if (took < 0) break;
        if (scope.host.list.Count() < kAdapters || took > kGoalSeconds) {
            state.SkipWithError("not every adapter was listed within one second of the hello");
            break;
        }
    }
}
BENCHMARK(BM_AllListedCliCadence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
