#pragma once
// What the upload benchmarks share: a scratch folder with the program's log, temporary files and
// time-outs installed as the upgrade expects them, a part of random files packed into an inner
// archive and loaded, one part upload timed, and runs of ours and a peer's in pairs.
#include "BenchRatio.h"
#include "app/CtrlInfoLog.h"
#include "archive/ArchiveKey.h"
#include "archive/tpack/TPack.h"
#include "base/TmpFileManager.h"
#include "links/ConnTimeoutsStore.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace uploadbench {

namespace fs = std::filesystem;

// The name of the part in every bench archive.
constexpr const char* kPart = "bench";

inline double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

class CScratch
{
public:
    fs::path root;
    CCtrlInfoLog log;
    CTmpFileManager tmp;
    CConnTimeoutsStore timeouts;

    // A fresh folder named after prefix in the system's temporary folder.
    explicit CScratch(const std::string& prefix)
    {
        std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) return;
        root = pattern;
        theInfoLog = &log;
        theTmpFiles = &tmp;
        theTimeouts = &timeouts;
    }
    ~CScratch()
    {
        TPack_UnloadArchive();
        theInfoLog = nullptr;
        theTmpFiles = nullptr;
        theTimeouts = nullptr;
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;

    bool Valid() const { return !root.empty(); }
    // Where the files of the part are written before they are packed.
    fs::path PartFolder() const { return root / "pack" / kPart; }

    // n bytes of rng written to path; its folder is made.
    static std::string WriteRandom(const fs::path& path, size_t n, std::mt19937& rng)
    {
        std::string data(n, '\0');
        for (auto& c : data) c = static_cast<char>(rng());
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(n));
        return data;
    }

    // Everything under root/pack packed into one inner archive and loaded.
    bool PackAndLoad() const
    {
        char key[kArchiveKeyBuffer] = {};
        const std::string arc = (root / "inner.bin").string();
        return GetArchiveKeyTable(key) && TPack_CreateArchive((root / "pack").c_str(), arc.c_str(), key) &&
               TPack_LoadArchive(arc.c_str(), key);
    }
};

// The part uploaded by up from open to close, counted first as a run counts it: its milliseconds,
// or -1 when the upload failed or did not count files files done.
template <class Upgrade, class Open, class Close>
double TimePart(CCtrlInfoLog& log, Upgrade& up, const Open& open, const Close& close, const char* remoteFolder,
                int files)
{
    const double t0 = NowMs();
    int rc = open();
    up.ClearCounters();
    up.CountPart(kPart);
    if (rc == 0) rc = up.UploadPart(kPart, remoteFolder);
    close();
    const double t = NowMs() - t0;
    log.DrainAll();
    return rc == 0 && up.GetFilesDone() == files ? t : -1;
}

// Ours and the peer run in pairs (ours, peer, ours, peer), one pair per iteration after a warm-up
// that checks both work (each answers its milliseconds, or below 0 on a failure); the iteration's
// time is ours. The ratio line (BenchRatio.h) is printed as `what` against peerName, and its median
// set as the counter "ours_over_peer". False, with the state's error set, when a run failed.
template <class Ours, class Peer>
bool Alternate(benchmark::State& state, const std::string& what, const std::string& peerName, double goal,
               const Ours& ours, const Peer& peer, benchratio::tagPairs& pairs)
{
    if (ours() < 0 || peer() < 0) {
        state.SkipWithError("an upload failed");
        return false;
    }
    for (auto _ : state) {
        if (!pairs.Run(ours, peer)) {
            state.SkipWithError("an upload failed");
            return false;
        }
        state.SetIterationTime(pairs.ours.back() / 1000.0);
    }
    state.counters["ours_ms"] = Median(pairs.ours);
    state.counters[peerName + "_ms"] = Median(pairs.peer);
    state.counters["ours_over_peer"] = pairs.Print(what, peerName, "ms", goal);
    return true;
}

}  // namespace uploadbench
