// RV05 converters on loopback: a search of 100 simulated converters until every one is listed and
// fully read (goal: within the search's 4 seconds), and a firmware load of 1 MiB to one converter
// (goal: under 2 seconds).
#include "KxSimProcess.h"
#include "ListingHost.h"
#include "TestEnv.h"

#include "app/CtrlInfoLog.h"
#include "rv05/NEUpgTools.h"
#include "rv05/neci/Neci.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

// Runs the converter search and the firmware load against simulated converters started by
// StartFleet. The clock is read by hand around the one step of interest, so starting the
// simulator, logging in and waiting for a restart stay out of the figure. Both benchmarks keep
// their slowest round, report it as worst_s and end in an error when it is over the goal. The
// search needs theHost to point at a host whose list can be counted afterwards.
constexpr int kConverters = 100;
constexpr double kSearchGoalSeconds = 4.0;
constexpr double kFirmwareGoalSeconds = 2.0;
constexpr size_t kFirmwareSize = 1 << 20;

class ListHost : public testenv::ListingHost
{
public:
    int FullyRead()
    {
        int n = 0;
        for (int i = 0; i < list.Count(); ++i)
            list.With(i, [&](CBaseFoundInfo* r) {
                // A record of another kind casts to null and adds 0, as does a converter that is
                // listed but has an empty kernel id.
                auto* rv = dynamic_cast<CRv05FoundInfo*>(r);
                n += rv && rv->m_kernelId[0];
            });
        return n;
    }
};

bool StartFleet(testenv::KxSimProcess& sim, int count, uint16_t& port)
{
    // One above the locator's port, so the two differ: with a block port of 20000 the converters
    // get 20001. It is handed back because the callers need it for dsc_SetLinkOpt.
    port = uint16_t(sim.BlockPort() + 1);
    return sim.Start({"--rv05", std::to_string(count), "--rv05-port", std::to_string(port), "--locator-port",
                      std::to_string(sim.BlockPort())});
}

void BM_Rv05Search100(benchmark::State& state)
{
    testenv::KxSimProcess sim;
    uint16_t port = 0;
    if (!StartFleet(sim, kConverters, port)) {
        state.SkipWithError(sim.Error().c_str());
        return;
    }
    dsc_SetLinkOpt(port, 500, 3);
    CCtrlInfoLog log;
    in_addr a{};
    // The broadcast address of the loopback network, which keeps the search on this machine.
    inet_pton(AF_INET, "127.255.255.255", &a);
    double worst = 0;
    for (auto _ : state) {
        ListHost host;
        IHost* old = theHost;
        theHost = &host;
        CNEUpgTools tools;
        auto t0 = std::chrono::steady_clock::now();
        tools.StartSearch(a.s_addr, 4, 4);
        // Polls without a pause, so the clock is read as soon as the search reports its end, at
        // the price of a busy core.
        while (!tools.IsSearchFinished()) {
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Put back before the checks below, which can return while host is about to go out of
        // scope.
        theHost = old;
        log.DrainAll();
        worst = std::max(worst, s);
        state.SetIterationTime(s);
        // A quick search that missed some does not count: 99 converters read out of 100 ends the
        // run with an error.
        if (host.FullyRead() != kConverters) {
            state.SkipWithError(("only " + std::to_string(host.FullyRead()) + " converters fully read").c_str());
            return;
        }
    }
    state.counters["worst_s"] = worst;
    if (worst > kSearchGoalSeconds) state.SkipWithError("slower than the search's 4 seconds");
}
BENCHMARK(BM_Rv05Search100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Rv05Firmware1MiB(benchmark::State& state)
{
    testenv::KxSimProcess sim;
    uint16_t port = 0;
    if (!StartFleet(sim, 1, port)) {
        state.SkipWithError(sim.Error().c_str());
        return;
    }
    dsc_SetLinkOpt(port, 500, 3);
    testenv::ScratchDir dir;
    std::string file = dir / "fw.rom";
    {
        std::vector<char> data(kFirmwareSize);
        // The fixed seed gives the same image in every run, so results can be compared.
        std::mt19937 rng(1);
        for (char& c : data) c = char(rng());
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    // The converter's device entry, from a search of its address.
    uint8_t entry[DSC_ENTRY_SIZE] = {};
    // The callback below captures nothing, so it reaches the buffer through a static pointer. That
    // pointer is good just as long as this function's entry array lives.
    static uint8_t* found;
    found = entry;
    in_addr a{};
    inet_pton(AF_INET, sim.Devices().at(0).address.c_str(), &a);
    dsc_SetSearchOpt(2000, 4);
    dsc_EnumSearch(a.s_addr, [](const uint8_t* e) {
        // A null entry copies nothing and returns 1. If several entries came, the last one would
        // stay.
        if (e) std::memcpy(found, e, DSC_ENTRY_SIZE);
        return e ? 0 : 1;
    });
    double worst = 0;
    for (auto _ : state) {
        int h = -1;
        if (dsc_Attach(entry, &h) != DSC_OK || dsc_Login(h, "") != DSC_OK) {
            state.SkipWithError("no login");
            return;
        }
        auto t0 = std::chrono::steady_clock::now();
        int r = dsc_UpgradeAPKernel(h, file.c_str());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Detached before the result is looked at, so a failed load gives its handle back too.
        dsc_Detach(h);
        if (r != DSC_OK) {
            state.SkipWithError(("load failed: " + std::to_string(r)).c_str());
            return;
        }
        worst = std::max(worst, s);
        state.SetIterationTime(s);
        // It restarts with the new firmware; the next load waits for it.
        sim.WaitLine("kxsim rebooted " + sim.Devices().at(0).serial);
    }
    state.counters["worst_s"] = worst;
    // The speed of the slowest round: 0.5 s for the 1 MiB image gives 2 MiB/s.
    state.counters["MiB_per_s"] = double(kFirmwareSize) / (1 << 20) / worst;
    if (worst > kFirmwareGoalSeconds) state.SkipWithError("slower than 2 seconds");
}
BENCHMARK(BM_Rv05Firmware1MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
