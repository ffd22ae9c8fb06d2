// An Intel-hex image read and written again, against srec_cat doing the same copy in the same run.
// Size of the hex text: first argument or BENCH_HEX_BYTES (1 MiB); pairs: BENCH_PAIRS (5).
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

// Includes starting the process and waiting for it, whereas RunOurs works inside this one. Any
// failure gives -1.
double RunSrecCat(const std::string& in, const std::string& out)
{
    std::vector<std::string> args = {"srec_cat", in, "-intel", "-o", out, "-intel"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "srec_cat", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double RunOurs(const std::string& in, const std::string& out)
{
    auto t0 = Clock::now();
    CBiosData bios;
    if (!bios.LoadHex(in.c_str()) || !bios.SaveHex(out.c_str())) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// v must not be empty. For an even count this is the upper of the two middle values.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    long bytes = argc > 1 ? std::atol(argv[1]) : EnvLong("BENCH_HEX_BYTES", 1L << 20);
    // Fewer than five pairs are raised to five, so Median gets values to work on.
    int pairs = int(std::max(5L, EnvLong("BENCH_PAIRS", 5)));
    char tmpl[] = "/tmp/bench-hex-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl, in = dir + "/in.hex";
    MakeImage(in, bytes);
    std::vector<double> peer, ours, ratio;
    std::printf("hex copy of %ld bytes: pair  srec_cat (ms)  ours (ms)  ratio\n", bytes);
    int rc = 0;
    for (int i = 0; i < pairs; ++i) {
        double p = RunSrecCat(in, dir + "/peer.hex");
        double o = RunOurs(in, dir + "/ours.hex");
        if (p < 0 || o < 0) {
            std::fprintf(stderr, "pair %d failed (srec_cat %s)\n", i + 1, p < 0 ? "failed" : "ran");
            rc = 1;
            // Leaves the loop but not main, so the scratch folder is still removed while the
            // medians are skipped.
            break;
        }
        peer.push_back(p);
        ours.push_back(o);
        // The printed ratio is the median of these per-pair ratios, which may differ from the
        // quotient of the two medians.
        ratio.push_back(o / p);
        std::printf("  %d  %8.2f  %8.2f  %.3f\n", i + 1, p, o, o / p);
    }
    if (rc == 0)
        std::printf("median: srec_cat %.2f ms, ours %.2f ms, ratio %.3f (goal: at most %.2f)\n", Median(peer),
                    Median(ours), Median(ratio), kGoalRatio);
    std::filesystem::remove_all(dir);
    return rc;
}
