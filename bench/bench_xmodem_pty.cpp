// XMODEM-1K over a pseudo-terminal: the serial library's sender against `sx -k`, each sending a
// BIOS-sized image to lrzsz's `rx` through the same kind of pair. Timed is the whole transfer as
// a technician waits for it: from rx's start (it asks for the file at once, before the sender has
// opened the line) until both ends are done and the image is on disk, checked byte for byte.
// Pairs run interleaved (ours, sx, ours, sx) so that a busy machine weighs on both alike; the
// ratio is ours/sx in time (below 1 is faster). Goal: at most 1.1. rx waits about a second after
// the EOT whoever sends, so the span of the blocks alone (the first byte rx gets to the EOT) is
// printed beside it. Run in a release build:
//   bench_xmodem_pty [IMAGE_BYTES]       (or BENCH_XMODEM_BYTES, 512 KiB; BENCH_PAIRS, 5)
#include "PtyPair.h"
#include "RunProgram.h"
#include "TestEnv.h"
#include "links/pcomm/Pcomm.h"
#include "links/pcomm/SerialPortList.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGoalRatio = 1.1;
constexpr long kDefaultImageBytes = 512 * 1024;
constexpr int kDefaultPairs = 5;
// The port's time-out as the reset tool gives it after a transfer.
constexpr int kPortTimeoutMs = 10000;

long EnvLong(const char* name, long fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}

std::string MakeImage(size_t size, const std::string& path)
{
    std::mt19937 rng(5);
    std::string s(size, '\0');
    for (auto& c : s) c = char(rng() & 0xFF);
    s.back() = 0;  // never the padding byte, so the received file can be checked exactly
    testenv::WriteFile(path, s);
    return s;
}

bool OurSender(const std::string& slave, const std::string& image)
{
    const int port = CSerialPortList::Resolve(slave);
    if (pcomm::Open(port) != 0) return false;
    pcomm::SetBaud(port, 115200);
    pcomm::SetTimeout(port, kPortTimeoutMs);
    pcomm::SetReadMode(port, -1, 0);
    const int rc = pcomm::TransmitFile(port, image.c_str(), nullptr, nullptr, pcomm::kXmodem1KCrc);
    pcomm::Close(port);
    return rc > 0;
}

bool SxSender(const std::string& slave, const std::string& image)
{
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("sx", "sx", "-q", "-k", "-b", image.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits until `count` bytes wait on the slave's input; false after seconds.
bool WaitQueued(const std::string& slave, int count)
{
    const int look = ::open(slave.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (look < 0) return false;
    int waiting = 0;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (::ioctl(look, FIONREAD, &waiting) == 0 && waiting < count && Clock::now() < until) ::usleep(100);
    ::close(look);
    return waiting >= count;
}

struct STimes
{
    double whole = -1;   // rx's start to the end of both
    double blocks = -1;  // first byte rx got to the last (the EOT)
};

// One transfer; whole stays -1 when it failed or the image arrived different.
STimes OneTransfer(bool (*sender)(const std::string&, const std::string&), const std::string& path,
                   const std::string& image)
{
    STimes t;
    testenv::ScratchDir out;
    testenv::PtyPair pty;
    if (!pty.Ok()) return t;
    const auto t0 = Clock::now();
    if (!pty.StartPeer({"rx", "-q", "-c", "-b", "-y", "got.bin"}, out.Path())) return t;
    if (!WaitQueued(pty.SlavePath(), 1)) return t;
    const bool sent = sender(pty.SlavePath(), path);
    const int peer = pty.WaitPeer();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!sent || peer != 0) return t;
    std::string got = testenv::ReadFile(out / "got.bin");
    while (got.size() > image.size() && got.back() == 0x1A) got.pop_back();
    if (got != image) return t;
    t.whole = seconds;
    t.blocks = double(pty.LastToPeerNs() - pty.FirstToPeerNs()) / 1e9;
    return t;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (testrun::FindInPath("sx").empty() || testrun::FindInPath("rx").empty()) {
        std::fprintf(stderr, "bench_xmodem_pty: lrzsz is not installed\n");
        return 1;
    }
    const long bytes = argc > 1 ? std::atol(argv[1]) : EnvLong("BENCH_XMODEM_BYTES", kDefaultImageBytes);
    const int pairs = int(std::max(1L, EnvLong("BENCH_PAIRS", kDefaultPairs)));
    if (bytes <= 0) {
        std::fprintf(stderr, "bench_xmodem_pty: the image needs at least one byte\n");
        return 2;
    }
    testenv::ConfigScope config;
    testenv::ScratchDir images;
    const std::string path = images / "bios.bin";
    const std::string image = MakeImage(size_t(bytes), path);

    std::vector<double> ours, peer, ratio, blockRatio;
    std::printf("XMODEM-1K of %ld bytes to rx: pair  whole: ours (s)  sx -k (s)  ratio   blocks: ours (ms)  sx -k (ms)  ratio\n",
                bytes);
    for (int i = 0; i < pairs; ++i) {
        const STimes o = OneTransfer(&OurSender, path, image);
        const STimes p = OneTransfer(&SxSender, path, image);
        if (o.whole < 0 || p.whole < 0) {
            std::fprintf(stderr, "pair %d failed (ours %s, sx %s)\n", i + 1, o.whole < 0 ? "failed" : "ran",
                         p.whole < 0 ? "failed" : "ran");
            return 1;
        }
        ours.push_back(o.whole);
        peer.push_back(p.whole);
        ratio.push_back(o.whole / p.whole);
        blockRatio.push_back(o.blocks / p.blocks);
        std::printf("  %d  %8.3f  %8.3f  %.3f   %8.1f  %8.1f  %.3f\n", i + 1, o.whole, p.whole, o.whole / p.whole,
                    o.blocks * 1e3, p.blocks * 1e3, o.blocks / p.blocks);
        std::fflush(stdout);
    }
    std::printf("median: whole transfer ours %.3f s, sx -k %.3f s, ratio %.3f (goal: at most %.1f); blocks alone ratio %.3f\n",
                Median(ours), Median(peer), Median(ratio), kGoalRatio, Median(blockRatio));
    return 0;
}
