#pragma once
// What the upload benchmarks share: a scratch folder with the program's log, temporary files and
// time-outs installed as the upgrade expects them, a part of random files packed into an inner
// archive and loaded, one part upload timed, and runs of ours alternated with a reference.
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

// The medians of ours and of the reference, run alternately once per iteration after a warm-up
// that checks both work (each answers its milliseconds, or below 0 on a failure). False, with the
// state's error set, when a run failed.
template <class Ours, class Other>
bool Alternate(benchmark::State& state, const Ours& ours, const Other& other, double& oursMs, double& otherMs,
               std::vector<double>* oursRuns = nullptr, std::vector<double>* otherRuns = nullptr)
{
    if (other() < 0 || ours() < 0) {
        state.SkipWithError("an upload failed");
        return false;
    }
    std::vector<double> mine, theirs;
    for (auto _ : state) {
        const double t = other();
        const double o = ours();
        if (t < 0 || o < 0) {
            state.SkipWithError("an upload failed");
            return false;
        }
        theirs.push_back(t);
        mine.push_back(o);
        state.SetIterationTime(o / 1000.0);
    }
    oursMs = Median(mine);
    otherMs = Median(theirs);
    if (oursRuns) *oursRuns = mine;
    if (otherRuns) *otherRuns = theirs;
    return true;
}

}  // namespace uploadbench
