// The KX12 file upgrade to one simulated KX12 on loopback: one 1 MB file put by PutFile and a part
// of 200 small files copied by UploadPart, against a bare blocking request/answer loop that sends
// the same datagrams (the query, then every block) to the same adapter in the same run, in pairs.
// Prints our time over the bare loop's (goal: at most 1.2 for the part of small files, whose every
// entry costs its own key derivation, and 1.1 for the one large file). For the part it also prints
// the time its entries' key derivations take on one thread: with no processor free beside the
// sender and the adapter (one pinned core, or cores taken by other work) that time adds to the
// bare loop's, and bare + derivation is then the least the part can take.
#include "KxSimProcess.h"
#include "UploadBench.h"

#include "archive/tpack/AesEntryDecoder.h"
#include "archive/tpack/Pbkdf2Sha1.h"
#include "upgrade/UpgKx12files.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each benchmark builds one Env, which writes the test files, packs and loads the part and starts
// the simulator, and CompareWithBare then drives it. A run on either side empties its own target
// folder on the simulated C drive before its clock starts, and answers milliseconds, or -1 on
// failure. The two sides take turns, and the block count, worked out from the file sizes alone,
// turns their times into rates.
constexpr int kSmallFiles = 200;
constexpr size_t kBigFile = 1u << 20;
constexpr uint16_t kFilePort = 30000;

using uploadbench::NowMs;

// Low byte first, whatever the host's byte order: 1000 (0x03E8) is stored as E8 03. Bits above the
// lowest 16 are dropped.
void Put16(unsigned char* at, unsigned v)
{
    at[0] = static_cast<unsigned char>(v & 0xFF);
    at[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void Put32(unsigned char* at, uint32_t v)
{
    Put16(at, v & 0xFFFF);
    Put16(at + 2, v >> 16);
}

// Rounds up to blocks of 1000 bytes: the big file's 1048576 bytes make 1049 blocks. A size of 0
// gives 0.
int Blocks(size_t size) { return static_cast<int>((size + 999) / 1000); }

struct Env
{
    uploadbench::CScratch scratch{"bench-kx12"};
    // These two references point into scratch, so scratch has to stay declared before them.
    const fs::path& root = scratch.root;
    CCtrlInfoLog& log = scratch.log;
    testenv::KxSimProcess sim;
    std::string address, driveC;
    std::vector<std::pair<std::string, size_t>> small;  // relative to the part, and size
    bool ok = false;

    Env()
    {
        // The order matters: the simulator starts only once the files are packed and loaded. Any
        // failure leaves ok false, which the benchmark checks before it runs anything.
        if (!scratch.Valid() || !MakeFiles() || !sim.Start({"--kx12", "1"})) return;
        address = sim.Devices().at(0).address;
        driveC = sim.Devices().at(0).Drive('c');
        ok = true;
    }

    // 200 files of 0.5 to 3.5 KB in a part, and the big file beside them.
    bool MakeFiles()
    {
        std::mt19937 rng(12);
        for (int i = 0; i < kSmallFiles; ++i) {
            // 500 to 3499 bytes, so a small file takes one to four blocks.
            const size_t n = 500 + rng() % 3000;
            const std::string rel = "f" + std::to_string(i) + ".bin";
            uploadbench::CScratch::WriteRandom(scratch.PartFolder() / rel, n, rng);
            small.emplace_back(rel, n);
        }
        uploadbench::CScratch::WriteRandom(root / "big.bin", kBigFile, rng);
        return scratch.PackAndLoad();
    }

    void Clear(const std::string& folder)
    {
        std::error_code ec;
        // With the error code remove_all does not throw, and a folder that is not there yet, as on
        // the first run, is no error.
        fs::remove_all(fs::path(driveC) / folder, ec);
    }

    // --- ours ------------------------------------------------------------------------------------

    double OursBig()
    {
        Clear("ours");
        CUpgKx12files up;
        up.SetAddress(address.c_str());
        up.SetUdpPort(kFilePort);
        const double t0 = NowMs();
        // Opening and closing the link count in our time, while the bare loop makes its socket
        // before its clock starts.
        int rc = up.OpenUdp();
        if (rc == 0) rc = up.PutFile((root / "big.bin").c_str(), "C:\\ours\\big.bin", static_cast<int>(kBigFile));
        up.CloseUdp();
        const double t = NowMs() - t0;
        // Drained after the time is taken, so the log's work does not count.
        log.DrainAll();
        return rc == 0 ? t : -1;
    }

    double OursPart()
    {
        Clear("ours");
        CUpgKx12files up;
        up.SetAddress(address.c_str());
        up.SetUdpPort(kFilePort);
        return uploadbench::TimePart(log, up, [&up] { return up.OpenUdp(); }, [&up] { up.CloseUdp(); }, "C:\\ours\\",
                                     kSmallFiles);
    }

    // --- the bare loop: one blocking socket, the same datagrams -----------------------------------

    // One request, then its answer: false when it does not come within a second.
    static bool Ask(int fd, const unsigned char* req, size_t n, unsigned char* answer, size_t cap)
    {
        // Nothing is sent again: one lost datagram or late answer fails the whole run.
        if (::send(fd, req, n, 0) != static_cast<ssize_t>(n)) return false;
        return ::recv(fd, answer, cap, 0) > 0;
    }

    // Strictly one datagram in flight: the query, then each block only after the answer to the one
    // before.
    static bool BareFile(int fd, const std::string& remote, const std::string& data)
    {
        // The zero fill also ends both strings. The name has the 100 bytes from 16 to 115, the
        // full path the 110 from 120 on, so callers must keep to shorter paths.
        unsigned char q[230] = {}, a[230];
        Put16(q, 12);
        Put16(q + 2, 1);
        Put16(q + 6, 1);
        Put32(q + 8, 230);
        // "C:\bare\f7.bin" gives "f7.bin"; without a backslash rfind's npos plus 1 wraps to 0 and
        // the whole string is taken.
        const std::string name = remote.substr(remote.rfind('\\') + 1);
        std::memcpy(q + 16, name.data(), name.size());
        Put32(q + 116, static_cast<uint32_t>(data.size()));
        std::memcpy(q + 120, remote.data(), remote.size());
        if (!Ask(fd, q, sizeof q, a, sizeof a)) return false;
        const int blocks = Blocks(data.size());
        unsigned char b[1016], ba[32];
        for (int i = 0; i < blocks; ++i) {
            // The last block carries the rest: for the big file 1048576 - 1048000 = 576 bytes,
            // sent as a 592 byte datagram.
            const size_t n = std::min<size_t>(1000, data.size() - size_t(i) * 1000);
            std::memset(b, 0, 16);
            Put16(b, 13);
            Put16(b + 2, 1);
            Put16(b + 4, static_cast<unsigned>(i));
            Put16(b + 6, static_cast<unsigned>(blocks));
            Put32(b + 8, static_cast<uint32_t>(16 + n));
            std::memcpy(b + 16, data.data() + size_t(i) * 1000, n);
            if (!Ask(fd, b, 16 + n, ba, sizeof ba) || ba[0] != 0 || ba[1] != 0) return false;
        }
        return true;
    }

    // Each pair is a remote path and the file's contents, already in memory, so reading the disk
    // stays outside the bare time.
    double Bare(const std::vector<std::pair<std::string, std::string>>& files)
    {
        Clear("bare");
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kFilePort);
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // On a UDP socket connect sends nothing; it fixes the peer, so send needs no address and
        // recv takes only that peer's datagrams.
        bool good = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        const double t0 = NowMs();
        for (size_t i = 0; good && i < files.size(); ++i) good = BareFile(fd, files[i].first, files[i].second);
        const double t = NowMs() - t0;
        ::close(fd);
        return good ? t : -1;
    }

    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    double BareBig() { return Bare({{"C:\\bare\\big.bin", Read(root / "big.bin")}}); }

    double BarePart()
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& [rel, n] : small) files.push_back({"C:\\bare\\" + rel, Read(root / "pack" / "bench" / rel)});
        return Bare(files);
    }

    // The key derivations of the part's entries, one after the other on this thread: best of three,
    // in milliseconds. Each entry has its own salt; the time does not depend on the password.
    double PartDerivation() const
    {
        const CPbkdf2Sha1 kdf("bench");
        std::mt19937 rng(5);
        uint8_t salt[CAesEntryDecoder::kSaltSize], keys[CAesEntryDecoder::kKeysSize];
        double best = -1;
        for (int round = 0; round < 3; ++round) {
            const double t0 = NowMs();
            for (size_t i = 0; i < small.size(); ++i) {
                for (auto& b : salt) b = static_cast<uint8_t>(rng());
                if (!CAesEntryDecoder::DeriveKeys(kdf, salt, keys)) return -1;
            }
            const double t = NowMs() - t0;
            if (best < 0 || t < best) best = t;
        }
        return best;
    }

    int BigBlocks() const { return Blocks(kBigFile); }
    int PartBlocks() const
    {
        int b = 0;
        // Rounded up per file, as no block spans two files: two files of 500 bytes are two blocks.
        for (const auto& f : small) b += Blocks(f.second);
        return b;
    }
};

constexpr double kGoalPart = 1.2, kGoalBig = 1.1;

// Runs ours and the bare loop in pairs; prints the ratio, the counters are medians of the runs.
// derivation: the time of the keys' derivation on one thread (null: none), printed with its floor.
void CompareWithBare(benchmark::State& state, const char* what, double goal, double (Env::*ours)(),
                     double (Env::*bare)(), int (Env::*blocks)() const, double (Env::*derivation)() const = nullptr)
{
    Env env;
    if (!env.ok) {
        state.SkipWithError("kxsim or the files could not be set up");
        return;
    }
    benchratio::tagPairs pairs;
    if (!uploadbench::Alternate(state, what, "bare", goal, [&] { return (env.*ours)(); },
                                [&] { return (env.*bare)(); }, pairs))
        return;
    const double n = (env.*blocks)();
    const double o = uploadbench::Median(pairs.ours), b = uploadbench::Median(pairs.peer);
    state.counters["ours_blocks_per_s"] = o > 0 ? n * 1000 / o : 0;
    state.counters["bare_blocks_per_s"] = b > 0 ? n * 1000 / b : 0;
    if (!derivation) return;
    const double d = (env.*derivation)();
    if (d < 0 || b <= 0) return;
    std::printf("floor %s without a spare processor: key derivation %.1f ms on one thread, bare + derivation "
                "%.1f ms, ours/(bare + derivation) %.2f\n",
                what, d, b + d, o / (b + d));
    std::fflush(stdout);
    state.counters["derivation_ms"] = d;
}

void BM_OneMegabyteFileVsBareLoop(benchmark::State& state)
{
    CompareWithBare(state, "KX12 1 MB file", kGoalBig, &Env::OursBig, &Env::BareBig, &Env::BigBlocks);
}
BENCHMARK(BM_OneMegabyteFileVsBareLoop)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PartOf200FilesVsBareLoop(benchmark::State& state)
{
    CompareWithBare(state, "KX12 part of 200 small files", kGoalPart, &Env::OursPart, &Env::BarePart, &Env::PartBlocks,
                    &Env::PartDerivation);
}
BENCHMARK(BM_PartOf200FilesVsBareLoop)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
