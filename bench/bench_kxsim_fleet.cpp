// kxsim fleets: how long N adapters take until "kxsim ready", and how long one hello broadcast
// takes until every adapter's reply is in. Goal: 250 adapters ready in under 5 s, and 250
// replies to one hello. Plain sockets and processes only; loopback only.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Ports and an address block of this benchmark's own, so that other benchmarks and test fixtures
// running at the same time (127.64.0.0 to 127.123.0.0, 127.201.0.0) never hold them.
const uint16_t kLocatorPort = 28001;
const char* kFirstIp = "127.202.0.10";

using Clock = std::chrono::steady_clock;

class Fleet {
public:
    explicit Fleet(int count)
    {
        std::string templ = (std::filesystem::temp_directory_path() / "kxsim-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            return;
        m_state = templ;
        std::vector<std::string> args = {std::string(DRAVIST_BIN_DIR) + "/kxsim", "--kx16", std::to_string(count),
                                         "--first-ip", kFirstIp, "--state", m_state, "--telnet-port", "28023",
                                         "--ftp-port", "28021", "--chip-port", "28050", "--locator-port", std::to_string(kLocatorPort),
                                         "--seed", "1"};
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        m_out = out[0];
    }
    ~Fleet()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int st;
            ::waitpid(m_pid, &st, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
        std::error_code ec;
        if (!m_state.empty())
            std::filesystem::remove_all(m_state, ec);
    }
    // Reads the output until "kxsim ready"; false when it ended or took more than 60 s.
    bool WaitReady()
    {
        std::string text;
        auto end = Clock::now() + std::chrono::seconds(60);
        while (text.find("kxsim ready\n") == std::string::npos) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            pollfd p{m_out, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                return false;
            char buf[65536];
            ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0)
                return false;
            text.append(buf, size_t(n));
        }
        return true;
    }

private:
    std::string m_state;
    pid_t m_pid = -1;
    int m_out = -1;
};

void BM_FleetStart(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        auto t0 = Clock::now();
        Fleet fleet(count);
        if (!fleet.WaitReady()) {
            state.SkipWithError("kxsim did not get ready");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.counters["adapters"] = count;
}
BENCHMARK(BM_FleetStart)->Arg(250)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One hello to 127.255.255.255, until every reply is in. rcvbuf 0 keeps the system's default
// receive buffer, as a finder that does not enlarge it has.
void BM_HelloReplies(benchmark::State& state)
{
    const int count = int(state.range(0));
    const int rcvbuf = int(state.range(1));
    Fleet fleet(count);
    if (!fleet.WaitReady()) {
        state.SkipWithError("kxsim did not get ready");
        return;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (rcvbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kLocatorPort);
    inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
    int64_t lost = 0;
    for (auto _ : state) {
        ::sendto(fd, "0 1 A", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        int got = 0;
        auto end = Clock::now() + std::chrono::seconds(5);
        while (got < count) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                break;
            char buf[512];
            while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0)
                ++got;
        }
        lost += count - got;
        if (got < count && rcvbuf > 0) {
            state.SkipWithError("replies missing");
            break;
        }
    }
    ::close(fd);
    state.counters["adapters"] = count;
    state.counters["lost_per_hello"] = benchmark::Counter(double(lost), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HelloReplies)->Args({250, 4 << 20})->Args({1000, 8 << 20})->Args({250, 0})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
