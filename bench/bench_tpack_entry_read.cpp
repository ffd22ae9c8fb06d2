// One stored file of an inner archive (20 MB, BENCH_ENTRY_MB to change) read whole and checked, as
// a part upload checks and then streams each of its files: the two readings (the loaded archive and
// the second reading beside it) side by side. Bytes per second is the figure; one pass of AES-CTR
// plus HMAC-SHA1 should come near the slower of the two in `openssl speed`.
#include "archive/ArchiveKey.h"
#include "archive/tpack/TPack.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const size_t kBytes = size_t(std::getenv("BENCH_ENTRY_MB") && std::atoi(std::getenv("BENCH_ENTRY_MB")) > 0
                                 ? std::atoi(std::getenv("BENCH_ENTRY_MB"))
                                 : 20)
                      << 20;

struct Archive
{
    fs::path root;
    bool ok = false;

    Archive()
    {
        char pattern[] = "/tmp/bench-tpack-read-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        root = pattern;
        fs::create_directories(root / "pack" / "part");
        std::mt19937_64 rng(7);
        std::string data(kBytes, '\0');
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(&data[i], &v, 8);
        }
        std::ofstream(root / "pack" / "part" / "big.bin", std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
        char key[kArchiveKeyBuffer] = {};
        const std::string arc = (root / "inner.bin").string();
        ok = GetArchiveKeyTable(key) && TPack_CreateArchive((root / "pack").c_str(), arc.c_str(), key) &&
             TPack_LoadArchive(arc.c_str(), key);
    }
    ~Archive()
    {
        TPack_UnloadArchive();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void Pass(benchmark::State& state, int (*read)(const char*, const std::function<bool(const char*, size_t)>&))
{
    Archive a;
    if (!a.ok) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    for (auto _ : state) {
        size_t got = 0;
        if (!read("part\\big.bin", [&](const char*, size_t n) {
                got += n;
                return true;
            }) || got != kBytes) {
            state.SkipWithError("the file did not read back");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

// The loaded archive, every byte deciphered and handed on.
void BM_CheckReading(benchmark::State& state) { Pass(state, TPack_StreamArchiveFile); }
BENCHMARK(BM_CheckReading)->Iterations(20)->Unit(benchmark::kMillisecond);

// The check alone, nothing handed on: what a part upload does before a large file's put.
void BM_CheckOnly(benchmark::State& state)
{
    Archive a;
    if (!a.ok) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    for (auto _ : state)
        if (!TPack_CheckArchiveFile("part\\big.bin")) {
            state.SkipWithError("the file did not check");
            return;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_CheckOnly)->Iterations(20)->Unit(benchmark::kMillisecond);

// The second reading, as the put streams the file.
void BM_AsideReading(benchmark::State& state) { Pass(state, TPack_StreamArchiveFileAside); }
BENCHMARK(BM_AsideReading)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
