// An Intel-hex image read and written again, against srec_cat doing the same copy in the same run,
// whole process against whole process: ours is this program started again to do the one copy
// (its start, the reading, the writing and its end), as srec_cat is. Pairs run ours first.
// Size of the hex text: first argument or BENCH_HEX_BYTES (1 MiB); pairs: BENCH_PAIRS (5).
#include "BenchRatio.h"
#include "upgrade/BiosData.h"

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

// POSIX leaves it to the program to declare environ. It stands outside the namespace because it
// names the C library's variable.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Our time as a share of srec_cat's; printed for comparison, not enforced.
constexpr double kGoalRatio = 0.2;

// An unset or empty variable gives the fallback, while text that isn't a number gives 0.
long EnvLong(const char* name, long fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}

// One Intel-hex line. The address has to stay below 0x10000, and the 64-byte buffer has room for
// 25 data bytes; with the 16 used here a line takes 44 characters and the terminating zero.
std::string Record(int type, unsigned address, const uint8_t* d, int n)
{
    char line[64];
    unsigned sum = unsigned(n) + (address >> 8) + (address & 0xFF) + unsigned(type);
    int p = std::snprintf(line, sizeof line, ":%02X%04X%02X", n, address & 0xFFFF, type);
    for (int i = 0; i < n; ++i) {
        p += std::snprintf(line + p, sizeof line - size_t(p), "%02X", d[i]);
        sum += d[i];
    }
    // The checksum brings the sum of all bytes to 0 modulo 256: type 2 with data 10 00 sums to
    // 0x14, which gives EC. The outer mask turns 0x100 into 00 when the sum's low byte is already
    // 0.
    std::snprintf(line + p, sizeof line - size_t(p), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line;
}

// Segments of 64 KiB of random bytes in records of 16, until the text reaches `bytes`.
void MakeImage(const std::string& path, long bytes)
{
    std::mt19937 rng(7);
    std::string text;
    uint8_t d[16];
    for (unsigned seg = 0; long(text.size()) < bytes; ++seg) {
        // Segment 0x1000 * (seg + 1): 64 KiB apart, so no two segments overlap.
        uint8_t s[2] = {uint8_t(0x10 * (seg + 1)), 0x00};
        // A type 2 record sets the base to its value times 16, so 0x1000 puts the following data
        // at 0x10000. A full segment is 4096 records, about 180 KB of text, so 1 MiB takes six.
        text += Record(2, 0, s, 2);
        for (unsigned a = 0; a < 0x10000 && long(text.size()) < bytes; a += 16) {
            for (auto& b : d) b = uint8_t(rng());
            text += Record(0, a, d, 16);
        }
    }
    text += ":00000001FF\n";
    std::ofstream(path, std::ios::binary) << text;
}

// argv run as a child process to its end: its milliseconds, or -1 when it failed.
double Spawn(const char* file, std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, file, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double RunSrecCat(const std::string& in, const std::string& out)
{
    return Spawn("srec_cat", {"srec_cat", in, "-intel", "-o", out, "-intel"});
}

// The copy itself, in the child: 0 when done.
constexpr const char* kCopyMode = "--copy";
int CopyHere(const char* in, const char* out)
{
    CBiosData bios;
    return bios.LoadHex(in) && bios.SaveHex(out) ? 0 : 1;
}

double RunOurs(const std::string& self, const std::string& in, const std::string& out)
{
    return Spawn(self.c_str(), {self, kCopyMode, in, out});
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == kCopyMode) return CopyHere(argv[2], argv[3]);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    long bytes = argc > 1 ? std::atol(argv[1]) : EnvLong("BENCH_HEX_BYTES", 1L << 20);
    int pairs = int(std::max(5L, EnvLong("BENCH_PAIRS", 5)));
    char tmpl[] = "/tmp/bench-hex-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl, in = dir + "/in.hex";
    MakeImage(in, bytes);
    benchratio::tagPairs runs;
    std::printf("hex copy of %ld bytes: pair  ours (ms)  srec_cat (ms)  ratio\n", bytes);
    int rc = 0;
    for (int i = 0; i < pairs; ++i) {
        if (!runs.Run([&] { return RunOurs(self, in, dir + "/ours.hex"); },
                      [&] { return RunSrecCat(in, dir + "/peer.hex"); })) {
            std::fprintf(stderr, "pair %d failed\n", i + 1);
            rc = 1;
            break;
        }
        std::printf("  %d  %8.2f  %8.2f  %.3f\n", i + 1, runs.ours.back(), runs.peer.back(),
                    runs.ours.back() / runs.peer.back());
    }
    if (rc == 0) runs.Print("hex copy of " + std::to_string(bytes) + " bytes", "srec_cat", "ms", kGoalRatio);
    std::filesystem::remove_all(dir);
    return rc;
}
