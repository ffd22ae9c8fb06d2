#pragma once
// What the upload benchmarks share: a scratch folder with the program's log, temporary files and
// time-outs installed as the upgrade expects them, a part of random files packed into an inner
// archive and loaded, one part upload timed, runs of ours and a peer's in pairs, and a simulated
// KX16 of the bench's own.
#include "BenchRatio.h"
#include "app/CtrlInfoLog.h"
#include "archive/ArchiveKey.h"
#include "archive/tpack/TPack.h"
#include "base/TmpFileManager.h"
#include "links/ConnTimeoutsStore.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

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

    // files random files spread over folders ("d<k>/f<i>.bin"), sizes around their mean, totalBytes
    // in all; answers their paths relative to the part.
    std::vector<std::string> WriteRandomPart(int files, int folders, size_t totalBytes) const
    {
        std::mt19937 rng(42);
        std::vector<double> weights(static_cast<size_t>(files));
        double sum = 0;
        for (auto& w : weights) sum += (w = 0.2 + std::uniform_real_distribution<double>(0, 1.6)(rng));
        std::vector<std::string> written;
        size_t left = totalBytes;
        for (int i = 0; i < files; ++i) {
            const std::string rel = "d" + std::to_string(i % folders) + "/f" + std::to_string(i) + ".bin";
            size_t n = i + 1 == files ? left : static_cast<size_t>(double(totalBytes) * weights[size_t(i)] / sum);
            n = std::min(n, left);
            left -= n;
            WriteRandom(PartFolder() / rel, n, rng);
            written.push_back(rel);
        }
        return written;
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

// Starts a program with an argument vector; stdout piped to *out when given.
inline pid_t Spawn(const std::vector<std::string>& args, int* out, int* in)
{
    int o[2] = {-1, -1}, i[2] = {-1, -1};
    if (out && ::pipe2(o, O_CLOEXEC) != 0) return -1;
    if (in && ::pipe2(i, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out) posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    if (in) posix_spawn_file_actions_adddup2(&fa, i[0], 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (out) {
        ::close(o[1]);
        *out = o[0];
    }
    if (in) {
        ::close(i[0]);
        *in = i[1];
    }
    return rc == 0 ? pid : -1;
}

// One simulated KX16 of the bench's own, started with --watch-stdin, so that it ends with the bench.
struct CKx16Sim
{
    CKx16Sim(const char* firstIp, const char* ftpPort, const char* telnetPort, const char* locatorPort)
        : firstIp(firstIp), ftpPort(ftpPort), telnetPort(telnetPort), locatorPort(locatorPort)
    {
    }
    CKx16Sim(const CKx16Sim&) = delete;
    CKx16Sim& operator=(const CKx16Sim&) = delete;

    const char* firstIp;
    const char* ftpPort;
    const char* telnetPort;
    const char* locatorPort;
    pid_t pid = -1;
    int out = -1, in = -1;
    std::string address, driveA;

    bool Start(const std::string& state)
    {
        pid = Spawn({std::string(DRAVIST_BIN_DIR) + "/kxsim", "--kx16", "1", "--first-ip", firstIp, "--state", state,
                     "--ftp-port", ftpPort, "--telnet-port", telnetPort, "--locator-port", locatorPort, "--watch-stdin"},
                    &out, &in);
        if (pid < 0) return false;
        std::string text;
        const double end = NowMs() + 30000;
        while (NowMs() < end) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) return false;
            text.append(buf, static_cast<size_t>(n));
            if (text.find("kxsim ready") == std::string::npos) continue;
            // <kind> <address> <serial> dir=<folder>
            const size_t a = text.find(' '), b = text.find(' ', a + 1), c = text.find(" dir=", b + 1);
            if (c == std::string::npos) return false;
            address = text.substr(a + 1, b - a - 1);
            driveA = text.substr(c + 5, text.find('\n', c) - c - 5) + "/a";
            return true;
        }
        return false;
    }
    ~CKx16Sim()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (out >= 0) ::close(out);
        if (in >= 0) ::close(in);
    }
};

}  // namespace uploadbench
