// dravist-cli pack and unpack against 7-Zip on the same folder in the same run, pair by pair (ours
// first): incompressible files against "7zz a -tzip -mem=AES256 -mx=0", compressible text against
// "7zz a -tzip -mem=AES256 -mx=1" on all its threads, unpack against "7zz x" of 7-Zip's archive of
// the same content. Prints the ratio line of each (our time over 7-Zip's, BenchRatio.h) and the
// peak memory of both. Sizes in MB: the arguments or BENCH_SIZES_MB ("10 100"; add 1000 for 1 GB);
// pairs: BENCH_PAIRS (5); BENCH_KINDS=compressible or incompressible runs only that kind.
// BENCH_DIR: the scratch folder's parent (a tmpfs such as /dev/shm takes the disk out of the
// figures); the system's temporary folder by default. BENCH_CLI: another dravist-cli to time, for
// a before/after comparison of two builds.
// Each run starts with nothing left to write back: what the run before left dirty is synced first,
// outside the timing, so that it slows neither side. Beside the ratio, the pack of incompressible
// files is set against the format's floor: its outer member is one AES-256-CBC chain, which no
// pack can encipher faster than the processor enciphers one chain of the same length.
#include "BenchRatio.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Our time over 7-Zip's, at most; and the incompressible pack's over the floor of its one chain.
constexpr double kGoalRatio = 1.25;
constexpr double kGoalFloor = 1.1;
constexpr size_t kFileBytes = 5u << 20;
const char* const kPeerPassword = "bench-peer-password";

struct Run
{
    double seconds = -1;
    long peakKb = 0;
};

// argv run in a child with its output thrown away; its time and peak memory.
Run Exec(const std::vector<std::string>& argv, const std::string& cwd)
{
    Run r;
    // Dirty pages of the run before would be written back during this one.
    ::sync();
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peakKb = ru.ru_maxrss;
    return r;
}

// An upgrade folder of `mb` MB in files of 5 MB: random bytes, or text like web pages.
void MakeFolder(const std::string& upg, int mb, bool compressible)
{
    fs::create_directories(upg + "/web");
    std::ofstream(upg + "/upgrade.ini") << "[Upgrade]\nadapter=kx16\nversion=1.00\nmodel=S\ndevices=ups1\n";
    static const char* const words[] = {"<div class=\"row\">", "adapter", "upgrade", "</div>\n", "<td>", "value",
                                        "network", "</td>", "serial", "<a href=\"index.htm\">", "status", " "};
    std::mt19937_64 rng(42);
    const size_t total = size_t(mb) << 20;
    std::string buf;
    for (size_t done = 0, i = 0; done < total; ++i) {
        const size_t n = std::min(kFileBytes, total - done);
        buf.resize(n);
        if (compressible) {
            buf.clear();
            while (buf.size() < n) {
                buf += words[rng() % 12];
                buf += std::to_string(rng() % 1000);
            }
            buf.resize(n);
        } else {
            for (size_t j = 0; j < n; j += 8) {
                const uint64_t v = rng();
                for (size_t k = 0; k < 8 && j + k < n; ++k) buf[j + k] = char(v >> (8 * k));
            }
        }
        std::ofstream(upg + "/web/file" + std::to_string(i) + ".bin", std::ios::binary) << buf;
        done += n;
    }
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds to encipher `bytes` in one AES-256-CBC chain, in-process (OpenSSL), the best of `rounds`:
// the format's floor for a pack of that many bytes.
double CbcFloor(uint64_t bytes, int rounds)
{
    constexpr size_t kPiece = 4u << 20;
    std::vector<unsigned char> buf(kPiece, 0x5a);
    const unsigned char key[32] = {1}, iv[16] = {2};
    double best = -1;
    for (int i = 0; i < rounds; ++i) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) != 1) {
            EVP_CIPHER_CTX_free(ctx);
            return -1;
        }
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        const auto t0 = std::chrono::steady_clock::now();
        int out = 0;
        for (uint64_t done = 0; done < bytes; done += kPiece) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, (bytes - done + 15) & ~uint64_t(15)));
            EVP_EncryptUpdate(ctx, buf.data(), &out, buf.data(), static_cast<int>(n));
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EVP_CIPHER_CTX_free(ctx);
        best = best < 0 ? s : std::min(best, s);
    }
    return best;
}

struct Pairs
{
    benchratio::tagPairs runs;  // seconds
    long oursPeak = 0, peerPeak = 0;
    bool Add(const Run& o, const Run& p)
    {
        if (o.seconds < 0 || p.seconds < 0) return false;
        runs.ours.push_back(o.seconds);
        runs.peer.push_back(p.seconds);
        oursPeak = std::max(oursPeak, o.peakKb);
        peerPeak = std::max(peerPeak, p.peakKb);
        return true;
    }
    // floor > 0: also our median over the floor.
    void Print(const char* what, int mb, double floor = -1) const
    {
        runs.Print(std::string(what) + " " + std::to_string(mb) + " MB", "7zz", "s", kGoalRatio);
        std::printf("%-22s %5d MB  peak MB ours %.0f, 7-Zip %.0f", "", mb, oursPeak / 1024.0, peerPeak / 1024.0);
        if (floor > 0) {
            const double o = Median(runs.ours);
            std::printf("; CBC floor %.3f s, ours / floor %.2f (goal at most %.2f: %s)", floor, o / floor, kGoalFloor,
                        o / floor <= kGoalFloor ? "met" : "NOT met");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) {
        const char* env = std::getenv("BENCH_SIZES_MB");
        std::istringstream in(env && *env ? env : "10 100");
        for (int mb; in >> mb;) sizes.push_back(mb);
    }
    const char* pairsEnv = std::getenv("BENCH_PAIRS");
    const int pairs = std::max(5, pairsEnv ? std::atoi(pairsEnv) : 5);
    const char* cliEnv = std::getenv("BENCH_CLI");
    const std::string cli = cliEnv && *cliEnv ? cliEnv : std::string(DRAVIST_BIN_DIR) + "/dravist-cli";
    const char* dirEnv = std::getenv("BENCH_DIR");
    std::string tmpl = (dirEnv && *dirEnv ? fs::path(dirEnv) : fs::temp_directory_path()) / "bench-creator-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "cannot make a scratch folder like %s\n", tmpl.c_str());
        return 1;
    }
    const std::string root = tmpl;
    std::printf("scratch folder %s, dravist-cli %s\n", root.c_str(), cli.c_str());
    // The program's settings of its own: the built-in key table.
    ::setenv("DRAVIST_CONFIG", (root + "/dravist.ini").c_str(), 1);
    int rc = 0;
    for (int mb : sizes) {
        for (bool compressible : {false, true}) {
            const char* only = std::getenv("BENCH_KINDS");
            if (only && *only && std::string(only) != (compressible ? "compressible" : "incompressible")) continue;
            const std::string src = root + "/src", upg = src + "/upg", ours = root + "/ours.kxa",
                              peer = root + "/peer.zip";
            fs::remove_all(src);
            MakeFolder(upg, mb, compressible);
            Pairs pack, unpack;
            std::vector<std::string> peerPack = {"7zz", "a", "-tzip", "-mem=AES256", "-p" + std::string(kPeerPassword)};
            if (compressible) {
                peerPack.push_back("-mx=1");  // 7-Zip's deflate on all its threads, as it runs by default
            } else {
                peerPack.push_back("-mx=0");
            }
            peerPack.push_back(peer);
            peerPack.push_back(".");
            for (int i = 0; i < pairs && rc == 0; ++i) {
                fs::remove(ours);
                fs::remove(peer);
                // The creator leaves its checksum list out of the folder when done.
                // Ours first, then 7-Zip's: each run is its own statement, so the order is fixed.
                const Run oursPack = Exec({cli, "pack", "-t:" + ours, "-l:" + src}, "");
                const Run peerPackRun = Exec(peerPack, upg);
                if (!pack.Add(oursPack, peerPackRun)) rc = 1;
                fs::remove_all(root + "/o1");
                fs::remove_all(root + "/o2");
                if (rc == 0) {
                    const Run oursUnpack = Exec({cli, "unpack", ours, root + "/o1"}, "");
                    const Run peerUnpack =
                        Exec({"7zz", "x", "-y", "-p" + std::string(kPeerPassword), "-o" + root + "/o2", peer}, "");
                    if (!unpack.Add(oursUnpack, peerUnpack)) rc = 1;
                }
            }
            if (rc != 0) {
                std::fprintf(stderr, "a run failed at %d MB\n", mb);
                break;
            }
            const char* kind = compressible ? "compressible" : "incompressible";
            // Our archive is all one enciphered member but for some headers.
            const double floor = compressible ? -1 : CbcFloor(fs::file_size(ours), 3);
            pack.Print((std::string("pack ") + kind).c_str(), mb, floor);
            std::printf("%-22s %5d MB  archive MB ours %.1f  7-Zip %.1f\n", "", mb, fs::file_size(ours) / 1048576.0,
                        fs::file_size(peer) / 1048576.0);
            unpack.Print((std::string("unpack ") + kind).c_str(), mb);
        }
        if (rc != 0) break;
    }
    fs::remove_all(root);
    return rc;
}
