// The cost of the check after writing: one part of 200 files and 20 MB copied to one simulated
// KX16 by UploadPart with --verify's size check (one listing per folder after the part's puts)
// against the same part without it, in interleaved pairs. Prints the time with the check over the
// time without (goal: at most 1.05); the full check (every file read back) is measured beside it
// without a goal. BENCH_UPLOAD_FILES and BENCH_UPLOAD_MB change the part.
#include "UploadBench.h"

#include "app/Settings.h"
#include "upgrade/UpgKx16files.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using uploadbench::NowMs;

int EnvOr(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}
const int kFiles = EnvOr("BENCH_UPLOAD_FILES", 200);
constexpr int kFolders = 10;
const size_t kTotalBytes = size_t(EnvOr("BENCH_UPLOAD_MB", 20)) << 20;
// An address block and ports of the bench's own, apart from the tests' and the other benches'.
constexpr const char* kFirstIp = "127.202.0.10";
constexpr const char* kFtpPort = "2142";
constexpr const char* kTelnetPort = "2344";

struct Env
{
    uploadbench::CScratch scratch{"bench-kx16-verify"};
    const fs::path& root = scratch.root;
    CCtrlInfoLog& log = scratch.log;
    uploadbench::CKx16Sim sim{kFirstIp, kFtpPort, kTelnetPort, "8142"};
    bool ok = false;

    Env()
    {
        if (!scratch.Valid()) return;
        ::setenv("DRAVIST_CONFIG", (root / "dravist.ini").c_str(), 1);
        CSettings::Set("FtpPort", kFtpPort);
        CSettings::Set("TelnetPort", kTelnetPort);
        if (!MakePart() || !sim.Start((root / "state").string())) return;
        ok = true;
    }

    // kFiles files in 10 folders, sizes spread around their mean, kTotalBytes in all.
    bool MakePart()
    {
        scratch.WriteRandomPart(kFiles, kFolders, kTotalBytes);
        return scratch.PackAndLoad();
    }

    // The part into a folder of its own, checked as mode says.
    double Run(EVerify mode, const char* folder)
    {
        std::error_code ec;
        fs::remove_all(fs::path(sim.driveA) / folder, ec);
        CUpgKx16files up;
        up.SetAddress(sim.address.c_str());
        up.SetVerify(mode);
        const std::string remote = std::string("a:\\") + folder;
        const auto open = [&up, &remote] {
            const int rc = up.OpenFtp();
            return rc == 0 ? up.MakeDir(remote.c_str()) : rc;
        };
        return uploadbench::TimePart(log, up, open, [&up] { up.CloseFtp(); }, (remote + "\\").c_str(), kFiles);
    }
};

constexpr double kSizeGoal = 1.05;

// The part with the check against the part without it, in pairs.
void CompareWithoutCheck(benchmark::State& state, EVerify mode, double goal)
{
    Env env;
    if (!env.ok) {
        state.SkipWithError("kxsim or the part could not be set up");
        return;
    }
    benchratio::tagPairs pairs;
    const std::string name = std::string("KX16 part upload with --verify=") + verifymode::Name(mode) + ", " +
                             std::to_string(kFiles) + " files of " + std::to_string(kTotalBytes / kFiles / 1024) + " KB";
    if (!uploadbench::Alternate(state, name, "unchecked", goal, [&] { return env.Run(mode, "checked"); },
                                [&] { return env.Run(EVerify::None, "plain"); }, pairs))
        return;
    if (std::getenv("BENCH_VERBOSE"))
        for (size_t i = 0; i < pairs.ours.size(); ++i)
            std::fprintf(stderr, "pair %zu: checked %.0f ms, unchecked %.0f ms\n", i, pairs.ours[i], pairs.peer[i]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotalBytes));
}

void BM_SizeCheckVsNone(benchmark::State& state) { CompareWithoutCheck(state, EVerify::Size, kSizeGoal); }
BENCHMARK(BM_SizeCheckVsNone)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every file read back: what the full check costs, with no goal.
void BM_FullCheckVsNone(benchmark::State& state) { CompareWithoutCheck(state, EVerify::Full, -1); }
BENCHMARK(BM_FullCheckVsNone)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
