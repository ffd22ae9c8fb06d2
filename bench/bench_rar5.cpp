// RAR 5 writer and reader: throughput, and the peak memory of one archive run as members grow
// (it stays flat: data passes through fixed buffers).
#include "archive/rar5/Rar5Reader.h"
#include "archive/rar5/Rar5Writer.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Times writing and extracting one encrypted archive whose single member is 1, 16 or 64 MiB. Both
// benchmarks build a Scratch folder with the member, then in each round reset the process's peak
// memory, read it, run one operation and read it again. The largest growth over the rounds is
// reported next to the throughput.
constexpr const char* kKey = "aXqSRcSPsoTdeEz";

// Peak resident memory since the last ResetPeak, in KiB.
long PeakKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // "VmHWM:" is six characters long, so atol starts at the padding, skips it and stops at
        // the unit.
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

void ResetPeak()
{
    // On Linux, writing 5 here lowers VmHWM to the present resident size. The temporary stream is
    // flushed and closed at the end of the statement, so the reset is done before the caller reads
    // the peak.
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Scratch
{
    std::string dir;
    explicit Scratch(size_t size)
    {
        char buf[] = "/tmp/bench-rar5-XXXXXX";
        if (mkdtemp(buf)) dir = buf;
        std::ofstream out(dir + "/member.bin", std::ios::binary);
        std::string chunk(1 << 20, '\0');
        // 131 is odd, so the pattern runs through all 256 byte values before it repeats: 7, 138,
        // 13 and so on.
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
        for (size_t done = 0; done < size; done += chunk.size()) {
            out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
        }
    }
    ~Scratch()
    {
        // The error_code overload reports a failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_WriteEncrypted(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    Scratch s(size);
    long peakGrowth = 0;
    for (auto _ : state) {
        // Each round starts without the archive of the round before. In the first round there is
        // nothing to remove, which is no error.
        fs::remove(s.dir + "/a.kxa");
        ResetPeak();
        const long before = PeakKb();
        CRar5Writer w;
        if (w.AddFiles(s.dir + "/a.kxa", {s.dir + "/member.bin"}, kKey) != kRar5Ok) state.SkipWithError(w.GetLastError());
        peakGrowth = std::max(peakGrowth, PeakKb() - before);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["peak_growth_KiB"] = static_cast<double>(peakGrowth);
}

void BM_ExtractEncrypted(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    Scratch s(size);
    CRar5Writer w;
    // Written once, outside the loop, so the timing covers opening and extracting alone.
    if (w.AddFiles(s.dir + "/a.kxa", {s.dir + "/member.bin"}, kKey) != kRar5Ok) state.SkipWithError(w.GetLastError());
    fs::create_directories(s.dir + "/out");
    long peakGrowth = 0;
    for (auto _ : state) {
        ResetPeak();
        const long before = PeakKb();
        CRar5Reader r;
        if (r.Open(s.dir + "/a.kxa") != kRar5Ok || r.ExtractAll(s.dir + "/out", kKey) != kRar5Ok) {
            state.SkipWithError(r.GetLastError());
        }
        peakGrowth = std::max(peakGrowth, PeakKb() - before);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["peak_growth_KiB"] = static_cast<double>(peakGrowth);
}

} // namespace

// The argument is the member size in MiB: 16 becomes 16 << 20, or 16777216 bytes.
BENCHMARK(BM_WriteEncrypted)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractEncrypted)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
