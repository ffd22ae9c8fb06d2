// The KX12 file protocol against a small adapter of the test's own that answers late, twice, from
// another port, with a stray byte first, with an answer of the wrong size, or not at all. Whatever
// it does, a file is reported sent only when every one of its blocks reached the adapter: the
// result is 0 with the whole file there, or -1.
#include "LogWaiter.h"
#include "TestEnv.h"

#include "links/ConnTimeoutsStore.h"
#include "upgrade/UpgKx12files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using namespace testenv;

namespace {

using Clock = std::chrono::steady_clock;

unsigned Word(const std::string& d, size_t at)
{
    return unsigned(static_cast<unsigned char>(d[at])) | (unsigned(static_cast<unsigned char>(d[at + 1])) << 8);
}

void PutWord(std::string& d, size_t at, unsigned v)
{
    d[at] = char(v & 0xFF);
    d[at + 1] = char((v >> 8) & 0xFF);
}

int BindLoopback()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int fd)
{
    sockaddr_in a{};
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
}

// One datagram the adapter sends back.
struct Reply
{
    int delayMs = 0;
    std::string bytes;
    bool fromOtherPort = false;
};

// What the adapter does with one request: whether it takes it, and what it sends back.
struct Plan
{
    bool heard = true;
    std::vector<Reply> replies;
};

Plan Answer(const std::string& answer) { return {true, {{0, answer, false}}}; }

// A request as the adapter sees it: "query", or the block's number; `nth` copies of it came before.
struct Seen
{
    bool query = false;
    unsigned block = 0;
    int nth = 0;
};

// The KX12's file protocol on 127.0.0.1: one file, its blocks in order (a repeat of the last one
// accepted is accepted again, as the adapter does). The plan decides, per request, what goes back;
// by default the right answer at once.
class Kx12Peer
{
public:
    using Planner = std::function<Plan(const Seen& seen, const std::string& answer)>;

    explicit Kx12Peer(Planner planner) : m_planner(std::move(planner))
    {
        m_fd = BindLoopback();
        m_other = BindLoopback();
        if (m_fd >= 0 && m_other >= 0) m_thread = std::thread([this] { Run(); });
    }

    ~Kx12Peer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (int fd : {m_fd, m_other})
            if (fd >= 0) ::close(fd);
    }

    bool Ready() const { return m_thread.joinable(); }
    uint16_t Port() const { return PortOf(m_fd); }

    // The file as it stands on the adapter: only a file whose last block arrived is there.
    bool Complete()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_complete;
    }
    std::string Received()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_data;
    }

private:
    struct Due
    {
        Clock::time_point at;
        Reply reply;
        sockaddr_in to;
    };

    void Run()
    {
        char buf[4096];
        while (!m_stop) {
            int wait = 20;
            const auto now = Clock::now();
            for (const Due& d : m_due)
                wait = std::min<int>(wait, int(std::max<long long>(
                                               0, std::chrono::duration_cast<std::chrono::milliseconds>(d.at - now).count())));
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, wait) > 0) {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n > 0) Take(std::string(buf, size_t(n)), from);
            }
            SendDue();
        }
    }

    void SendDue()
    {
        const auto now = Clock::now();
        for (auto it = m_due.begin(); it != m_due.end();) {
            if (it->at > now) {
                ++it;
                continue;
            }
            ::sendto(it->reply.fromOtherPort ? m_other : m_fd, it->reply.bytes.data(), it->reply.bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
            it = m_due.erase(it);
        }
    }

    void Take(const std::string& request, const sockaddr_in& from)
    {
        if (request.size() < 16) return;
        Seen seen;
        seen.query = Word(request, 0) == 12;
        seen.block = seen.query ? 0 : Word(request, 4);
        const std::string key = seen.query ? "q" : std::to_string(seen.block);
        seen.nth = m_copies[key]++;
        std::string answer;
        if (seen.query) {
            answer = request;  // an empty file of the name: to be replaced
            m_size = uint32_t(Word(request, 116)) | (uint32_t(Word(request, 118)) << 16);
        } else {
            answer.assign(32, '\0');
            PutWord(answer, 4, Word(request, 4));
            PutWord(answer, 6, Word(request, 6));
            PutWord(answer, 14, 1);
        }
        // Taken first, so that the answer carries its status; undone when the plan says unheard.
        std::unique_lock<std::mutex> g(m_lock);
        const unsigned next = m_next;
        const std::string data = m_data;
        const bool complete = m_complete;
        if (!seen.query) Accept(request, answer);
        g.unlock();
        const Plan plan = m_planner ? m_planner(seen, answer) : Answer(answer);
        if (!plan.heard) {
            g.lock();
            m_next = next;
            m_data = data;
            m_complete = complete;
            return;
        }
        for (const Reply& r : plan.replies)
            m_due.push_back({Clock::now() + std::chrono::milliseconds(r.delayMs), r, from});
    }

    void Accept(const std::string& request, std::string& answer)
    {
        const unsigned number = Word(request, 4), count = Word(request, 6);
        if (number + 1 == m_next) return;  // a repeat of the block accepted last
        if (number != m_next) {
            answer[0] = char(250);
            answer[18] = 6;
            return;
        }
        m_data += request.substr(16);
        ++m_next;
        m_complete = m_next == count && m_data.size() == m_size;
    }

    Planner m_planner;
    int m_fd = -1, m_other = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<Due> m_due;
    std::map<std::string, int> m_copies;
    uint32_t m_size = 0;
    std::mutex m_lock;
    unsigned m_next = 0;
    std::string m_data;
    bool m_complete = false;
};

struct PeerCase
{
    const char* name;
    Kx12Peer::Planner planner;
    int result;                  // of PutFile
    std::vector<std::string> lines;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

// Block 1 is the file's last: 1500 bytes go as 1000 and 500.
constexpr unsigned kLast = 1;
constexpr int kLate = 1500;  // ms, more than the one-second time-out

std::vector<PeerCase> Cases()
{
    return {
        {"late_answer_and_its_repeat_then_the_last_block_lost_for_good",
         [](const Seen& s, const std::string& a) {
             if (!s.query && s.block == 0) return s.nth == 0 ? Plan{true, {{kLate, a, false}}} : Answer(a);
             if (s.block == kLast && !s.query) return Plan{false, {}};
             return Answer(a);
         },
         -1, {"not the answer to block 1 of f.bin", "UDP>> No answer to block 1 of f.bin after 8 tries"}},
        {"late_answer_and_its_repeat_then_the_last_block_lost_once",
         [](const Seen& s, const std::string& a) {
             if (!s.query && s.block == 0) return s.nth == 0 ? Plan{true, {{kLate, a, false}}} : Answer(a);
             if (!s.query && s.block == kLast && s.nth == 0) return Plan{false, {}};
             return Answer(a);
         },
         0, {"not the answer to block 1 of f.bin"}},
        {"answer_twice_then_the_last_block_lost_once",
         [](const Seen& s, const std::string& a) {
             if (!s.query && s.block == 0) return Plan{true, {{0, a, false}, {0, a, false}}};
             if (!s.query && s.block == kLast && s.nth == 0) return Plan{false, {}};
             return Answer(a);
         },
         0, {}},
        {"stray_byte_before_the_answer",
         [](const Seen& s, const std::string& a) {
             if (!s.query && s.block == 0) return Plan{true, {{0, std::string(1, 'x'), false}, {50, a, false}}};
             return Answer(a);
         },
         0, {"UDP>> Dropped 1 bytes from 127.0.0.1:"}},
        {"answer_from_another_port_first",
         [](const Seen& s, const std::string& a) {
             if (!s.query && s.block == 0) return Plan{true, {{0, a, true}, {50, a, false}}};
             return Answer(a);
         },
         0, {"not the answer to block 0 of f.bin"}},
        {"only_from_another_port",
         [](const Seen& s, const std::string& a) {
             if (!s.query && s.block == kLast) return Plan{true, {{0, a, true}}};
             return Answer(a);
         },
         -1, {"UDP>> No answer to block 1 of f.bin after 8 tries"}},
        {"late_query_answer_then_block_0_lost_once",
         [](const Seen& s, const std::string& a) {
             if (s.query) return s.nth == 0 ? Plan{true, {{kLate, a, false}}} : Answer(a);
             if (s.block == 0 && s.nth == 0) return Plan{false, {}};
             return Answer(a);
         },
         0, {"UDP>> Dropped 230 bytes"}},
        {"query_answer_longer_than_the_query",
         [](const Seen& s, const std::string& a) { return Answer(s.query ? a + "x" : a); }, -1,
         {"UDP>> Dropped 231 bytes", "UDP>> No answer to the query of f.bin after 8 tries"}},
        {"query_answer_shorter_than_the_query",
         [](const Seen& s, const std::string& a) { return Answer(s.query ? a.substr(0, 229) : a); }, -1,
         {"UDP>> Dropped 229 bytes", "UDP>> No answer to the query of f.bin after 8 tries"}},
        {"query_answer_of_another_size",
         [](const Seen& s, const std::string& a) {
             std::string b = a;
             if (s.query) b[116] = char(b[116] + 1);
             return Answer(b);
         },
         -1, {"UDP>> No answer to the query of f.bin after 8 tries"}},
        {"answers_without_block_numbers_are_taken",
         [](const Seen& s, const std::string& a) {
             std::string b = a;
             if (!s.query) b.replace(4, 4, 4, '\0');
             return Answer(b);
         },
         0, {}},
        {"answer_of_the_other_block",
         [](const Seen& s, const std::string& a) {
             std::string b = a;
             if (!s.query && s.block == kLast) PutWord(b, 4, 0);
             return Answer(b);
         },
         -1, {"UDP>> No answer to block 1 of f.bin after 8 tries"}},
    };
}

class Kx12PeerCases : public ::testing::TestWithParam<PeerCase>
{
protected:
    void SetUp() override
    {
        theInfoLog = &log.Log();
        theTimeouts = &timeouts;
        timeouts.m_nUdpTimeout = 1;
        timeouts.m_nUdpRetry = 1;
    }
    void TearDown() override
    {
        theInfoLog = nullptr;
        theTimeouts = nullptr;
    }

    LogWaiter log;
    CConnTimeoutsStore timeouts;
    ScratchDir work;
};

TEST_P(Kx12PeerCases, OkOnlyWithTheWholeFile)
{
    const PeerCase& c = GetParam();
    std::string data(1500, '\0');
    std::mt19937 rng(5);
    for (auto& ch : data) ch = char(rng());
    const std::string local = work / "f.bin";
    ASSERT_TRUE(WriteFile(local, data));

    Kx12Peer peer(c.planner);
    ASSERT_TRUE(peer.Ready());
    {
        CUpgKx12files up;
        up.SetTimeouts(timeouts);
        up.SetAddress("127.0.0.1");
        up.SetUdpPort(peer.Port());
        ASSERT_EQ(up.OpenUdp(), 0);
        EXPECT_EQ(up.PutFile(local.c_str(), "C:\\f.bin", int(data.size())), c.result) << log.Joined();
        up.CloseAll();
    }
    if (c.result == 0) {
        EXPECT_TRUE(peer.Complete()) << "reported sent with a hole: " << peer.Received().size() << " bytes";
        EXPECT_TRUE(peer.Received() == data);
    }
    for (const auto& l : c.lines) EXPECT_TRUE(log.Contains(l)) << l << "\n" << log.Joined();
}

INSTANTIATE_TEST_SUITE_P(Table, Kx12PeerCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
