// The KX12 file upgrade against kxsim: the query and the data blocks as the adapter sees them,
// what it keeps, its refusals, lost answers sent again, loss on the whole protocol, and answers that
// are not what they should be. Between the program and the simulated adapter sits a relay of the
// test's own, which records every request and can lose, cut or bend an answer.
#include "ArchiveKit.h"
#include "KxSimProcess.h"
#include "LogWaiter.h"
#include "TestEnv.h"

#include "app/Settings.h"
#include "archive/ArchiveKey.h"
#include "base/TmpFileManager.h"
#include "archive/tpack/TPack.h"
#include "links/ConnTimeoutsStore.h"
#include "links/TelConnection.h"
#include "upgrade/UpgKx12files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

// Drives CUpgKx12files against a simulated KX12 and compares the requests sent, the files stored
// and the lines logged with what is expected. Pack builds and loads an archive, Start launches the
// simulator and the upload object, and Upload sends the part "web". Start normally puts a Relay
// between the two, whose thread records each request and passes each answer to a hook that may
// spoil it; Blocks reads that record. Table cases use the relay, while tests with loss or silence
// from the simulator itself connect directly. The relay's hook and record are shared between
// threads under its mutex.
constexpr uint16_t kFilePort = 30000;

// The same length and seed give the same bytes in each run, so a failure can be repeated and the
// expected content needs no file of its own.
std::string Bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Reads a little-endian 16-bit word: 0D 00 gives 13. Data that ends too early gives FFFF, so a
// short request cannot pass for a block request.
unsigned Word(const std::string& d, size_t at)
{
    return d.size() < at + 2 ? 0xFFFFu
                             : unsigned(static_cast<unsigned char>(d[at])) |
                                   (unsigned(static_cast<unsigned char>(d[at + 1])) << 8);
}

// Returns a UDP socket that the caller has to close, or -1. Port 0 lets the system choose a free
// port.
int Bind(const std::string& address, uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the relay does with one answer of the adapter.
struct Bend
{
    // Wins over replace and fromStranger; strays are still sent.
    bool drop = false;         // the answer is lost
    // Because empty means "not set", an empty datagram cannot be asked for here. The hook can also
    // edit the answer in place, as the cases that cut or change bytes do.
    std::string replace;       // sent instead (when not empty)
    bool fromStranger = false; // sent from another address
    int strays = 0;            // datagrams from another address before it
};

// Requests from the program go on to the simulated adapter; its answers come back through the
// hook, which may bend them. Every request is recorded.
class Relay
{
public:
    using Hook = std::function<void(int index, const std::string& request, std::string& answer, Bend& bend)>;

    // Opens three sockets: one that poses as the adapter towards the program, one as the stranger,
    // one that talks to the real adapter. The thread starts only when all three are open; after a
    // failure the destructor closes those that were. Meant to be called once per object.
    bool Start(const std::string& own, const std::string& stranger, const std::string& adapter)
    {
        m_fd = Bind(own, kFilePort);
        m_stranger = Bind(stranger, 0);
        m_up = Bind(own, 0);
        m_adapter = sockaddr_in{};
        m_adapter.sin_family = AF_INET;
        m_adapter.sin_port = htons(kFilePort);
        ::inet_pton(AF_INET, adapter.c_str(), &m_adapter.sin_addr);
        if (m_fd < 0 || m_stranger < 0 || m_up < 0) return false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    // The thread has to be joined before the sockets are closed, since it may still be using them.
    // It sees the stop flag within 20 ms when idle, but can take up to 3 seconds while it waits
    // for the adapter.
    ~Relay()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (int fd : {m_fd, m_stranger, m_up})
            if (fd >= 0) ::close(fd);
    }

    // Can be called while the thread runs; the new hook counts from the next request on.
    void SetHook(Hook hook)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_hook = std::move(hook);
    }

    // Returns a copy, so the caller can walk through it while the thread goes on recording.
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_requests;
    }

private:
    // Handles one request at a time: record, forward, wait for the answer, bend it, send it back.
    // The index given to the hook counts all requests from 0, repeated ones included.
    void Run()
    {
        char buf[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The short wait is what lets the loop look at the stop flag when no request comes.
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 0) continue;
            std::string request(buf, size_t(n));
            int index;
            Hook hook;
            {
                // The lock covers only the bookkeeping. The hook is copied and called later
                // without it, so a hook does not hold up Requests or SetHook.
                std::lock_guard<std::mutex> g(m_lock);
                index = int(m_requests.size());
                m_requests.push_back(request);
                hook = m_hook;
            }
            ::sendto(m_up, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&m_adapter),
                     sizeof m_adapter);
            pollfd q{m_up, POLLIN, 0};
            if (::poll(&q, 1, 3000) <= 0) continue;  // the adapter did not answer
            ssize_t m = ::recv(m_up, buf, sizeof buf, 0);
            if (m < 0) continue;
            std::string answer(buf, size_t(m));
            Bend bend;
            if (hook) hook(index, request, answer, bend);
            // Strays leave before the answer, so the program finds them first in its queue.
            for (int i = 0; i < bend.strays; ++i) {
                std::string stray = "stray " + std::to_string(i);
                ::sendto(m_stranger, stray.data(), stray.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            }
            if (bend.drop) continue;
            if (!bend.replace.empty()) answer = bend.replace;
            ::sendto(bend.fromStranger ? m_stranger : m_fd, answer.data(), answer.size(), 0,
                     reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
    }

    // -1 means not open, which the destructor relies on after a Start that failed halfway.
    int m_fd = -1, m_stranger = -1, m_up = -1;
    sockaddr_in m_adapter{};
    // Set by the thread that destroys the object and read by the relay's thread, hence atomic.
    std::atomic<bool> m_stop{false};
    // Guards m_hook and m_requests, which both threads use. The sockets need no lock: they are set
    // before the thread starts and closed after it has ended.
    std::mutex m_lock;
    Hook m_hook;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// The address of the fixture's block with another last number.
std::string Sibling(const std::string& address, int last)
{
    // Replaces what follows the last dot: a.b.c.7 with 200 becomes a.b.c.200.
    return address.substr(0, address.rfind('.') + 1) + std::to_string(last);
}

class Kx12Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        theInfoLog = &log.Log();
        theTmpFiles = &tmp;
        theTimeouts = &timeouts;
        // A lost answer costs one second.
        timeouts.m_nUdpTimeout = 1;
        timeouts.m_nTelnetTimeout = 2;
    }

    // Takes things down from the user to the used: the upload object closes its connections while
    // relay and simulator still exist, then the archive is unloaded. The global pointers are
    // cleared last, before the members they point to are destroyed.
    void TearDown() override
    {
        // With UPG_DUMP set in the environment the whole log goes to stderr. The "%s" keeps
        // percent signs in the log from being read as a format.
        if (std::getenv("UPG_DUMP")) std::fprintf(stderr, "%s", log.Joined().c_str());
        if (up) up->CloseAll();
        up.reset();
        relay.reset();
        TPack_UnloadArchive();
        sim.Stop();
        theInfoLog = nullptr;
        theTmpFiles = nullptr;
        theTimeouts = nullptr;
    }

    // kxsim with one KX12; the object talks to it through the relay unless told otherwise.
    void Start(std::vector<std::string> args = {}, bool throughRelay = true)
    {
        args.insert(args.begin(), {"--kx12", "1", "--boot-ms", "50"});
        ASSERT_TRUE(sim.Start(args)) << sim.Error();
        ASSERT_EQ(sim.Devices().size(), 1u);
        dev = sim.Devices()[0];
        ASSERT_EQ(dev.kind, "kx12");
        CSettings::Set("TelnetPort", std::to_string(sim.TelnetPort()));
        std::string target = dev.address;
        if (throughRelay) {
            relay = std::make_unique<Relay>();
            target = Sibling(dev.address, 200);
            ASSERT_TRUE(relay->Start(target, Sibling(dev.address, 201), dev.address));
        }
        up = std::make_unique<CUpgKx12files>();
        up->SetTimeouts(timeouts);
        up->SetAddress(target.c_str());
        up->SetUdpPort(kFilePort);
        ASSERT_EQ(up->OpenUdp(), 0);
    }

    // An inner archive whose part "web" holds the files (paths relative to the part, "/" between).
    void Pack(const std::vector<std::pair<std::string, std::string>>& files)
    {
        // The folder is not emptied first: a second Pack in the same test would also pack the
        // files of the first.
        const std::string root = work / "pack";
        // The part folder is made even when there are no files for it. Folders below it follow
        // from each file's own path.
        fs::create_directories(root + "/web");
        for (const auto& [name, data] : files) {
            fs::create_directories(fs::path(root + "/web/" + name).parent_path());
            ASSERT_TRUE(WriteFile(root + "/web/" + name, data));
        }
        char key[kArchiveKeyBuffer] = {};
        ASSERT_TRUE(GetArchiveKeyTable(key));
        const std::string arc = work / "inner.bin";
        // Both TPack calls report success with a value other than 0, unlike the upload object's
        // methods, where 0 is success.
        ASSERT_NE(TPack_CreateArchive(root.c_str(), arc.c_str(), key), 0);
        ASSERT_NE(TPack_LoadArchive(arc.c_str(), key), 0);
    }

    // Counting comes before sending, so the report can say how many files there were when the part
    // ends early, as in "0 from 2 files upgraded". Clearing first lets a test upload several
    // times, and the result is kept so that a failure is reported too.
    int Upload(const char* folder = "C:\\web\\")
    {
        up->ClearCounters();
        up->CountPart("web");
        const int r = up->UploadPart("web", folder);
        up->ReportCount();
        return r;
    }

    // The data blocks the relay saw: number, count and length of each.
    std::vector<std::tuple<unsigned, unsigned, size_t>> Blocks()
    {
        std::vector<std::tuple<unsigned, unsigned, size_t>> out;
        // A block request has 13 in its first word, its number at 4 and the block count at 6;
        // queries are skipped. The length includes 16 bytes of header: the 3 bytes of "abc" make a
        // request of 19. A block sent again shows up again.
        for (const auto& r : relay->Requests())
            if (Word(r, 0) == 13) out.emplace_back(Word(r, 4), Word(r, 6), r.size());
        return out;
    }

    LogWaiter log;
    ConfigScope cfg;
    CTmpFileManager tmp;
    CConnTimeoutsStore timeouts;
    ScratchDir work;
    KxSimProcess sim;
    SimDevice dev;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<CUpgKx12files> up;
};

using Block = std::tuple<unsigned, unsigned, size_t>;

// One row of the table: what is packed, what the adapter holds before, how answers are spoiled,
// and the result, blocks, log lines and files expected.
struct Kx12Case
{
    // Also becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;     // in the part
    std::vector<std::pair<std::string, std::string>> onAdapter; // on drive c: before (under web/)
    std::string faults;                                          // faults.ini
    // nullptr lets the answers pass unchanged.
    Relay::Hook hook;
    int result;
    std::vector<Block> blocks;                                   // as the adapter received them
    std::vector<std::string> lines;                              // logged
    std::vector<std::pair<std::string, std::string>> after;     // drive c: under web/ afterwards ("" : absent)
    // 0 leaves the store's own default, with which the cases see eight tries.
    int udpRetry = 0;                                            // the store's UDP retries, when set
};

// Splits into blocks of 1000, 1000 and 500 bytes, so a case has a first, a middle and a short last
// block.
const std::string k2500 = Bytes(2500, 1);

// Drops the answer to request number `which` (0 is the query) the first `times` times it comes.
Relay::Hook DropAnswer(int which, int times)
{
    // The relay copies the hook for each request, so a counter held by value would start again at
    // 0 each time. The copies share this one.
    auto seen = std::make_shared<int>(0);
    return [=](int index, const std::string&, std::string&, Bend& b) {
        // Request 0 is the query, 1 is block 0 and 2 is block 1. DropAnswer(2, 7) loses the
        // answers to requests 2 to 8, all of them block 1; request 9, its eighth try, is answered.
        if (index >= which && *seen < times && index < which + times) {
            ++*seen;
            b.drop = true;
        }
    };
}

// The blocks of k2500 when block 1 went `times` times; the last block follows when one got through.
std::vector<Block> BlockOneSent(int times, bool through)
{
    // For times = 8 and through = true this gives block 0 once, block 1 eight times and block 2
    // once. The adapter's side gets each repeat, because only the answers are lost.
    std::vector<Block> b{{0, 3, 1016}};
    b.insert(b.end(), size_t(times), Block{1, 3, 1016});
    if (through) b.emplace_back(2, 3, 516);
    return b;
}

std::vector<Kx12Case> Cases()
{
    const std::string longName(100, 'n');
    return {
        {"three_blocks_announce_three", {{"big.bin", k2500}}, {}, "", nullptr, 0,
         {{0, 3, 1016}, {1, 3, 1016}, {2, 3, 516}},
         {"     New filename:      big.bin", "     New file size:     2500 B", "     File exist:        No",
          "     Upgradable:        Yes", "1 from 1 files upgraded", "Files upgraded successfully"},
         {{"big.bin", k2500}}},
        {"empty_file_is_queried_and_sent_without_blocks", {{"empty.txt", ""}}, {}, "", nullptr, 0, {},
         {"     New file size:     0 B", "1 from 1 files upgraded"}, {{"empty.txt", ""}}},
        {"same_size_is_kept_without_a_transfer", {{"keep.htm", "new text"}}, {{"keep.htm", "old text"}}, "", nullptr,
         0, {}, {"     File exist:        Yes", "     Upgradable:        No", "0 from 1 files upgraded",
                 "1 files kept by the adapter", "Files upgraded successfully"},
         {{"keep.htm", "old text"}}},
        {"error_code_6_ends_the_part", {{"big.bin", k2500}, {"later.txt", "x"}}, {}, "[all]\nkx12-error=6\n",
         nullptr, -1, {{0, 3, 1016}},
         {"ERROR: Bad block number (set UDP retry to 1 and try again)", "Upgrade of C:\\web\\big.bin failed",
          "0 from 2 files upgraded", "Error during upgrading files"},
         {{"big.bin", ""}, {"later.txt", ""}}},
        {"one_lost_answer_sends_the_block_again", {{"big.bin", k2500}}, {}, "", DropAnswer(2, 1), 0,
         {{0, 3, 1016}, {1, 3, 1016}, {1, 3, 1016}, {2, 3, 516}}, {"1 from 1 files upgraded"}, {{"big.bin", k2500}}},
        {"lost_answers_of_a_query_are_asked_again", {{"a.txt", "abc"}}, {}, "", DropAnswer(0, 2), 0, {{0, 1, 19}},
         {"1 from 1 files upgraded"}, {{"a.txt", "abc"}}},
        {"seven_lost_answers_the_eighth_try_goes_through", {{"big.bin", k2500}}, {}, "", DropAnswer(2, 7), 0,
         BlockOneSent(8, true), {"1 from 1 files upgraded"}, {{"big.bin", k2500}}},
        {"eight_lost_answers_fail_the_file", {{"big.bin", k2500}}, {}, "", DropAnswer(2, 8), -1, BlockOneSent(8, false),
         {"UDP>> No answer to block 1 of big.bin after 8 tries", "Upgrade of C:\\web\\big.bin failed",
          "0 from 1 files upgraded"},
         {{"big.bin", ""}}},
        {"more_udp_retries_raise_the_tries", {{"big.bin", k2500}}, {}, "", DropAnswer(2, 9), 0, BlockOneSent(10, true),
         {"1 from 1 files upgraded"}, {{"big.bin", k2500}}, 10},
        // Answers that are not what they should be are dropped: the request goes again and its
        // true answer counts.
        {"short_block_answer", {{"big.bin", k2500}}, {}, "",
         [](int index, const std::string&, std::string& a, Bend&) {
             if (index == 1) a.resize(10);
         },
         0, {{0, 3, 1016}, {0, 3, 1016}, {1, 3, 1016}, {2, 3, 516}},
         {"UDP>> Dropped 10 bytes from ", "not the answer to block 0 of big.bin", "1 from 1 files upgraded"},
         {{"big.bin", k2500}}},
        {"wrong_word_at_14", {{"big.bin", k2500}}, {}, "",
         [](int index, const std::string&, std::string& a, Bend&) {
             if (index == 1) a[14] = 2;
         },
         0, {{0, 3, 1016}, {0, 3, 1016}, {1, 3, 1016}, {2, 3, 516}},
         {"UDP>> Dropped 32 bytes from ", "1 from 1 files upgraded"}, {{"big.bin", k2500}}},
        {"short_query_answer", {{"a.txt", "abc"}}, {}, "",
         [](int index, const std::string&, std::string& a, Bend&) {
             if (index == 0) a.resize(100);
         },
         0, {{0, 1, 19}}, {"UDP>> Dropped 100 bytes from ", "not the answer to the query of a.txt"},
         {{"a.txt", "abc"}}},
        {"answer_from_another_address", {{"a.txt", "abc"}}, {}, "",
         [](int, const std::string&, std::string&, Bend& b) { b.fromStranger = true; }, -1, {},
         {"not the answer to the query of a.txt", "UDP>> No answer to the query of a.txt after 8 tries",
          "Upgrade of C:\\web\\a.txt failed"},
         {{"a.txt", ""}}},
        {"flood_of_stray_datagrams", {{"big.bin", k2500}}, {}, "",
         [](int index, const std::string&, std::string&, Bend& b) { b.strays = index == 1 ? 200 : 0; }, 0,
         {{0, 3, 1016}, {1, 3, 1016}, {2, 3, 516}},
         {"datagrams dropped that were not the answer to block 0 of big.bin", "1 from 1 files upgraded"},
         {{"big.bin", k2500}}},
        // Refused whole, never cut into a shorter name.
        {"name_longer_than_its_field", {{longName, "long"}}, {}, "", nullptr, -1, {},
         {"does not fit the adapter's 99 characters", "Upgrade of C:\\web\\" + longName + " failed"},
         {{longName.substr(0, 99), ""}}},
    };
}

class Kx12Cases : public Kx12Test, public ::testing::WithParamInterface<Kx12Case> {};

TEST_P(Kx12Cases, AgainstTheSimulatedAdapter)
{
    const Kx12Case& c = GetParam();
    Pack(c.files);
    Start();
    for (const auto& [name, data] : c.onAdapter) {
        fs::create_directories(dev.Drive('c') + "/web");
        ASSERT_TRUE(WriteFile(dev.Drive('c') + "/web/" + name, data));
    }
    if (!c.faults.empty()) { ASSERT_TRUE(sim.SetFaults(c.faults)); }
    if (c.udpRetry > 0) {
        timeouts.m_nUdpRetry = c.udpRetry;
        up->SetTimeouts(timeouts);
    }
    relay->SetHook(c.hook);

    EXPECT_EQ(Upload(), c.result) << log.Joined();
    EXPECT_EQ(Blocks(), c.blocks);
    for (const auto& l : c.lines) EXPECT_TRUE(log.Contains(l)) << l << "\n" << log.Joined();
    if (c.result == 0) { EXPECT_EQ(log.Count("failed"), 0) << log.Joined(); }
    for (const auto& [name, data] : c.after) {
        const std::string path = dev.Drive('c') + "/web/" + name;
        if (data.empty() && !fs::exists(path)) continue;
        EXPECT_TRUE(fs::exists(path)) << name;
        EXPECT_TRUE(ReadFile(path) == data) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Kx12Cases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Kx12Test, TwentyPercentLossEveryFileArrivesByteIdentical)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 8; ++i) files.push_back({"f" + std::to_string(i) + ".bin", Bytes(size_t(300 + i * 611), 40 + i)});
    files.push_back({"sub/deeper/g.txt", Bytes(1000, 99)});
    files.push_back({"sub/z.txt", ""});
    Pack(files);
    // The default eight tries: a request is lost for good once in some 400000 times; the seed fixes
    // which exchanges are lost.
    Start({"--loss", "20", "--seed", "7"}, false);
    ASSERT_EQ(Upload(), 0) << log.Joined();
    for (const auto& [name, data] : files)
        EXPECT_TRUE(ReadFile(dev.Drive('c') + "/web/" + name) == data) << name;
    EXPECT_TRUE(log.Contains("10 from 10 files upgraded")) << log.Joined();
    // The loss was felt: answers did not come and their requests went again. The adapter heard
    // every block at least once, and some twice (their answers were lost).
    EXPECT_GT(log.Count("Timeout"), 0) << log.Joined();
    const auto heard = sim.Journal(dev.address, "KX12");
    size_t blocks = 0;
    for (const auto& [name, data] : files) {
        const std::string query = "QUERY C:\\web\\" + name + " " + std::to_string(data.size());
        std::string adapterName = query;
        std::replace(adapterName.begin(), adapterName.end(), '/', '\\');
        EXPECT_GE(std::count(heard.begin(), heard.end(), adapterName), 1) << adapterName;
        blocks += (data.size() + 999) / 1000;
    }
    const auto isBlock = [](const std::string& l) { return l.rfind("BLOCK ", 0) == 0; };
    EXPECT_GT(size_t(std::count_if(heard.begin(), heard.end(), isBlock)), blocks);
}

// Small entries are read into memory one ahead of the one being sent, large ones go through the
// temporary file: either way an entry is sent only after it was read whole and checked.
TEST_F(Kx12Test, DamagedEntryIsNeverQueriedAndTheFilesBeforeItArrive)
{
    struct Case
    {
        const char* name;
        const char* damaged;  // member of the archive, "" for none
        int result;
    };
    const Case cases[] = {
        {"no_damage", "", 0},
        {"small_entry_read_ahead", "web/b.bin", -1},
        {"large_entry_through_the_temporary_file", "web/c.big", -1},
    };
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", Bytes(1500, 3)}, {"b.bin", Bytes(2200, 4)}, {"c.big", Bytes(300000, 5)}, {"d.txt", Bytes(10, 6)}};
    Pack(files);
    const std::string arc = work / "inner.bin";
    // Each case damages a fresh copy of these bytes, so the damage of one does not carry over into
    // the next.
    const std::string good = ReadFile(arc);
    char key[kArchiveKeyBuffer] = {};
    ASSERT_TRUE(GetArchiveKeyTable(key));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same order as in TearDown: the object, the relay, the simulator, then the archive,
        // whose file is rewritten and loaded again below.
        if (up) up->CloseAll();
        up.reset();
        relay.reset();
        sim.Stop();
        TPack_UnloadArchive();
        // The log runs on through all cases. Remembering its length lets logged() look only at
        // lines of the current case.
        const size_t from = log.Lines().size();
        const auto logged = [&](const std::string& text) {
            const auto lines = log.Lines();
            return std::any_of(lines.begin() + std::ptrdiff_t(from), lines.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        std::string bytes = good;
        if (*c.damaged) { ASSERT_TRUE(archivekit::DamageZipMember(bytes, c.damaged)); }
        ASSERT_TRUE(WriteFile(arc, bytes));
        ASSERT_NE(TPack_LoadArchive(arc.c_str(), key), 0);
        Start();
        // Nothing may be left on the drive, as a file from before would look like one that was
        // sent.
        fs::remove_all(dev.Drive('c') + "/web");

        EXPECT_EQ(Upload(), c.result) << log.Joined();
        std::string damagedName = c.damaged;
        // "web/b.bin" becomes "b.bin". With no damaged member rfind finds no slash and returns
        // npos; npos + 1 wraps to 0, the name stays empty and matches no file, so all four are
        // expected to arrive.
        damagedName = damagedName.substr(damagedName.rfind('/') + 1);
        bool reached = false;
        for (const auto& [name, data] : files) {
            const std::string path = dev.Drive('c') + "/web/" + name;
            // Stays true once set. With b.bin damaged, a.txt must arrive, while b.bin, c.big and
            // d.txt must neither exist on the adapter nor be named in a request.
            reached = reached || name == damagedName;
            if (!reached) {
                EXPECT_TRUE(ReadFile(path) == data) << name;
                continue;
            }
            EXPECT_FALSE(fs::exists(path)) << name << " reached the adapter";
            for (const auto& r : relay->Requests())
                EXPECT_EQ(r.find(name), std::string::npos) << name << " was queried";
        }
        if (*c.damaged) {
            std::string reason = std::string("Damaged ") + c.damaged;
            // The log writes the member with backslashes, so web/b.bin is looked for as web\b.bin.
            std::replace(reason.begin(), reason.end(), '/', '\\');
            EXPECT_TRUE(logged(reason)) << log.Joined();
            // Names the part and not the file: the entry failed while it was read, before an
            // upload of that file began.
            EXPECT_TRUE(logged("Upgrade of web failed")) << log.Joined();
        }
    }
}

// Parts longer than what is read ahead of the sending (64 entries, or 8 MB): the reading waits
// for room and goes on when half of it is free, and every entry still arrives once, in order; a
// damaged entry past the first lead still ends the part before it is queried.
TEST_F(Kx12Test, PartLongerThanTheReadAheadArrivesWholeAndStopsAtDamage)
{
    struct Case
    {
        const char* name;
        int files;
        size_t size;          // bytes of each file (under the held limit of 256 KB)
        int damaged;          // number of the damaged file, -1 for none
    };
    const Case cases[] = {
        {"more_entries_than_the_lead", 150, 700, -1},
        {"damage_after_two_refills", 150, 700, 130},
        {"more_bytes_than_the_lead", 36, 250000, -1},
    };
    char key[kArchiveKeyBuffer] = {};
    ASSERT_TRUE(GetArchiveKeyTable(key));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (up) up->CloseAll();
        up.reset();
        relay.reset();
        sim.Stop();
        TPack_UnloadArchive();
        fs::remove_all(work / "pack");
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 0; i < c.files; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%03d.bin", i);
            files.push_back({name, Bytes(c.size + size_t(i), 500 + unsigned(i))});
        }
        Pack(files);
        if (c.damaged >= 0) {
            const std::string arc = work / "inner.bin";
            std::string bytes = ReadFile(arc);
            ASSERT_TRUE(archivekit::DamageZipMember(bytes, "web/" + files[size_t(c.damaged)].first));
            TPack_UnloadArchive();
            ASSERT_TRUE(WriteFile(arc, bytes));
            ASSERT_NE(TPack_LoadArchive(arc.c_str(), key), 0);
        }
        Start();

        EXPECT_EQ(Upload(), c.damaged < 0 ? 0 : -1) << log.Joined();
        std::map<std::string, int> queried;
        for (const auto& r : relay->Requests())
            if (Word(r, 0) == 12)
                for (const auto& [name, data] : files)
                    if (r.find(name) != std::string::npos) ++queried[name];
        for (int i = 0; i < c.files; ++i) {
            const auto& [name, data] = files[size_t(i)];
            const std::string path = dev.Drive('c') + "/web/" + name;
            if (c.damaged >= 0 && i >= c.damaged) {
                EXPECT_FALSE(fs::exists(path)) << name << " reached the adapter";
                EXPECT_EQ(queried[name], 0) << name << " was queried";
                continue;
            }
            EXPECT_TRUE(ReadFile(path) == data) << name;
            EXPECT_EQ(queried[name], 1) << name;
        }
        if (c.damaged < 0) {
            EXPECT_TRUE(log.Contains(std::to_string(c.files) + " from " + std::to_string(c.files) +
                                     " files upgraded"))
                << log.Joined();
        }
    }
}

TEST_F(Kx12Test, SilentAdapterFailsTheFile)
{
    Pack({{"a.txt", "abc"}});
    Start({"--silent", "udp"}, false);
    // The eight tries at a timeout of one second make this test last about eight seconds.
    EXPECT_EQ(Upload(), -1);
    EXPECT_TRUE(log.Contains("UDP>> No answer to the query of a.txt after 8 tries")) << log.Joined();
    EXPECT_TRUE(log.Contains("0 from 1 files upgraded"));
}

TEST_F(Kx12Test, EveryRefusalCodeHasItsLine)
{
    Pack({{"a.txt", "abc"}});
    Start({}, false);
    // Code 6 is missing because the table covers it. Code 0 fails the upload as well, although its
    // text says "No error", and 9 and 250 share the line for unknown codes.
    const std::pair<int, const char*> codes[] = {
        {0, "No error"}, {1, "ERROR: Bad device"}, {2, "ERROR: Bad device"}, {3, "ERROR: Incompatible"},
        {4, "ERROR: Wrong password"}, {5, "ERROR: RQ Lock"}, {7, "ERROR: Bad IP address"}, {8, "ERROR: File error"},
        {9, "ERROR: Unknow error"}, {250, "ERROR: Unknow error"}};
    for (const auto& [code, text] : codes) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(sim.SetFaults("[all]\nkx12-error=" + std::to_string(code) + "\n"));
        // Several codes share a text and the log is not cleared between them, so the test checks
        // that the count grows by one: the line of code 2 comes on top of that of code 1.
        const size_t before = log.Count(text);
        EXPECT_EQ(Upload(), -1);
        EXPECT_EQ(log.Count(text), int(before) + 1) << log.Joined();
    }
    EXPECT_FALSE(fs::exists(dev.Drive('c') + "/web/a.txt"));
}

// The preparation's pauses recorded instead of slept.
class QuickKx12 : public CUpgKx12files
{
public:
    std::vector<int> sleeps;

protected:
    // Returns at once, so the test checks the order and length of the pauses without spending ten
    // seconds on them.
    void SleepMs(int ms) override { sleeps.push_back(ms); }
};

TEST_F(Kx12Test, ShellThatDoesNotAnswerGetsTheCommandAndEightSeconds)
{
    timeouts.m_nTelnetTimeout = 1;
    Start({"--silent", "telnet"}, false);
    QuickKx12 q;
    q.SetTimeouts(timeouts);
    q.SetAddress(dev.address.c_str());
    EXPECT_EQ(q.PrepareShell(1, 10, "reset\\n", ">"), 0) << log.Joined();
    // ESC once before the command and once after it, a second after each; eight seconds between.
    EXPECT_EQ(q.sleeps, std::vector<int>({1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}));
    EXPECT_TRUE(log.Contains("Wait 8 sec ...")) << log.Joined();
    EXPECT_TRUE(log.Contains("Command: reset\\r\\n")) << log.Joined();
}

TEST_F(Kx12Test, DriveOfTheRemoteFolderIsTheAdapters)
{
    Pack({{"x/y.txt", "on a"}});
    Start({}, false);
    // The letter in the remote folder picks the drive: with A: the file lands on drive a, its
    // subfolder x included.
    ASSERT_EQ(Upload("A:\\web\\"), 0) << log.Joined();
    EXPECT_EQ(ReadFile(dev.Drive('a') + "/web/x/y.txt"), "on a");
}

TEST_F(Kx12Test, ShellPreparedAtOnceReturnsTheLabelTypedSlowly)
{
    Start({}, false);
    EXPECT_EQ(up->PrepareShell(3, 10, "reset\\n", ">"), 10) << log.Joined();
    // The shell reads one character at a time: "ver" typed with the KX12 delay is understood.
    ASSERT_EQ(up->OpenTelnet(), 0);
    EXPECT_EQ(up->TelnetCommand("ver\\n", "serial"), 0) << log.Joined();
    EXPECT_EQ(up->TelnetCommand("esc", ">"), 0) << log.Joined();
    EXPECT_TRUE(log.Contains("serial = " + dev.serial)) << log.Joined();
    // Typed at once, the characters after the first are lost.
    up->Telnet().SetCharDelay(0);
    EXPECT_NE(up->TelnetCommand("ver\\n", "build"), 0);
    EXPECT_EQ(up->CloseTelnet(), 0);
    // The console took "ver" and the escape; of the "ver" typed at once it lost the line end too.
    EXPECT_EQ(sim.Journal(dev.address, "TEL"), (std::vector<std::string>{"ver", "\\x1B"}));
}

} // namespace
