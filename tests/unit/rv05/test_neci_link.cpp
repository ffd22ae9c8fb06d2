// The converter library's end of the wire against a fake converter of the test's own: only the
// answer that matches the request counts, whatever else arrives first.
#include "rv05/neci/Neci.h"
#include "rv05/neci/NeciDatagram.h"
#include "rv05/neci/NeciLink.h"
#include "rv05/neci/NeciSearch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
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
