// XMODEM-1K over a pseudo-terminal: the serial library's sender against `sx -k`, both sending a
// 512 KB image to lrzsz's `rx` through the same kind of pair, timed from the first byte rx gets to
// the EOT (rx then waits about a second before its last answer, whoever sends). The goal: ours
// moves at least 0.9 of sx's bytes per second. Run in a release build:
//   bench_xmodem_pty --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "PtyPair.h"
#include "RunProgram.h"
#include "TestEnv.h"
#include "links/pcomm/Pcomm.h"
#include "links/pcomm/SerialPortList.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kImageBytes = 512 * 1024;

std::string MakeImage(size_t size, const std::string& path)
{
    std::mt19937 rng(5);
    std::string s(size, '\0');
    for (auto& c : s) c = char(rng() & 0xFF);
    s.back() = 0;
    testenv::WriteFile(path, s);
    return path;
}

testenv::ScratchDir& Images()
{
    static testenv::ScratchDir dir;
    return dir;
}
const std::string& BigPath()
{
    static const std::string path = MakeImage(kImageBytes, Images() / "big.bin");
    return path;
}


// Runs one transfer of the image with sender(slavePath, image) and answers its seconds, or -1.
template <typename Sender> double OneTransfer(Sender sender, const std::string& image, size_t size)
{
    testenv::ScratchDir out;
    testenv::PtyPair pty;
    if (!pty.Ok() || !pty.StartPeer({"rx", "-q", "-c", "-b", "-y", "got.bin"}, out.Path())) return -1;
    if (!sender(pty.SlavePath(), image)) return -1;
    if (pty.WaitPeer() != 0) return -1;
    if (testenv::ReadFile(out / "got.bin").size() < size) return -1;
    return double(pty.LastToPeerNs() - pty.FirstToPeerNs()) / 1e9;
}

bool OurSender(const std::string& slave, const std::string& image)
{
    const int port = CSerialPortList::Resolve(slave);
    if (pcomm::Open(port) != 0) return false;
    pcomm::SetBaud(port, 115200);
    pcomm::SetTimeout(port, 10000);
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

template <bool (*Sender)(const std::string&, const std::string&)> void BM_Transfer(benchmark::State& state)
{
    if (testrun::FindInPath("sx").empty() || testrun::FindInPath("rx").empty()) {
        state.SkipWithError("lrzsz is not installed");
        return;
    }
    testenv::ConfigScope config;
    for (auto _ : state) {
        const double seconds = OneTransfer(Sender, BigPath(), kImageBytes);
        if (seconds <= 0) {
            state.SkipWithError("the transfer failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}

BENCHMARK(BM_Transfer<OurSender>)->Name("xmodem1k_pty/ours")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Transfer<SxSender>)->Name("xmodem1k_pty/sx_k")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
