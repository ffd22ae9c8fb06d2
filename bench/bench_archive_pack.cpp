// Packing and unpacking a folder of upgrade files: TPack against 7-Zip doing the same ZIP work
// (AES-256 entries, deflate) on the same data in the same run, and the whole archive creator.
// Each operation runs in a child process, so its peak memory is its own (ru_maxrss of that child);
// ours is a forked child that calls the library, 7-Zip's the program. 7-Zip runs on all its threads,
// as ours does. One pair per size, ours first; the ratio line is BenchRatio.h's.
#include "BenchRatio.h"
#include "frontend/ArchiveCreatorEngine.h"
#include "archive/ArchiveKey.h"
#include "base/TmpFileManager.h"
#include "archive/tpack/TPack.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What one child run yields. A status other than 0 means its figures belong to a failed run, so
// each benchmark checks it before reporting the iteration as good.
struct RunResult
{
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

// Runs fn in a child process; its time and peak resident memory.
RunResult InChild(const std::function<int()>& fn)
{
    RunResult r;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it neither runs the exit handlers nor flushes the stdio
    // buffers it inherited from the parent. A result of -1 arrives as 255.
    if (pid == 0) ::_exit(fn() & 0xFF);
    int status = 0;
    // wait4 fills in the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest peak of all children waited for so far, mixing ours with 7-Zip's.
    struct rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peakKb = ru.ru_maxrss;
    // The exit code has a meaning only after a normal exit; a child killed by a signal is reported
    // as -1, which callers treat like any other failure.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Replaces the calling process with argv, so it returns only on failure: 126 for a folder that
// can't be entered, 127 for a program that can't be started. It must run inside InChild, since the
// folder change and the redirected output would otherwise stick to the benchmark itself.
int Exec(const std::vector<std::string>& argv, const std::string& cwd)
{
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) return 126;
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    // The pointers refer to the strings in argv, which outlive the call. The list has to end in a
    // null pointer, as execvp finds its length that way.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    return 127;
}

// The default key table as text. The same string is TPack's key and 7-Zip's password, which is
// what lets 7zz open an archive that TPack wrote.
std::string Table()
{
    char t[kArchiveKeyBuffer];
    ParseArchiveKeyTable(kDefaultArchiveKeyTable, t);
    return t;
}

// files of fileSize bytes in 10 part folders: half text-like (compressible), half random.
struct Dataset
{
    Dataset(int files, size_t fileSize)
    {
        char tmpl[] = "/tmp/bench-archive-XXXXXX";
        root = ::mkdtemp(tmpl);
        // Two levels below root: the TPack benchmarks pack src itself, the creator is given its
        // parent. Archives and unpacked files go directly under root, so they don't end up in the
        // data being packed.
        src = root + "/src/upg";
        // The fixed seed makes the same bytes in every run, so that results of different runs can
        // be compared.
        std::mt19937_64 rng(42);
        std::string buf(fileSize, '\0');
        // The last digit of i picks the folder and its parity the content, so a folder holds one
        // kind only: file 13 goes to part3 and is random, file 14 goes to part4 and is text.
        for (int i = 0; i < files; ++i) {
            const std::string dir = src + "/part" + std::to_string(i % 10);
            fs::create_directories(dir);
            for (size_t j = 0; j < fileSize; j += 8) {
                const uint64_t v = rng();
                // One random number serves eight bytes; the second condition stops at the end when
                // fileSize is no multiple of 8. For text its low two bits shift the 23-character
                // line by 0 to 3, so the line doesn't repeat exactly: at j = 8, k = 0 with a shift
                // of 2, index 10 gives 'g'.
                for (size_t k = 0; k < 8 && j + k < fileSize; ++k)
                    buf[j + k] = (i % 2) ? static_cast<char>(v >> (8 * k)) : "dravist upgrade line  \n"[(j + k + (v & 3)) % 23];
            }
            std::ofstream(dir + "/file" + std::to_string(i) + ".bin", std::ios::binary) << buf;
        }
        std::ofstream(src + "/upgrade.ini") << "[Upgrade]\nadapter=kx16\nversion=1.00\nmodel=S\ndevices=ups1\n";
        // Uncompressed size of the numbered files; the few bytes of upgrade.ini are left out.
        bytes = static_cast<double>(files) * static_cast<double>(fileSize);
    }
    ~Dataset() { fs::remove_all(root); }
    std::string root, src;
    double bytes = 0;
};

void Report(benchmark::State& state, const char* what, const Dataset& d, const RunResult& ours, const RunResult& peer)
{
    benchratio::tagPairs pair;
    pair.ours.push_back(ours.seconds);
    pair.peer.push_back(peer.seconds);
    pair.Print(std::string(what) + " of " + std::to_string(static_cast<long>(d.bytes / 1e6)) + " MB", "7zz", "s");
    state.counters["ours_MB_per_s"] = d.bytes / 1e6 / ours.seconds;
    state.counters["7zip_MB_per_s"] = d.bytes / 1e6 / peer.seconds;
    state.counters["time_ratio_to_7zip"] = ours.seconds / peer.seconds;
    state.counters["ours_peak_MB"] = ours.peakKb / 1024.0;
    state.counters["7zip_peak_MB"] = peer.peakKb / 1024.0;
}

// range(0): number of files; 100 KB each (1000 files = 100 MB).
void BM_PackVs7zip(benchmark::State& state)
{
    Dataset d(static_cast<int>(state.range(0)), 100 * 1024);
    const std::string table = Table();
    RunResult ours, peer;
    for (auto _ : state) {
        fs::remove(d.root + "/ours.bin");
        fs::remove(d.root + "/peer.zip");
        ours = InChild([&] { return TPack_CreateArchive(d.src.c_str(), (d.root + "/ours.bin").c_str(), table.c_str()) ? 0 : 1; });
        peer = InChild([&] {
            return Exec({"7zz", "a", "-tzip", "-mm=Deflate", "-mx5", "-mem=AES256", "-p" + table,
                         d.root + "/peer.zip", "."}, d.src);
        });
        if (ours.status != 0 || peer.status != 0) state.SkipWithError("packing failed");
        state.SetIterationTime(ours.seconds);
    }
    Report(state, "TPack pack", d, ours, peer);
    state.counters["ours_archive_MB"] = fs::file_size(d.root + "/ours.bin") / 1e6;
    state.counters["7zip_archive_MB"] = fs::file_size(d.root + "/peer.zip") / 1e6;
}

void BM_UnpackVs7zip(benchmark::State& state)
{
    Dataset d(static_cast<int>(state.range(0)), 100 * 1024);
    const std::string table = Table();
    const std::string archive = d.root + "/ours.bin";
    if (!TPack_CreateArchive(d.src.c_str(), archive.c_str(), table.c_str())) state.SkipWithError("packing failed");
    RunResult ours, peer;
    for (auto _ : state) {
        fs::remove_all(d.root + "/o1");
        fs::remove_all(d.root + "/o2");
        ours = InChild([&] {
            // What the creator's unpack does per inner archive: every entry to its file.
            if (!TPack_LoadArchive(archive.c_str(), table.c_str())) return 1;
            const std::string out = d.root + "/o1";
            fs::create_directories(out);
            int count = 0;
            TPack_GetArchPartSize(nullptr, &count);
            char name[256];
            uint64_t size;
            int isFolder;
            for (int pos = TPack_GetFirstArchFile(nullptr, name, &size, &isFolder, sizeof name); pos >= 0;
                 pos = TPack_GetNextArchFile(pos, nullptr, name, &size, &isFolder, sizeof name)) {
                std::string rel = name;
                for (auto& c : rel)
                    if (c == '\\') c = '/';
                if (isFolder) fs::create_directories(out + "/" + rel);
                else if (!TPack_GetArchiveFile((out + "/" + rel).c_str(), name)) return 2;
            }
            TPack_UnloadArchive();
            return 0;
        });
        peer = InChild([&] { return Exec({"7zz", "x", "-y", "-p" + table, "-o" + d.root + "/o2", archive}, ""); });
        if (ours.status != 0 || peer.status != 0) state.SkipWithError("unpacking failed");
        state.SetIterationTime(ours.seconds);
    }
    Report(state, "TPack unpack", d, ours, peer);
}

// The whole creator: inner archive, manifest and the outer RAR archive.
void BM_CreatorPackUnpack(benchmark::State& state)
{
    Dataset d(static_cast<int>(state.range(0)), 100 * 1024);
    CTmpFileManager tmp;
    // Set before the forks, so that both children inherit the pointer along with their copy of
    // tmp. It is cleared again below, before tmp is destroyed.
    theTmpFiles = &tmp;
    RunResult pack, unpack;
    for (auto _ : state) {
        fs::remove(d.root + "/out.kxa");
        fs::remove_all(d.root + "/back");
        pack = InChild([&] {
            CArchiveCreatorEngine e;
            return e.RunCommandLine("-t:" + d.root + "/out.kxa -l:" + d.root + "/src");
        });
        // A new engine in a new process: nothing but out.kxa carries over from the packing.
        unpack = InChild([&] {
            CArchiveCreatorEngine e;
            e.SetCommandLineMode(true);
            e.SetMode(CArchiveCreatorEngine::kUnpack);
            return e.Unpack(d.root + "/back", d.root + "/out.kxa");
        });
        if (pack.status != 0 || unpack.status != 0) state.SkipWithError("creator failed");
        state.SetIterationTime(pack.seconds + unpack.seconds);
    }
    theTmpFiles = nullptr;
    state.counters["pack_MB_per_s"] = d.bytes / 1e6 / pack.seconds;
    state.counters["unpack_MB_per_s"] = d.bytes / 1e6 / unpack.seconds;
    state.counters["pack_peak_MB"] = pack.peakKb / 1024.0;
    state.counters["unpack_peak_MB"] = unpack.peakKb / 1024.0;
}

// 100 files (10 MB) and 1000 files (100 MB): peak memory stays flat as the folder grows.
BENCHMARK(BM_PackVs7zip)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// With the iteration count fixed at 1 the library doesn't repeat the function to find a count,
// which would build the whole dataset again each time.
BENCHMARK(BM_UnpackVs7zip)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreatorPackUnpack)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
