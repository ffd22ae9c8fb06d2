// The KX16 locator against simulated adapters on loopback.
#include "KxSimProcess.h"
#include "ListingHost.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "app/Host.h"
#include "discovery/FoundAdapterList.h"
#include "discovery/Kx16FoundInfo.h"
#include "discovery/Kx16Locator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <atomic>
#include <set>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The address-change datagram asks the list for the adapter's netmask and gateway; every record
// the locator hands on is counted (the list keeps each adapter once).
class ListHost : public testenv::ListingHost
{
public:
    int GetFoundAdapterNet(const std::string& s, std::string& m, std::string& g, int& d) override
    {
        return list.GetNet(s, m, g, d);
    }
    void ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo>&& record, bool replace) override
    {
        ++reports;
        testenv::ListingHost::ReportFoundAdapter(std::move(record), replace);
    }
    std::atomic<int> reports{0};
};

// The locator reports to the global theHost, so the fixture puts its own host there for the length
// of a test. RunSearch drives the locator from the test's thread, and the list it fills is
// compared with the simulator's devices.
class LocatorE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldHost = theHost;
        theHost = &m_host;
    }
    // Runs even when an ASSERT ended the test early, so the next test does not find a pointer to a
    // destroyed host.
    void TearDown() override { theHost = m_oldHost; }

    bool StartSim(const std::vector<std::string>& args)
    {
        std::vector<std::string> a = args;
        // The simulator listens on the block's port. A test has to give the same port to its
        // locator through SetPort, or to the CLI with --port.
        a.insert(a.end(), {"--locator-port", std::to_string(m_sim.BlockPort())});
        bool ok = m_sim.Start(a);
        EXPECT_TRUE(ok) << m_sim.Error();
        return ok;
    }

    // Runs the search as the window's timer does, until done() or the limit.
    void RunSearch(CKx16Locator& locator, const std::function<bool()>& done, int limitMs = 30000)
    {
        // Reaching the limit is not a failure here, and the checks that follow have to notice what
        // is missing. With a done() that stays false the search simply runs for limitMs.
        auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        while (!done() && Clock::now() < end) {
            locator.WaitNextStep(200);
            locator.Poll();
        }
    }

    std::set<std::string> Serials(const std::string& kind)
    {
        std::set<std::string> s;
        for (const auto& d : m_sim.Devices())
            if (d.kind == kind) s.insert(d.serial);
        return s;
    }

    // A set hides duplicates, so a test that cares about them compares the list's Count as well.
    std::set<std::string> ListedSerials()
    {
        std::set<std::string> s;
        for (int i = 0; i < m_host.list.Count(); ++i)
            m_host.list.With(i, [&](CBaseFoundInfo* r) { s.insert(r->m_serial); });
        return s;
    }

    testenv::ConfigScope m_config;
    testenv::LogCapture m_log;
    ListHost m_host;
    IHost* m_oldHost = nullptr;
    testenv::KxSimProcess m_sim;
};

TEST_F(LocatorE2E, ListsTheMatchingChipOnceEachOverSeveralHellos)
{
    ASSERT_TRUE(StartSim({"--kx16", "3", "--kx160", "2"}));
    CKx16Locator locator;
    locator.SetChipFilter("SC12");
    locator.SetPort(m_sim.BlockPort());
    ASSERT_EQ(locator.Start("127.255.255.255"), 0);
    EXPECT_TRUE(locator.IsSearching());
    // Three hellos, each answered by all five adapters; the three KX16 answers of each are handed on.
    RunSearch(locator, [&] { return locator.GetHelloCount() >= 3 && m_host.reports >= 9; });
    locator.Stop();
    ASSERT_GE(m_host.reports, 9) << "the three hellos were not all answered";
    EXPECT_FALSE(locator.IsSearching());

    EXPECT_EQ(m_host.list.Count(), 3);
    EXPECT_EQ(ListedSerials(), Serials("kx16"));
    EXPECT_EQ(m_host.list.TakeAdded().size(), 3u);
    for (int i = 0; i < m_host.list.Count(); ++i)
        m_host.list.With(i, [&](CBaseFoundInfo* base) {
            auto* r = dynamic_cast<CKx16FoundInfo*>(base);
            ASSERT_TRUE(r);
            const testenv::SimDevice* d = m_sim.FindSerial(r->m_serial);
            ASSERT_TRUE(d) << r->m_serial;
            EXPECT_EQ(std::string(r->m_ip), d->address);
            EXPECT_EQ(r->m_hasInfo, 1);
            EXPECT_NE(std::string(r->m_target).find("SC12"), std::string::npos);
            EXPECT_EQ(r->m_devInterface, 2);
        });

    std::vector<std::string> lines = m_log.Lines();
    auto at = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    auto searching = at("Searchig adapters in 127.255.255.255");
    ASSERT_LT(searching, ptrdiff_t(lines.size()));
    EXPECT_LT(searching, at("Sent 'hello' request 1"));
    EXPECT_LT(at("Sent 'hello' request 1"), at("Sent 'hello' request 2"));
    EXPECT_LT(at("Sent 'hello' request 2"), at("Sent 'hello' request 3"));
}

TEST_F(LocatorE2E, Kx160FilterListsOnlyTheKx160Family)
{
    ASSERT_TRUE(StartSim({"--kx16", "2", "--kx160", "2"}));
    CKx16Locator locator;
    locator.SetChipFilter("SC143");
    locator.SetPort(m_sim.BlockPort());
    ASSERT_EQ(locator.Start("127.255.255.255"), 0);
    // Two hellos answered by both KX160s: the KX16s answered them too, and none of theirs is listed.
    RunSearch(locator, [&] { return locator.GetHelloCount() >= 2 && m_host.reports >= 4; });
    locator.Stop();
    ASSERT_GE(m_host.reports, 4) << "the two hellos were not both answered";
    EXPECT_EQ(ListedSerials(), Serials("kx160"));
}

TEST_F(LocatorE2E, StopEndsAPendingReceiveAtOnce)
{
    // Nobody listens on this port: the receive the poll queues after the hello would wait for the
    // link's 5 seconds and then log "Timeout". Stop returns only once that receive has ended, so a
    // receive it did not break off has logged its time-out by then: the log tells, not a clock.
    CKx16Locator locator;
    locator.SetChipFilter("SC12");
    locator.SetPort(m_sim.BlockPort() + 7);
    ASSERT_EQ(locator.Start("127.0.0.1"), 0);
    locator.Poll();
    locator.Stop();
    EXPECT_FALSE(locator.IsSearching());
    EXPECT_FALSE(m_log.Contains("Timeout")) << "the receive ran into its time-out instead of being broken off";
    EXPECT_TRUE(m_log.Contains("UDP>> Channel closed"));
    // Stopping an idle locator does nothing, and polling it neither.
    locator.Stop();
    EXPECT_EQ(locator.Poll(), 0);
}

TEST_F(LocatorE2E, AddressChangeMovesOneAdapterOnly)
{
    ASSERT_TRUE(StartSim({"--kx16", "2"}));
    ASSERT_EQ(m_sim.Devices().size(), 2u);
    // Copies, so the addresses from before the change stay at hand for the comparison.
    const testenv::SimDevice target = m_sim.Devices()[0];
    const testenv::SimDevice other = m_sim.Devices()[1];
    // A free address in the fixture's own block.
    std::string first = m_sim.BlockFirstIp();
    std::string newIp = first.substr(0, first.rfind('.') + 1) + "99";

    CKx16Locator locator;
    locator.SetPort(m_sim.BlockPort());
    // The datagram is broadcast and reaches both adapters. The serial number in it picks the one
    // that is to change.
    ASSERT_EQ(locator.SendIpConfig("127.255.255.255", target.serial.c_str(), newIp.c_str(), "255.0.0.0",
                                   "127.0.0.1", 0),
              0);
    EXPECT_TRUE(m_log.Contains("New IP config. sent (127.255.255.255 -> " + newIp + ", M: 255.0.0.0, G: 127.0.0.1, Dhcp: 0)"));
    // The search must not start before the adapter has moved, or it could list the old address.
    std::string changed = m_sim.WaitLine("kxsim changed " + target.serial);
    ASSERT_FALSE(changed.empty()) << m_sim.Output();

    locator.SetChipFilter("SC12");
    ASSERT_EQ(locator.Start("127.255.255.255"), 0);
    RunSearch(locator, [&] { return m_host.list.Count() >= 2; });
    locator.Stop();
    std::string mask, gw;
    int dhcp = -1;
    ASSERT_EQ(m_host.list.GetNet(target.serial, mask, gw, dhcp), 1);
    EXPECT_EQ(mask, "255.0.0.0");
    EXPECT_EQ(gw, "127.0.0.1");
    int ti = m_host.list.IndexOf(target.serial), oi = m_host.list.IndexOf(other.serial);
    ASSERT_GE(ti, 0);
    ASSERT_GE(oi, 0);
    m_host.list.With(ti, [&](CBaseFoundInfo* r) { EXPECT_EQ(std::string(r->m_ip), newIp); });
    m_host.list.With(oi, [&](CBaseFoundInfo* r) { EXPECT_EQ(std::string(r->m_ip), other.address); });
}

TEST_F(LocatorE2E, StartFailsOnAnUnresolvableAddress)
{
    CKx16Locator locator;
    locator.SetChipFilter("SC12");
    // The top-level domain .invalid is reserved and does not resolve, so the test does not depend
    // on the network it runs in.
    EXPECT_EQ(locator.Start("no.such.host.invalid"), -1);
    EXPECT_FALSE(locator.IsSearching());
    EXPECT_TRUE(m_log.Contains("UDP>> Cannot resolve recipient"));
}

TEST_F(LocatorE2E, CliFindPrintsTheAdaptersAndTheCount)
{
    ASSERT_TRUE(StartSim({"--kx16", "3", "--kx160", "2"}));
    std::string bin = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";
    std::string port = std::to_string(m_sim.BlockPort());
    for (const auto& [family, kind, count] :
         {std::tuple<std::string, std::string, int>{"kx16", "kx16", 3}, {"kx160", "kx160", 2}}) {
        testrun::Result r = testrun::Run({bin, "find", "--family", family, "--address", "127.255.255.255",
                                          "--seconds", "2", "--port", port});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.output;
        for (const auto& d : m_sim.Devices()) {
            // Compared in both directions: an adapter of the asked family has to be listed, and
            // one of the other family must not be.
            bool listed = r.output.find(d.address + " - " + d.serial + "\n") != std::string::npos;
            EXPECT_EQ(listed, d.kind == kind) << d.serial << "\n" << r.output;
        }
        EXPECT_NE(r.output.find("Found " + std::to_string(count) + " adapters\n"), std::string::npos) << r.output;
    }
    testrun::Result bad = testrun::Run({bin, "find", "--family", "kx99"});
    EXPECT_EQ(bad.status, 2);
}

// An adapter of the test's own on 127.0.0.1: every hello is answered with the replies that
// replies() makes (each a datagram); a flooding one sends them without end once a hello came.
class FakeAdapter
{
public:
    // Port 0 lets the system pick a free port, which getsockname reads back. If a call fails, no
    // thread starts and Port() stays 0, which the tests check first.
    explicit FakeAdapter(std::function<std::vector<std::string>()> replies, bool flood = false)
        : m_replies(std::move(replies)), m_flood(flood)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeAdapter()
    {
        // The thread sees the flag after at most one poll of 100 ms, or after the burst it is
        // sending. It is joined before the socket is closed, so it does not use a closed
        // descriptor.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    int Port() const { return m_port; }

private:
    void Serve()
    {
        sockaddr_in from{};
        // A length of 0 means that nobody has said hello yet, so there is no address to send to.
        socklen_t len = 0;
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // A flooding adapter with a known receiver only looks for a new hello without waiting.
            // Otherwise the wait of 100 ms keeps the loop from spinning and still lets it see
            // m_stop.
            const bool hello = ::poll(&p, 1, m_flood && len ? 0 : 100) > 0;
            if (hello) {
                char buf[64];
                len = sizeof from;
                if (::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0) len = 0;
            }
            // Without flooding, one hello gives one round of replies. With it, the rounds go on to
            // the last sender.
            if (!len || (!hello && !m_flood)) continue;
            // replies() runs on this thread, so data it shares with the test must be atomic or
            // locked.
            for (const auto& r : m_replies())
                ::sendto(m_fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    std::function<std::vector<std::string>()> m_replies;
    bool m_flood;
    int m_fd = -1, m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string Reply(const std::string& serial, const std::string& ip)
{
    // The zero byte between the two halves is added as a string of length 1, because a literal
    // passed as a C string would end there. The caller's serial and ip go in unchanged, line
    // breaks included.
    return serial + " 0 " + ip + " 255.0.0.0 127.0.0.1 FAKE" + std::string(1, '\0') +
           "2 1.06 KX16 1.02 2.1 PUMPS 2 0 0012A4B6C8D0 SC12-IPC";
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

testrun::Result CliFind(int port, int seconds)
{
    return testrun::Run({std::string(DRAVIST_BIN_DIR) + "/dravist-cli", "find", "--family", "kx16", "--address",
                         "127.0.0.1", "--seconds", std::to_string(seconds), "--port", std::to_string(port)});
}

// A reply cannot forge a line of the list: control characters come out escaped, and an address
// field that is no dotted IPv4 address gives no record.
TEST(FakeAdapterE2E, RepliesCannotForgeListLines)
{
    // The first reply has a valid address and a serial number with a line break and tabs in it.
    // The other three carry a forged line, a host name and an address of two numbers in the
    // address field.
    FakeAdapter fake([] {
        return std::vector<std::string>{Reply("S1\n1.2.3.4\t-\tX", "127.0.0.1"), Reply("S2", "1.2.3.4\n127.0.0.1"),
                                        Reply("S3", "adapter.example"), Reply("S4", "10.1")};
    });
    ASSERT_GT(fake.Port(), 0);
    const testrun::Result r = CliFind(fake.Port(), 1);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.output;
    // The whole output is compared, so a forged line would count as one too many. The newline
    // appears as \x0A, and the serial number ends after 15 characters, in the middle of the
    // escaped tab.
    EXPECT_EQ(Lines(r.output), (std::vector<std::string>{"127.0.0.1 - S1\\x0A1.2.3.4\\x", "Found 1 adapters"})) << r.output;
}

// A flood of replies with new serial numbers fills the list to its cap and no further.
TEST(FakeAdapterE2E, FloodOfSerialsStopsAtTheCap)
{
    // Written by the adapter's thread and read by the test, hence atomic. It runs on through the
    // bursts, so no serial number comes twice.
    std::atomic<int> next{0};
    FakeAdapter fake([&next] {
        std::vector<std::string> burst;
        // The first burst makes F0 to F99. Filling 4096 records takes at least 41 bursts, with
        // more for each datagram that gets lost.
        for (int i = 0; i < 100; ++i) burst.push_back(Reply("F" + std::to_string(next++), "127.0.0.1"));
        return burst;
    }, true);
    ASSERT_GT(fake.Port(), 0);
    const testrun::Result r = CliFind(fake.Port(), 6);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0);
    // Separates a sender that was too slow from a cap that does not work.
    ASSERT_GT(next.load(), CFoundAdapterList::kMaxRecords) << "the fake sent too little to fill the list";
    // The list is thousands of lines long, so a failure shows only its last 300 characters.
    EXPECT_NE(r.output.find("Found 4096 adapters\n"), std::string::npos) << r.output.substr(r.output.size() - 300);
    EXPECT_NE(r.output.find(std::string(CFoundAdapterList::kCapText) + "\n"), std::string::npos);
}

// Peers of a range search: each on an address of its own inside the range, all on one port, each
// counting the hellos it heard and answering them as its case says.
struct RangePeer
{
    enum class Answer { Right, Twice, FromOutside, FromOtherPort, WrongSize, Late, FromUnasked };
    Answer answer = Answer::Right;
    std::string serial;
    std::string address;       // where it is bound
    std::string otherAddress;  // where the other socket is bound, for the cases that answer from it
    int fd = -1, otherFd = -1;
    std::atomic<int> heard{0};
    std::atomic<bool> released{false};  // a late one answers only then
    std::atomic<bool> stop{false};
    std::thread thread;

    static int Bound(const std::string& address, uint16_t port)
    {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (s < 0 || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
            ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (s >= 0) ::close(s);
            return -1;
        }
        return s;
    }
    static uint16_t PortOf(int s)
    {
        sockaddr_in a{};
        socklen_t l = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
        return ntohs(a.sin_port);
    }
    void Serve()
    {
        thread = std::thread([this] {
            sockaddr_in from{};
            socklen_t fl = 0;
            bool lateDue = false;
            while (!stop) {
                if (lateDue && released) {
                    const std::string r = Reply(serial, address);
                    ::sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&from), fl);
                    lateDue = false;
                }
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 5) <= 0) continue;
                char buf[64];
                fl = sizeof from;
                if (::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl) <= 0) continue;
                ++heard;
                auto send = [&](int s, const std::string& d) {
                    ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&from), fl);
                };
                switch (answer) {
                case Answer::Right: send(fd, Reply(serial, address)); break;
                case Answer::Twice: send(fd, Reply(serial, address)), send(fd, Reply(serial, address)); break;
                case Answer::FromOutside:
                case Answer::FromUnasked: send(otherFd, Reply(serial, otherAddress)); break;
                case Answer::FromOtherPort: send(otherFd, Reply(serial, address)); break;
                // The hello itself sent back: no adapter's reply is that short.
                case Answer::WrongSize: send(fd, "0 1 A"); break;
                case Answer::Late: lateDue = true; break;
                }
            }
        });
    }
    ~RangePeer()
    {
        stop = true;
        if (thread.joinable()) thread.join();
        if (fd >= 0) ::close(fd);
        if (otherFd >= 0) ::close(otherFd);
    }
};

// A range search takes a reply only from an address it said hello to, from the adapters' port, and
// only one that parses as a reply; an adapter that answers twice is listed once, and one that
// answers after the search's receive ran into the link's time-out (no new hello wakes a range
// search) is still taken.
TEST_F(LocatorE2E, RangeSearchTakesOnlyTheFittingRepliesOfTheAddressesItAsked)
{
    using A = RangePeer::Answer;
    const std::string net = "127.0.0.";  // the range 127.0.0.16/28: .17 to .30, asked in that order
    const struct
    {
        int host;
        A answer;
        const char* other;  // the other socket's address, for the cases that answer from it
        bool listed;
    } cases[] = {
        {17, A::FromUnasked, "127.0.0.30", false},  // the range's last address, asked a second later
        {18, A::Right, nullptr, true},
        {19, A::Twice, nullptr, true},                // listed once
        {20, A::FromOutside, "127.0.1.20", false},
        {21, A::FromOtherPort, "127.0.0.21", false},
        {22, A::WrongSize, nullptr, false},
        {23, A::Late, nullptr, true},
    };
    constexpr uint32_t kFirst = 0x7F000011, kCount = 14;
    constexpr int kRate = 10;  // hellos a second: the last address is asked 1.3 s after the first
    std::vector<std::unique_ptr<RangePeer>> peers;
    uint16_t port = 0;
    for (const auto& c : cases) {
        auto p = std::make_unique<RangePeer>();
        p->answer = c.answer;
        p->address = net + std::to_string(c.host);
        p->serial = "R" + std::to_string(c.host);
        p->fd = RangePeer::Bound(p->address, port);
        ASSERT_GE(p->fd, 0) << "cannot bind " << p->address;
        if (port == 0) port = RangePeer::PortOf(p->fd);
        if (c.other) {
            p->otherAddress = c.other;
            // From the unasked address on the adapters' port, so that only its turn tells it apart.
            p->otherFd = RangePeer::Bound(c.other, c.answer == A::FromUnasked ? port : 0);
            ASSERT_GE(p->otherFd, 0) << "cannot bind " << c.other;
        }
        peers.push_back(std::move(p));
    }
    for (auto& p : peers) p->Serve();
    RangePeer* late = peers.back().get();

    CKx16Locator locator;
    locator.SetChipFilter("SC12");
    locator.SetPort(port);
    ASSERT_EQ(locator.StartRange(kFirst, kCount, kRate, "127.0.0.16/28"), 0);
    // The late one answers once the receive that waited for replies has run into its time-out.
    auto listedLate = [&] {
        if (!late->released && m_log.Contains("Timeout")) late->released = true;
        return m_host.list.IndexOf(late->serial) >= 0;
    };
    RunSearch(locator, listedLate, 20000);
    locator.Stop();
    EXPECT_TRUE(late->released) << "the receive never ran into its time-out";
    EXPECT_GE(m_host.list.IndexOf(late->serial), 0) << "the late reply was not taken";

    std::set<std::string> want;
    for (size_t i = 0; i < peers.size(); ++i)
        if (cases[i].listed) want.insert(peers[i]->serial);
    EXPECT_EQ(ListedSerials(), want);
    EXPECT_EQ(m_host.list.Count(), int(want.size()));
    for (const auto& p : peers) EXPECT_EQ(p->heard.load(), 1) << p->address;
}

} // namespace
