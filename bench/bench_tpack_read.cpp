// Reading entries out of an inner archive: a part of 200 files (20 MB, random data) as the KX16
// upload takes it, each entry to one file in turn, to files already there, or into memory, and the per-entry key derivation
// (PBKDF2-HMAC-SHA1, 1000 iterations, 66 bytes) of OpenSSL against the reader's own.
#include "archive/ArchiveKey.h"
#include "archive/tpack/Pbkdf2Sha1.h"
#include "archive/tpack/TPack.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 200;
constexpr size_t kTotalBytes = 20u << 20;

std::string Table()
{
    char t[kArchiveKeyBuffer];
    ParseArchiveKeyTable(kDefaultArchiveKeyTable, t);
    return t;
}

// The archive, packed once and loaded for the whole run.
struct Archive
{
    fs::path root;
    std::vector<std::string> names;  // "part\..." of every file
    bool ok = false;

    Archive()
    {
        char pattern[] = "/tmp/bench-tpack-read-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        root = pattern;
        std::mt19937 rng(7);
        const size_t each = kTotalBytes / kFiles;
        std::string data;
        for (int i = 0; i < kFiles; ++i) {
            const std::string dir = "d" + std::to_string(i % 10), file = "f" + std::to_string(i) + ".bin";
            fs::create_directories(root / "pack" / "bench" / dir);
            // Sizes from half to one and a half times the mean.
            data.resize(each / 2 + rng() % each);
            for (auto& c : data) c = static_cast<char>(rng());
            std::ofstream(root / "pack" / "bench" / dir / file, std::ios::binary) << data;
            names.push_back("bench\\" + dir + "\\" + file);
        }
        const std::string arc = (root / "inner.bin").string();
        const std::string key = Table();
        ok = TPack_CreateArchive((root / "pack").c_str(), arc.c_str(), key.c_str()) &&
             TPack_LoadArchive(arc.c_str(), key.c_str());
    }
    ~Archive()
    {
        TPack_UnloadArchive();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Archive& TheArchive()
{
    static Archive a;
    return a;
}

void PerEntry(benchmark::State& state, std::chrono::steady_clock::time_point t0)
{
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.counters["ms_per_entry"] = ms / static_cast<double>(state.iterations() * kFiles);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotalBytes));
}

// Every entry of the part written in turn to the same file, as the upload does before each put.
void BM_ExtractPartToFile(benchmark::State& state)
{
    Archive& a = TheArchive();
    if (!a.ok) return state.SkipWithError("archive not made");
    const std::string dest = (a.root / "entry.tmp").string();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int count = 0;
        TPack_GetArchPartSize("bench", &count);
        char name[128];
        uint64_t size = 0;
        int isFolder = 0, pos = TPack_GetFirstArchFile(dest.c_str(), name, &size, &isFolder);
        while (pos >= 0) pos = TPack_GetNextArchFile(pos, dest.c_str(), name, &size, &isFolder);
        if (pos != -1) return state.SkipWithError("an entry could not be read");
    }
    PerEntry(state, t0);
}
BENCHMARK(BM_ExtractPartToFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Every entry of the part to its own file, each already there from the last round, as an unpack
// into a folder that holds the files: the entry is written beside its file and takes its place only
// once it was read whole and checked.
void BM_ExtractPartOverFiles(benchmark::State& state)
{
    Archive& a = TheArchive();
    if (!a.ok) return state.SkipWithError("archive not made");
    const std::filesystem::path folder = a.root / "over";
    std::filesystem::create_directories(folder);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int count = 0;
        TPack_GetArchPartSize("bench", &count);
        char name[128];
        uint64_t size = 0;
        int isFolder = 0, n = 0;
        for (int pos = TPack_GetFirstArchFile(nullptr, name, &size, &isFolder); pos >= 0;
             pos = TPack_GetNextArchFile(pos, nullptr, name, &size, &isFolder)) {
            if (isFolder) continue;
            const std::string dest = (folder / ("f" + std::to_string(n++))).string();
            if (!TPack_GetArchiveFile(dest.c_str(), name)) return state.SkipWithError("an entry could not be read");
        }
    }
    PerEntry(state, t0);
}
BENCHMARK(BM_ExtractPartOverFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same entries into memory by name, as the archive creator's unpack takes them: in archive
// order, and in another order (no keys derived ahead).
void ReadToMemory(benchmark::State& state, bool archiveOrder)
{
    Archive& a = TheArchive();
    if (!a.ok) return state.SkipWithError("archive not made");
    std::vector<std::string> names = a.names;  // made in another order than packed
    if (archiveOrder) {
        names.clear();
        TPack_GetArchPartSize("bench", nullptr);
        char name[128];
        uint64_t size = 0;
        int isFolder = 0;
        for (int pos = TPack_GetFirstArchFile(nullptr, name, &size, &isFolder); pos >= 0;
             pos = TPack_GetNextArchFile(pos, nullptr, name, &size, &isFolder))
            if (!isFolder) names.push_back(name);
    }
    std::vector<char> buf(kTotalBytes);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& n : names)
            if (!TPack_GetArchFileMem(n.c_str(), buf.data(), buf.size())) return state.SkipWithError("read failed");
    }
    PerEntry(state, t0);
}
void BM_ReadEntriesToMemoryInArchiveOrder(benchmark::State& state) { ReadToMemory(state, true); }
void BM_ReadEntriesToMemoryInOtherOrder(benchmark::State& state) { ReadToMemory(state, false); }
BENCHMARK(BM_ReadEntriesToMemoryInArchiveOrder)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadEntriesToMemoryInOtherOrder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One entry's keys: AES key, HMAC key and password check.
void BM_DeriveEntryKeys_OpenSsl(benchmark::State& state)
{
    const std::string table = Table();
    uint8_t salt[16] = {}, keys[66];
    for (auto _ : state) {
        ++salt[0];
        PKCS5_PBKDF2_HMAC_SHA1(table.data(), static_cast<int>(table.size()), salt, sizeof salt, 1000, sizeof keys, keys);
        benchmark::DoNotOptimize(keys);
    }
}
BENCHMARK(BM_DeriveEntryKeys_OpenSsl)->Unit(benchmark::kMicrosecond);

void BM_DeriveEntryKeys_Ours(benchmark::State& state)
{
    const CPbkdf2Sha1 kdf(Table());
    uint8_t salt[16] = {}, keys[66];
    for (auto _ : state) {
        ++salt[0];
        kdf.Derive(salt, sizeof salt, 1000, keys, sizeof keys);
        benchmark::DoNotOptimize(keys);
    }
}
BENCHMARK(BM_DeriveEntryKeys_Ours)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
