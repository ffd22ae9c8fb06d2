// How soon a link's user sees the end of a request: the completion wait (WaitDone with the poll
// interval as its longest wait) against the plain poll (sleep the interval, then ask IsBusy).
// A UDP link receives on loopback; a peer answers at a random moment within one interval; the end
// of the request is stamped on the link's worker as the receive returns.
#include "LoopbackListener.h"
#include "links/UdpConnection.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class StampedUdp : public CUdpConnection
{
public:
    std::atomic<Clock::rep> end{0};

protected:
    int DoReceive() override
    {
        const int r = CUdpConnection::DoReceive();
        end.store(Clock::now().time_since_epoch().count());
        return r;
    }
};

void Run(benchmark::State& state, bool completionWait)
{
    const int interval = static_cast<int>(state.range(0));
    const int samples = static_cast<int>(state.range(1));
    testenv::LoopbackListener peer(testenv::LoopbackListener::Kind::Udp);
    StampedUdp link;
    link.SetHost("127.0.0.1");
    link.SetPort(peer.Port());
    link.SetTimeout(10);
    if (link.Open() != 0 || !link.WaitDone(10000) || link.GetResult() != 0) {
        state.SkipWithError("open failed");
        return;
    }
    // The peer learns the link's address from one datagram.
    link.Send("hi", 2);
    link.WaitDone(10000);
    std::string hello;
    if (!peer.Next(hello, 10000)) {
        state.SkipWithError("no datagram from the link");
        return;
    }

    std::mt19937 rng(42);
    std::uniform_int_distribution<int> delay(0, interval * 1000 - 1);
    std::vector<double> lat;
    for (auto _ : state) {
        lat.clear();
        for (int i = 0; i < samples; ++i) {
            char buf[16];
            link.Receive(buf, sizeof buf);
            const int us = delay(rng);
            std::thread answer([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(us));
                peer.Reply("x");
            });
            if (completionWait) {
                while (!link.WaitDone(static_cast<uint32_t>(interval))) {}
            } else {
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(interval));
                    if (!link.IsBusy()) break;
                }
            }
            const auto seen = Clock::now().time_since_epoch().count();
            answer.join();
            lat.push_back(std::chrono::duration<double, std::milli>(Clock::duration(seen - link.end.load())).count());
        }
    }
    std::sort(lat.begin(), lat.end());
    double sum = 0;
    for (double v : lat) sum += v;
    state.counters["median_ms"] = lat[lat.size() / 2];
    state.counters["worst_ms"] = lat.back();
    state.counters["mean_ms"] = sum / static_cast<double>(lat.size());
    link.Close();
}

void BM_CompletionWait(benchmark::State& state) { Run(state, true); }
void BM_PlainPoll(benchmark::State& state) { Run(state, false); }

} // namespace

// Intervals the program's users poll with (ms), 40 requests each.
BENCHMARK(BM_CompletionWait)->Args({100, 40})->Args({250, 40})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainPoll)->Args({100, 40})->Args({250, 40})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
