// The converter library's end of the wire against a fake converter of the test's own: only the
// answer that matches the request counts, whatever else arrives first.
#include "rv05/NEUpgTools.h"
#include "rv05/neci/Neci.h"
#include "rv05/neci/NeciDatagram.h"
#include "rv05/neci/NeciKey.h"
#include "rv05/neci/NeciLink.h"
#include "rv05/neci/NeciSearch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A UDP socket on 127.0.0.1 with an ephemeral port.
struct Udp
{
    int fd = -1;
    uint16_t port = 0;
    // Binding with the port left at zero lets the kernel choose a free one, so the number must be
    // read back with getsockname. It is kept in host order, while the sockaddr holds network
    // order.
    Udp()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~Udp() { ::close(fd); }
    void SendTo(const sockaddr_in& to, const Bytes& d)
    {
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

// The answer datagram to request with status and payload; edit changes it before it is sent.
Bytes AnswerTo(const Bytes& request, int32_t status, const Bytes& payload)
{
    // The first 16 bytes are the header. Copying them gives the answer the request's own opcode
    // (byte 5), sequence number (bytes 8 to 11) and session (bytes 12 to 15), so request must hold
    // at least 16 bytes.
    Bytes a(request.begin(), request.begin() + 16);
    a[6] = 1;
    // The status follows the header with its low byte first. The cast to unsigned makes the shifts
    // plain bit moves for negative values: -12 goes out as F4 FF FF FF.
    for (int i = 0; i < 4; ++i) a.push_back(uint8_t(uint32_t(status) >> (8 * i)));
    a.insert(a.end(), payload.begin(), payload.end());
    return a;
}

// A fake converter that answers the first request with the datagrams that make(request) gives, in
// order; the ones marked from "other" come from another socket.
struct FakeConverter
{
    Udp own, other;
    std::thread thread;
    void Serve(std::function<std::vector<std::pair<bool, Bytes>>(const Bytes&)> make)
    {
        // The thread uses this object's sockets through this, so the object must stay in place
        // until the join. make is copied into the thread and may outlive the caller's lambda.
        thread = std::thread([this, make] {
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            // The limit of five seconds lets the thread end, and with it the join in the
            // destructor, when no request arrives.
            pollfd p{own.fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            ssize_t n = ::recvfrom(own.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n <= 0) return;
            for (auto& [fromOther, d] : make(Bytes(buf, buf + n))) (fromOther ? other : own).SendTo(from, d);
        });
    }
    ~FakeConverter()
    {
        // The join runs before the sockets are closed, since members are destroyed only after the
        // destructor's body.
        if (thread.joinable()) thread.join();
    }
};

TEST(NeciLink, TakesOnlyTheMatchingAnswer)
{
    // None of these bytes is 0xEE, the filler of the wrong answers, so taking a wrong one would
    // show in the comparison at the end.
    const Bytes good = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    FakeConverter fake;
    fake.Serve([good](const Bytes& req) {
        std::vector<std::pair<bool, Bytes>> out;
        // This one is correct in every byte. Only its source port tells it apart from a true
        // answer.
        out.push_back({true, AnswerTo(req, 1, Bytes(12, 0xEE))});  // from another port
        Bytes wrongSeq = AnswerTo(req, 1, Bytes(12, 0xEE));
        // Byte 8 is the low byte of the sequence number, so one flipped bit makes it a
        // neighbouring number. Byte 12 below does the same for the session.
        wrongSeq[8] ^= 1;
        out.push_back({false, wrongSeq});  // out of order: an earlier request's
        Bytes wrongSession = AnswerTo(req, 1, Bytes(12, 0xEE));
        wrongSession[12] ^= 1;
        out.push_back({false, wrongSession});  // another handle's
        // The true payload has 12 bytes. One byte less and one byte more must both be refused, so
        // the length has to match exactly.
        out.push_back({false, AnswerTo(req, 1, Bytes(11, 0xEE))});   // short
        out.push_back({false, AnswerTo(req, 1, Bytes(13, 0xEE))});   // oversized
        out.push_back({false, Bytes(req.begin(), req.end())});       // its own request echoed
        // A failure consists of the status alone, 20 bytes in all. With four more bytes it must be
        // passed over rather than end the call with -1.
        out.push_back({false, AnswerTo(req, -1, Bytes(4, 0))});      // a failure with a payload
        out.push_back({false, AnswerTo(req, 1, good)});
        return out;
    });
    CNeciLink link;
    // One try only: the fake serves a single request, so the good answer has to be found by
    // reading on past the seven wrong ones and not by asking again.
    ASSERT_TRUE(link.Open(htonl(INADDR_LOOPBACK), fake.own.port, 2000, 1));
    std::vector<uint8_t> answer;
    EXPECT_EQ(link.Call(CNeciDatagram::OpKernel, 0x01020304, nullptr, 0, answer), 1);
    EXPECT_EQ(answer, good);
}

TEST(NeciLink, SilenceIsATimeoutAfterEveryTry)
{
    // The socket is bound but nobody reads it during the call, so the requests wait in its queue
    // and can be counted afterwards.
    Udp silent;
    CNeciLink link;
    ASSERT_TRUE(link.Open(htonl(INADDR_LOOPBACK), silent.port, 50, 3));
    std::vector<uint8_t> answer;
    EXPECT_EQ(link.Call(CNeciDatagram::OpKernel, 7, nullptr, 0, answer), DSC_TIMEOUT);
    // Every try went out with the same sequence number.
    uint8_t buf[64];
    // The loop drains the queue without blocking. On an empty queue recv returns -1, which is
    // below 16 and ends it.
    std::vector<uint32_t> seqs;
    while (::recv(silent.fd, buf, sizeof buf, MSG_DONTWAIT) >= 16) seqs.push_back(CNeciDatagram::GetLe32(buf + 8));
    ASSERT_EQ(seqs.size(), 3u);
    EXPECT_EQ(seqs[0], seqs[1]);
    EXPECT_EQ(seqs[1], seqs[2]);
}

TEST(NeciLogin, ThePasswordNeverCrossesTheWireAndEveryProofIsNew)
{
    Udp fake;
    // The thread fills this list and the test reads it only after the join, so no lock is needed.
    std::vector<Bytes> heard;
    std::thread t([&] {
        uint8_t buf[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            pollfd p{fake.fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            ssize_t n = ::recvfrom(fake.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            // AnswerTo and the opcode at byte 5 both need the whole header.
            if (n < 16) return;
            Bytes req(buf, buf + n);
            heard.push_back(req);
            switch (req[5]) {
            // The payload is the session number 77, low byte first. Requests after the attach must
            // carry it at byte 12, which is checked further down.
            case CNeciDatagram::OpAttach: fake.SendTo(from, AnswerTo(req, 1, {77, 0, 0, 0})); break;
            case CNeciDatagram::OpChallenge: fake.SendTo(from, AnswerTo(req, 1, Bytes(16, 0x42))); break;
            // Every login is refused, so the same handle can log in twice and leave two proofs to
            // compare.
            case CNeciDatagram::OpLogin: fake.SendTo(from, AnswerTo(req, -1, {})); break;
            // The detach ends the thread at once. Without this return the join would wait for the
            // poll to run out.
            case CNeciDatagram::OpDetach: fake.SendTo(from, AnswerTo(req, 1, {})); return;
            }
        }
    });
    // The options are set before the attach so that it reaches the fake's port. A single try keeps
    // repeats out of heard, where exactly two login requests are expected. They are set again
    // after the join because dsc_SetLinkOpt takes no handle.
    dsc_SetLinkOpt(fake.port, 1000, 1);
    uint8_t entry[DSC_ENTRY_SIZE] = {};
    uint32_t lo = htonl(INADDR_LOOPBACK);
    // The entry holds the converter's address at offset 8 in network order.
    std::memcpy(entry + 8, &lo, 4);
    int h = -1;
    ASSERT_EQ(dsc_Attach(entry, &h), DSC_OK);
    EXPECT_EQ(dsc_Login(h, "Hunter2pw"), DSC_FAILED);
    EXPECT_EQ(dsc_Login(h, "Hunter2pw"), DSC_FAILED);
    EXPECT_EQ(dsc_Detach(h), DSC_OK);
    t.join();
    dsc_SetLinkOpt(4810, 500, 3);

    const std::string pw = "Hunter2pw";
    std::vector<Bytes> proofs;
    for (const auto& d : heard) {
        EXPECT_EQ(std::search(d.begin(), d.end(), pw.begin(), pw.end()), d.end());
        if (d[5] == CNeciDatagram::OpLogin) proofs.push_back(d);
        if (d[5] != CNeciDatagram::OpAttach) { EXPECT_EQ(CNeciDatagram::GetLe32(d.data() + 12), 77u) << "the session"; }
    }
    // The comparison below starts at byte 16, because a different sequence number in the header
    // would be enough to make whole datagrams differ.
    ASSERT_EQ(proofs.size(), 2u);
    // The same converter nonce both times: only the program's fresh nonce can make them differ.
    EXPECT_NE(Bytes(proofs[0].begin() + 16, proofs[0].end()), Bytes(proofs[1].begin() + 16, proofs[1].end()));
}

TEST(NeciDatagram, AnswersThatAreRefused)
{
    Bytes req = CNeciDatagram::Request(CNeciDatagram::OpGetNet, 99, 5, nullptr, 0);
    struct Case
    {
        const char* what;
        std::function<void(Bytes&)> edit;
    };
    // The untouched answer has 24 bytes: header 16, status 4, payload 4. The three status cases
    // are cut to 20 bytes, the form of a valid failure, so that only the value is at issue. -14 is
    // refused here while -12 is accepted below.
    const Case cases[] = {
        {"magic", [](Bytes& a) { a[0] = 'X'; }},
        {"version", [](Bytes& a) { a[4] = 2; }},
        {"no answer flag", [](Bytes& a) { a[6] = 0; }},
        {"other flags", [](Bytes& a) { a[6] = 3; }},
        {"opcode", [](Bytes& a) { a[5] = CNeciDatagram::OpGetName; }},
        {"status only cut", [](Bytes& a) { a.resize(18); }},
        {"header only", [](Bytes& a) { a.resize(16); }},
        {"payload short", [](Bytes& a) { a.pop_back(); }},
        {"payload long", [](Bytes& a) { a.push_back(0); }},
        {"status 0", [](Bytes& a) { a.resize(20); a[16] = a[17] = a[18] = a[19] = 0; }},
        {"status 2", [](Bytes& a) { a.resize(20); a[16] = 2; }},
        {"status -14", [](Bytes& a) { a.resize(20); uint32_t s = uint32_t(-14); std::memcpy(&a[16], &s, 4); }},
        {"beyond a datagram", [](Bytes& a) { a.resize(CNeciDatagram::kMaxSize + 1); }},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh valid answer, so a refusal comes from its own edit alone.
        Bytes a = AnswerTo(req, 1, Bytes(4, 7));
        c.edit(a);
        CNeciDatagram::Answer out;
        EXPECT_FALSE(CNeciDatagram::ParseAnswer(a.data(), a.size(), CNeciDatagram::OpGetNet, 99, 5, 4, out))
            << c.what;
    }
    // No payload, although four bytes are expected: that length applies to a success only.
    Bytes ok = AnswerTo(req, -12, {});
    CNeciDatagram::Answer out;
    ASSERT_TRUE(CNeciDatagram::ParseAnswer(ok.data(), ok.size(), CNeciDatagram::OpGetNet, 99, 5, 4, out));
    EXPECT_EQ(out.status, DSC_NOT_LOGGED);
}

TEST(NeciSearch, AnEntryMustNameTheAddressItCameFrom)
{
    Bytes req = CNeciDatagram::Request(CNeciDatagram::OpSearch, 42, 0, nullptr, 0);
    Bytes entry(26, 0);
    // Offsets 8 to 11 hold the address in network order. Bytes 9 and 10 are still zero from the
    // fill.
    entry[8] = 127, entry[11] = 9;  // 127.0.0.9
    Bytes a = AnswerTo(req, 1, entry);
    uint8_t got[DSC_ENTRY_SIZE];
    uint32_t from9 = htonl(0x7F000009), from8 = htonl(0x7F000008);
    EXPECT_TRUE(CNeciSearch::TakeAnswer(a.data(), a.size(), from9, 42, got));
    EXPECT_FALSE(CNeciSearch::TakeAnswer(a.data(), a.size(), from8, 42, got));
    // The address is right here, but 43 is not the number the request was made with, so that must
    // match as well.
    EXPECT_FALSE(CNeciSearch::TakeAnswer(a.data(), a.size(), from9, 43, got));
}

} // namespace

namespace {

// A converter of the test's own for whole calls: handle(request) gives the datagrams to send back
// (none: the request is lost); it serves until the test ends.
struct ScriptedConverter
{
    Udp own;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::atomic<int> heard{0};
    explicit ScriptedConverter(std::function<std::vector<Bytes>(const Bytes&)> handle)
    {
        thread = std::thread([this, handle] {
            uint8_t buf[2048];
            while (!stop) {
                pollfd p{own.fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = ::recvfrom(own.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n < 16) continue;
                ++heard;
                for (const Bytes& d : handle(Bytes(buf, buf + n))) own.SendTo(from, d);
            }
        });
    }
    ~ScriptedConverter()
    {
        stop = true;
        thread.join();
        dsc_SetLinkOpt(4810, 500, 3);
    }
    // A handle on this converter, with short waits.
    int Attach()
    {
        dsc_SetLinkOpt(own.port, 100, 2);
        uint8_t entry[DSC_ENTRY_SIZE] = {};
        uint32_t lo = htonl(INADDR_LOOPBACK);
        std::memcpy(entry + 8, &lo, 4);
        int h = -1;
        EXPECT_EQ(dsc_Attach(entry, &h), DSC_OK);
        return h;
    }
};

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
uint32_t IndexOf(const Bytes& req) { return CNeciDatagram::GetLe32(req.data() + 16); }

} // namespace

// Each way a load can fail is told apart: the user learns what failed, not "may be incorrect password".
TEST(NeciLoad, EachFailureSaysWhatFailed)
{
    struct Case
    {
        const char* name;
        // The acknowledgement of block i (its datagrams), and the LOADSTATUS answer's state.
        std::function<std::vector<Bytes>(const Bytes&, uint32_t)> ack;
        int state;
        int want;
    };
    auto good = [](const Bytes& r, uint32_t i) { return std::vector<Bytes>{AnswerTo(r, 1, Le32(i))}; };
    const Case cases[] = {
        {"programmed", good, 2, DSC_OK},
        {"every acknowledgement twice", [](const Bytes& r, uint32_t i) {
             return std::vector<Bytes>{AnswerTo(r, 1, Le32(i)), AnswerTo(r, 1, Le32(i))};
         }, 2, DSC_OK},
        {"state 3", good, 3, DSC_PROGRAM_FAILED},
        {"state 0", good, 0, DSC_NOT_LOADED},
        {"another block acknowledged", [](const Bytes& r, uint32_t i) {
             return std::vector<Bytes>{AnswerTo(r, 1, Le32(i == 2 ? 1 : i))};
         }, 2, DSC_BLOCK_ACK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConverter peer([&c](const Bytes& req) -> std::vector<Bytes> {
            switch (req[5]) {
            case CNeciDatagram::OpAttach: return {AnswerTo(req, 1, Le32(5))};
            case CNeciDatagram::OpLoadBegin: return {AnswerTo(req, 1, {0x00, 0x04})};  // 1024-byte blocks
            case CNeciDatagram::OpLoadBlock: return c.ack(req, IndexOf(req));
            case CNeciDatagram::OpLoadEnd: return {AnswerTo(req, 1, {})};
            case CNeciDatagram::OpLoadStatus: return {AnswerTo(req, 1, {uint8_t(c.state), 100})};
            case CNeciDatagram::OpDetach: return {AnswerTo(req, 1, {})};
            }
            return {};
        });
        int h = peer.Attach();
        std::vector<uint8_t> block(DSC_CONFIG_SIZE, 0x33);
        EXPECT_EQ(dsc_UpgradeAPConfig(h, block.data(), int(block.size())), c.want);
        dsc_Detach(h);
    }
}

// After a SAVERESTART whose answer is lost, what the converter answers on the old session tells
// whether it restarted.
TEST(NeciRestart, TheOldSessionTellsWhetherTheConverterRestarted)
{
    struct Case
    {
        const char* name;
        int silentProbes;     // KERNEL requests lost (the converter boots)
        int32_t probeStatus;  // then its answer: -13 restarted, 1 it never did; 0 never answers
        int want;
    };
    const Case cases[] = {
        {"restarted after a boot", 3, -13, DSC_OK},
        {"restarted at once", 0, -13, DSC_OK},
        {"never restarted", 0, 1, DSC_FAILED},
        {"not seen again", 0, 0, DSC_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> probes{0};
        Bytes save;
        ScriptedConverter peer([&](const Bytes& req) -> std::vector<Bytes> {
            switch (req[5]) {
            case CNeciDatagram::OpAttach: return {AnswerTo(req, 1, Le32(9))};
            case CNeciDatagram::OpSaveRestart: save = req; return {};  // the answer is lost in the restart
            case CNeciDatagram::OpKernel:
                if (probes++ < c.silentProbes || c.probeStatus == 0) return {};
                // The late answer of SAVERESTART comes first: it answers no probe.
                return {AnswerTo(save, 1, {}),
                        c.probeStatus == 1 ? AnswerTo(req, 1, Bytes(12, 0)) : AnswerTo(req, c.probeStatus, {})};
            }
            return {};
        });
        int h = peer.Attach();
        EXPECT_EQ(dsc_SaveAndRestart(h), DSC_TIMEOUT);
        EXPECT_EQ(dsc_WaitRestart(h, 1000), c.want);
        dsc_Detach(h);
    }
}

// An interface identifier that does not fit the wire's byte is refused, never sent cut (300 is not 44).
TEST(NeciNet, AnInterfaceBeyondAByteIsRefusedUnsent)
{
    ScriptedConverter peer([](const Bytes& req) -> std::vector<Bytes> {
        if (req[5] == CNeciDatagram::OpAttach) return {AnswerTo(req, 1, Le32(3))};
        if (req[5] == CNeciDatagram::OpSetNet || req[5] == CNeciDatagram::OpGetNet)
            return {AnswerTo(req, 1, req[5] == CNeciDatagram::OpGetNet ? Le32(0) : Bytes{})};
        return {};
    });
    int h = peer.Attach();
    const int before = peer.heard;
    uint32_t v = 0;
    EXPECT_EQ(dsc_SetIP(h, 300, 0x0100007F), DSC_PARAM);
    EXPECT_EQ(dsc_GetIP(h, 256, &v), DSC_PARAM);
    EXPECT_EQ(dsc_SetIPConfig(h, 511, 1), DSC_PARAM);
    EXPECT_EQ(peer.heard, before) << "nothing went out";
    EXPECT_EQ(dsc_SetIP(h, 254, 0x0100007F), DSC_OK);
    EXPECT_EQ(dsc_GetIP(h, DSC_FIRST_IFACE, &v), DSC_OK);
    dsc_Detach(h);
}

// The interface table's identifier is 16 bits, the network writes carry 8: one beyond 254 is
// refused before anything is written.
TEST(NeciNet, ANetworkWriteForAnInterfaceBeyondAByteWritesNothing)
{
    ScriptedConverter peer([](const Bytes& req) -> std::vector<Bytes> {
        if (req[5] == CNeciDatagram::OpAttach) return {AnswerTo(req, 1, Le32(3))};
        if (req[5] == CNeciDatagram::OpSetNet) return {AnswerTo(req, 1, {})};
        return {};
    });
    struct Case
    {
        uint16_t id;
        bool read;  // the table came from the converter
        int answer, sent;
    } cases[] = {{300, true, -1, 0}, {255, true, -1, 0}, {1, true, 0, 4}, {1, false, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.read);
        CRv05FoundInfo record;
        record.m_read = c.read ? unsigned(CRv05FoundInfo::ReadNetwork) : 0u;
        record.m_interfaceTable[0] = uint8_t(c.id);
        record.m_interfaceTable[1] = uint8_t(c.id >> 8);
        record.SetConnection(1, peer.Attach());
        const int before = peer.heard;
        uint32_t values[CNEUpgTools::NetCount] = {0, 0x0A00007F, 0x00FFFFFF, 0x0100007F};
        EXPECT_EQ(CNEUpgTools().WriteNetworkConfig(&record, values, false, false), c.answer);
        EXPECT_EQ(peer.heard - before, c.sent);
        if (c.answer != 0) {
            for (uint32_t v : values) EXPECT_EQ(v, CNEUpgTools::kNotWritten);
        }
        dsc_Detach(record.m_handle);
    }
}

namespace {

// A converter that logs in with the empty password and answers each request after a delay of its
// plan, once, twice, not at all, or from another address; answers due later go out while it waits
// for the next request, so that a late answer can meet the program's next request.
struct LateConverter
{
    struct Plan
    {
        int delayMs = 0;
        int copies = 1;  // 0: no answer
        bool fromOtherAddress = false;
    };
    // The plan for the nth request (from 0) of an opcode.
    using Planner = std::function<Plan(uint8_t op, int nth)>;
    static constexpr uint32_t kSession = 77;
    static constexpr uint32_t kAddress = 0x0A00007F, kNetmask = 0x00FFFFFF;

    Udp own;
    int otherFd = -1;  // on 127.0.0.2
    std::atomic<bool> stop{false};
    std::thread thread;

    explicit LateConverter(Planner plan)
    {
        otherFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000002);
        ::bind(otherFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        thread = std::thread([this, plan] { Serve(plan); });
    }
    ~LateConverter()
    {
        stop = true;
        thread.join();
        ::close(otherFd);
        dsc_SetLinkOpt(4810, 500, 3);
    }

    void Serve(const Planner& plan)
    {
        struct Due
        {
            std::chrono::steady_clock::time_point at;
            Bytes data;
            sockaddr_in to;
            bool other;
        };
        std::vector<Due> due;
        std::map<uint8_t, int> seen;
        CNeciKey::Nonce pn{}, cn{};
        cn.fill(0x42);
        const CNeciKey::Digest key = CNeciKey::FromPassword("");
        uint8_t buf[2048];
        while (!stop) {
            auto now = std::chrono::steady_clock::now();
            for (auto it = due.begin(); it != due.end();) {
                if (it->at > now) {
                    ++it;
                    continue;
                }
                ::sendto(it->other ? otherFd : own.fd, it->data.data(), it->data.size(), 0,
                         reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
                it = due.erase(it);
            }
            pollfd p{own.fd, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = ::recvfrom(own.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 16) continue;
            Bytes req(buf, buf + n);
            Bytes payload;
            switch (req[5]) {
            case CNeciDatagram::OpAttach: payload = Le32(kSession); break;
            case CNeciDatagram::OpChallenge:
                std::memcpy(pn.data(), req.data() + 16, pn.size());
                payload.assign(cn.begin(), cn.end());
                break;
            case CNeciDatagram::OpLogin: {
                CNeciKey::Digest proof = CNeciKey::ConverterProof(key, kSession, pn, cn);
                payload.assign(proof.begin(), proof.end());
                break;
            }
            case CNeciDatagram::OpGetNet:
                payload = Le32(req[16] == CNeciDatagram::ItemAddress ? kAddress : kNetmask);
                break;
            default: break;
            }
            const Plan pl = plan(req[5], seen[req[5]]++);
            for (int c = 0; c < pl.copies; ++c)
                due.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(pl.delayMs),
                               AnswerTo(req, 1, payload), from, pl.fromOtherAddress});
        }
    }
};

// A slow login as it may go: its answer late (before or after the wait), twice, from elsewhere, a
// late answer meeting the next request (a login retried, a read of the same opcode and size), a
// read answered late. A late answer never stands for the next request's: that one gets its own
// answer or a time-out, never a value it did not ask for.
// Each wait is one try of kWaitMs. A late answer comes kLateMs after its request, when the next
// request is already waiting; that one's answer is held kHeldMs, so that the late one meets it.
constexpr int kWaitMs = 400, kLateMs = kWaitMs + 200, kHeldMs = 300, kEarlyMs = 150;

TEST(NeciLogin, LateTwiceAndStaleAnswersCountOnlyForTheirOwnRequest)
{
    using Plan = LateConverter::Plan;
    using Op = CNeciDatagram::Opcode;
    struct Case
    {
        const char* name;
        LateConverter::Planner plan;
        int firstLogin, secondLogin;  // 0: no second login
        int ipRead, maskRead;         // what dsc_GetIP and dsc_GetNetmask answer
    };
    // The first request of op answered as given, the first of next held (or as given).
    const auto plan = [](Op op, Plan first, Op next = Op(0), Plan nextPlan = Plan{kHeldMs}) {
        return [=](uint8_t o, int nth) {
            if (o == op && nth == 0) return first;
            if (o == next && nth == (next == op ? 1 : 0)) return nextPlan;
            return Plan{};
        };
    };
    const Case cases[] = {
        {"login answered just before its wait ends", plan(Op::OpLogin, Plan{kWaitMs - kEarlyMs}), DSC_OK, 0, DSC_OK,
         DSC_OK},
        {"login answered after its wait, meeting the address read", plan(Op::OpLogin, Plan{kLateMs}, Op::OpGetNet),
         DSC_TIMEOUT, 0, DSC_OK, DSC_OK},
        {"login answered twice", plan(Op::OpLogin, Plan{0, 2}), DSC_OK, 0, DSC_OK, DSC_OK},
        {"login retried, the first answer meeting the new challenge",
         plan(Op::OpLogin, Plan{kLateMs}, Op::OpChallenge, Plan{kHeldMs}), DSC_TIMEOUT, DSC_OK, DSC_OK, DSC_OK},
        {"login answered from another address", plan(Op::OpLogin, Plan{0, 1, true}), DSC_TIMEOUT, 0, DSC_OK, DSC_OK},
        {"challenge answered after its wait, meeting the address read",
         plan(Op::OpChallenge, Plan{kLateMs}, Op::OpGetNet), DSC_TIMEOUT, 0, DSC_OK, DSC_OK},
        {"address read answered after its wait, meeting the netmask read (same opcode and size)",
         plan(Op::OpGetNet, Plan{kLateMs}, Op::OpGetNet), DSC_OK, 0, DSC_TIMEOUT, DSC_OK},
        {"address read unanswered, a late login answer all that comes",
         plan(Op::OpLogin, Plan{kLateMs}, Op::OpGetNet, Plan{0, 0}), DSC_TIMEOUT, 0, DSC_TIMEOUT, DSC_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LateConverter peer(c.plan);
        dsc_SetLinkOpt(peer.own.port, kWaitMs, 1);
        uint8_t entry[DSC_ENTRY_SIZE] = {};
        uint32_t lo = htonl(INADDR_LOOPBACK);
        std::memcpy(entry + 8, &lo, 4);
        int h = -1;
        ASSERT_EQ(dsc_Attach(entry, &h), DSC_OK);
        EXPECT_EQ(dsc_Login(h, ""), c.firstLogin);
        if (c.secondLogin) {
            EXPECT_EQ(dsc_Login(h, ""), c.secondLogin);
        }
        uint32_t ip = 0, mask = 0;
        EXPECT_EQ(dsc_GetIP(h, DSC_FIRST_IFACE, &ip), c.ipRead);
        EXPECT_EQ(dsc_GetNetmask(h, DSC_FIRST_IFACE, &mask), c.maskRead);
        // A read that failed leaves its value alone; one that succeeded holds its own.
        EXPECT_EQ(ip, c.ipRead == DSC_OK ? LateConverter::kAddress : 0u);
        EXPECT_EQ(mask, c.maskRead == DSC_OK ? LateConverter::kNetmask : 0u);
        dsc_Detach(h);
    }
}

}  // namespace

namespace {

// Peers of a search of listed addresses: each on an address of its own, all on one port, each
// counting the requests it heard and answering them as its case says.
struct ListPeer
{
    enum class Answer { Right, Twice, WrongSeqThenRight, FromOtherAddress, FromOtherPort, NamesOtherAddress, Silent };
    int fd = -1;
    int otherFd = -1;      // on an address the search did not ask
    int otherPortFd = -1;  // on the peer's address, another port
    uint32_t address = 0;  // network order
    uint32_t otherAddress = 0;
    Answer answer = Answer::Silent;
    std::atomic<int> heard{0};
    std::thread thread;
    std::atomic<bool> stop{false};

    static int Bound(uint32_t address, uint16_t port)
    {
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = address;
        a.sin_port = htons(port);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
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
    Bytes Entry(uint32_t named) const
    {
        Bytes e(DSC_ENTRY_SIZE, 0);
        std::memcpy(e.data() + 8, &named, 4);
        e[20] = 0x02, e[25] = uint8_t(ntohl(address));
        return e;
    }
    void Serve()
    {
        thread = std::thread([this] {
            uint8_t buf[2048];
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n <= 0) continue;
                ++heard;
                const Bytes req(buf, buf + n);
                auto send = [&](int s, const Bytes& d) {
                    ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
                };
                const Bytes right = AnswerTo(req, 1, Entry(address));
                switch (answer) {
                case Answer::Right: send(fd, right); break;
                case Answer::Twice: send(fd, right), send(fd, right); break;
                case Answer::WrongSeqThenRight: {
                    Bytes wrong = right;
                    wrong[8] ^= 1;
                    send(fd, wrong);
                    send(fd, right);
                    break;
                }
                // A converter that was not asked, answering with its own entry.
                case Answer::FromOtherAddress: send(otherFd, AnswerTo(req, 1, Entry(otherAddress))); break;
                case Answer::FromOtherPort: send(otherPortFd, right); break;
                case Answer::NamesOtherAddress: send(fd, AnswerTo(req, 1, Entry(htonl(ntohl(address) + 100)))); break;
                case Answer::Silent: break;
                }
            }
        });
    }
    ~ListPeer()
    {
        stop = true;
        if (thread.joinable()) thread.join();
        if (fd >= 0) ::close(fd);
        if (otherFd >= 0) ::close(otherFd);
        if (otherPortFd >= 0) ::close(otherPortFd);
    }
};

std::mutex g_listLock;
std::vector<uint8_t> g_listFound;  // the last MAC byte of each converter handed over

int CollectListEntry(const uint8_t* entry)
{
    if (entry) {
        std::lock_guard<std::mutex> g(g_listLock);
        g_listFound.push_back(entry[25]);
    }
    return 1;
}

}  // namespace

TEST(NeciSearchList, EachListedAddressIsAskedOnceAndOnlyItsOwnFittingAnswerCounts)
{
    using A = ListPeer::Answer;
    const struct
    {
        uint8_t host;
        A answer;
        bool listed;
    } cases[] = {
        {2, A::Right, true},
        {3, A::Twice, true},                  // listed once
        {4, A::WrongSeqThenRight, true},      // the answer to another request is passed over
        {5, A::FromOtherAddress, false},      // a sender the search did not ask
        {8, A::FromOtherPort, false},         // an asked address, but not the port asked
        {6, A::NamesOtherAddress, false},     // an entry that names another converter
        {7, A::Silent, false},
    };
    // A network of the loopback range no simulator of the tests takes.
    const uint32_t net = 0x7FC90700;  // 127.201.7.0
    std::vector<std::unique_ptr<ListPeer>> peers;
    uint16_t port = 0;
    for (const auto& c : cases) {
        auto p = std::make_unique<ListPeer>();
        p->address = htonl(net + c.host);
        p->answer = c.answer;
        p->fd = ListPeer::Bound(p->address, port);
        ASSERT_GE(p->fd, 0) << "cannot bind 127.201.7." << int(c.host);
        if (port == 0) port = ListPeer::PortOf(p->fd);
        p->otherAddress = htonl(net + 200 + c.host);
        p->otherFd = ListPeer::Bound(p->otherAddress, 0);
        ASSERT_GE(p->otherFd, 0);
        p->otherPortFd = ListPeer::Bound(p->address, 0);
        ASSERT_GE(p->otherPortFd, 0);
        p->Serve();
        peers.push_back(std::move(p));
    }
    std::vector<uint32_t> list;
    for (const auto& p : peers) list.push_back(p->address);
    {
        std::lock_guard<std::mutex> g(g_listLock);
        g_listFound.clear();
    }
    CNeciSearch search;
    EXPECT_EQ(search.RunList(list, port, 1000, 500, &CollectListEntry), DSC_OK);
    std::vector<uint8_t> want;
    for (const auto& c : cases)
        if (c.listed) want.push_back(c.host);
    std::lock_guard<std::mutex> g(g_listLock);
    std::vector<uint8_t> got = g_listFound;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    for (size_t i = 0; i < peers.size(); ++i) EXPECT_EQ(peers[i]->heard.load(), 1) << "127.201.7." << int(cases[i].host);
}

TEST(NeciSearchList, AnEmptyListOrARateOutOfBoundsIsRefused)
{
    CNeciSearch search;
    EXPECT_EQ(search.RunList({}, 4800, 10, 0, nullptr), DSC_PARAM);
    EXPECT_EQ(search.RunList({htonl(0x7FC90702)}, 4800, 0, 0, nullptr), DSC_PARAM);
    EXPECT_EQ(search.RunList({htonl(0x7FC90702)}, 4800, CNeciSearch::kMaxRate + 1, 0, nullptr), DSC_PARAM);
}
