// One part of 200 files and 20 MB copied to one simulated KX16 by UploadPart, against curl putting
// the same files over one FTP session to the same adapter in the same run, in pairs. Prints our time
// over curl's (goal: at most 1.1). BENCH_UPLOAD_FILES and BENCH_UPLOAD_MB change the part
// (5 and 100: five files of 20 MB).
#include "UploadBench.h"

#include "app/Settings.h"
#include "upgrade/UpgKx16files.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using uploadbench::NowMs;
using uploadbench::Spawn;

int EnvOr(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}
const int kFiles = EnvOr("BENCH_UPLOAD_FILES", 200);
constexpr int kFolders = 10;
const size_t kTotalBytes = size_t(EnvOr("BENCH_UPLOAD_MB", 20)) << 20;
// An address block and ports of the bench's own, apart from the tests' blocks.
constexpr const char* kFirstIp = "127.201.0.10";
constexpr const char* kFtpPort = "2141";
constexpr const char* kTelnetPort = "2343";

int RunAndWait(const std::vector<std::string>& args)
{
    const pid_t pid = Spawn(args, nullptr, nullptr);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


struct Env
{
    uploadbench::CScratch scratch{"bench-kx16"};
    const fs::path& root = scratch.root;
    CCtrlInfoLog& log = scratch.log;
    uploadbench::CKx16Sim sim{kFirstIp, kFtpPort, kTelnetPort, "8141"};
    std::vector<std::string> files;  // relative to the part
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

    // kFiles files in up to 10 folders, sizes spread around their mean, kTotalBytes in all.
    bool MakePart()
    {
        files = scratch.WriteRandomPart(kFiles, kFolders, kTotalBytes);
        return scratch.PackAndLoad();
    }

    std::string Url(const std::string& rel) const
    {
        return "ftp://" + sim.address + ":" + kFtpPort + "/a:%5Ccurl%5C" + rel;
    }

    double RunCurl() const
    {
        // Active mode, as our link runs with the stored settings' default. (curl 7.88 in passive mode
        // stalls for a second before many of its data connections, which would flatter us.)
        std::vector<std::string> args = {"curl", "-s", "-S", "-P", "-", "--ftp-method", "nocwd",
                                         "-u", CSettings::FtpUser() + ":" + CSettings::FtpPassword()};
        for (const auto& rel : files) {
            args.push_back("-T");
            args.push_back((root / "pack" / "bench" / rel).string());
            args.push_back(Url(rel));
        }
        const double t0 = NowMs();
        const int rc = RunAndWait(args);
        const double t = NowMs() - t0;
        return rc == 0 ? t : -1;
    }

    // The same files put from plain files by PutFile (no archive): the link and the waits alone.
    double RunPutsOnly()
    {
        std::error_code ec;
        fs::remove_all(fs::path(sim.driveA) / "puts", ec);
        for (int f = 0; f < kFolders; ++f) fs::create_directories(fs::path(sim.driveA) / "puts" / ("d" + std::to_string(f)));
        const double t0 = NowMs();
        CUpgKx16files up;
        up.SetAddress(sim.address.c_str());
        int rc = up.OpenFtp();
        for (size_t i = 0; rc == 0 && i < files.size(); ++i) {
            const fs::path local = root / "pack" / "bench" / files[i];
            rc = up.PutFile(local.c_str(), ("a:/puts/" + files[i]).c_str(), static_cast<int>(fs::file_size(local)));
        }
        up.CloseFtp();
        const double t = NowMs() - t0;
        log.DrainAll();
        return rc == 0 ? t : -1;
    }

    double RunOurs()
    {
        std::error_code ec;
        fs::remove_all(fs::path(sim.driveA) / "ours", ec);
        CUpgKx16files up;
        up.SetAddress(sim.address.c_str());
        const auto open = [&up] {
            const int rc = up.OpenFtp();
            return rc == 0 ? up.MakeDir("a:\\ours") : rc;
        };
        return uploadbench::TimePart(log, up, open, [&up] { up.CloseFtp(); }, "a:\\ours\\", kFiles);
    }
};

constexpr double kGoal = 1.1;

// Runs `ours` and curl in pairs; prints the ratio, the counters are medians of the runs.
void CompareWithCurl(benchmark::State& state, const char* what, double (Env::*ours)())
{
    Env env;
    if (!env.ok) {
        state.SkipWithError("kxsim or the part could not be set up");
        return;
    }
    // curl's target folders exist beforehand; ours are made by the upload itself.
    for (int f = 0; f < kFolders; ++f) fs::create_directories(fs::path(env.sim.driveA) / "curl" / ("d" + std::to_string(f)));
    benchratio::tagPairs pairs;
    const std::string name = std::string(what) + ", " + std::to_string(kFiles) + " files of " +
                             std::to_string(kTotalBytes / kFiles / 1024) + " KB";
    if (!uploadbench::Alternate(state, name, "curl", kGoal, [&] { return (env.*ours)(); },
                                [&] { return env.RunCurl(); }, pairs))
        return;
    if (std::getenv("BENCH_VERBOSE"))
        for (size_t i = 0; i < pairs.ours.size(); ++i)
            std::fprintf(stderr, "pair %zu: ours %.0f ms, curl %.0f ms\n", i, pairs.ours[i], pairs.peer[i]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotalBytes));
}

// The whole part: archive entries checked and put, folders made, counted.
void BM_UploadPartVsCurl(benchmark::State& state) { CompareWithCurl(state, "KX16 part upload", &Env::RunOurs); }
BENCHMARK(BM_UploadPartVsCurl)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);

// The link and the waits alone: the plain files put one by one.
void BM_PutFilesVsCurl(benchmark::State& state) { CompareWithCurl(state, "KX16 puts of plain files", &Env::RunPutsOnly); }
BENCHMARK(BM_PutFilesVsCurl)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);

// The archive side alone: every entry of the part written to a temporary file (one reading of
// each; an upload reads a large entry twice, the second time beside its put).
void BM_ExtractPartOnly(benchmark::State& state)
{
    Env env;
    if (!env.ok) {
        state.SkipWithError("kxsim or the part could not be set up");
        return;
    }
    const std::string dest = (env.root / "entry.tmp").string();
    for (auto _ : state) {
        int count = 0;
        TPack_GetArchPartSize("bench", &count);
        char name[128];
        uint64_t size = 0;
        int isFolder = 0, files = 0;
        for (int pos = TPack_GetFirstArchFile(dest.c_str(), name, &size, &isFolder); pos >= 0;
             pos = TPack_GetNextArchFile(pos, dest.c_str(), name, &size, &isFolder))
            files += isFolder ? 0 : 1;
        if (files != kFiles) {
            state.SkipWithError("entries missing");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotalBytes));
}
BENCHMARK(BM_ExtractPartOnly)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
