// A session with an RV05 converter through the converter library, against a converter of the
// target's own on 127.0.0.1 whose answers come from the input: right, stale (an earlier request's),
// doubled, of another session or opcode, cut, from another port, failures, silence, and restarts
// that forget the session. Between them the library is asked in the order the input says (reads,
// writes, log-outs, a new attach). No crash; a call answers success only when the converter sent
// the fitting answer to that very request; a login never succeeds (this converter cannot prove the
// password).
#include "rv05/neci/Neci.h"
#include "rv05/neci/NeciDatagram.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kAnswerWaitMs = 8;
constexpr size_t kMaxCalls = 8;

int UdpSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int PortOf(int fd)
{
    sockaddr_in a{};
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
}

// The converter: each request takes the next step of the script.
class CScriptedConverter
{
public:
    CScriptedConverter(const uint8_t* script, size_t size) : m_script(script), m_size(size) {}
    bool Start()
    {
        m_fd = UdpSocket();
        m_other = UdpSocket();
        if (m_fd < 0 || m_other < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0) return false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    ~CScriptedConverter()
    {
        if (m_thread.joinable()) {
            ::close(m_stop[1]);
            m_thread.join();
            ::close(m_stop[0]);
        }
        if (m_fd >= 0) ::close(m_fd);
        if (m_other >= 0) ::close(m_other);
    }
    int Port() const { return PortOf(m_fd); }
    // Requests seen, and whether the last one got its fitting success answer.
    void Last(size_t& requests, bool& fittingOk)
    {
        std::lock_guard<std::mutex> g(m_lock);
        requests = m_requests;
        fittingOk = m_fittingOk;
    }

private:
    uint8_t Next() { return m_pos < m_size ? m_script[m_pos++] : 0; }
    void Send(int fd, const sockaddr_in& to, const std::vector<uint8_t>& d)
    {
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::vector<uint8_t> Answer(uint8_t op, uint32_t seq, uint32_t session, int32_t status, size_t payload)
    {
        std::vector<uint8_t> d(CNeciDatagram::kHeaderSize + 4 + payload, 0);
        const uint8_t magic[4] = {'R', 'V', 'N', 'C'};
        std::memcpy(d.data(), magic, 4);
        d[4] = CNeciDatagram::kVersion;
        d[5] = op;
        d[6] = CNeciDatagram::kAnswerFlag;
        CNeciDatagram::PutLe32(&d[8], seq);
        CNeciDatagram::PutLe32(&d[12], session);
        CNeciDatagram::PutLe32(&d[16], uint32_t(status));
        for (size_t i = 0; i < payload; ++i) d[20 + i] = Next();
        return d;
    }
    void OnRequest(const uint8_t* r, size_t n, const sockaddr_in& from)
    {
        if (n < CNeciDatagram::kHeaderSize) return;
        const uint8_t op = r[5];
        const uint32_t seq = CNeciDatagram::GetLe32(r + 8);
        uint32_t session = CNeciDatagram::GetLe32(r + 12);
        size_t size = CNeciDatagram::AnswerPayloadSize(op);
        // A configuration piece carries its offset and the bytes asked for.
        if (op == CNeciDatagram::OpReadConfig && n >= CNeciDatagram::kHeaderSize + 6)
            size = 4 + size_t(r[20] | r[21] << 8);
        const uint8_t step = Next() % 11;
        const int32_t failure = -1 - int32_t(Next() % 13);
        {
            // Noted before the answer goes out: the library may look as soon as it has it.
            std::lock_guard<std::mutex> g(m_lock);
            ++m_requests;
            m_fittingOk = step == 0 || step == 5 || step == 10;
        }
        switch (step) {
        case 0: Send(m_fd, from, Answer(op, seq, session, DSC_OK, size)); break;
        case 1: Send(m_fd, from, Answer(op, seq, session, failure, 0)); break;
        case 2: Send(m_fd, from, Answer(op, seq - 1, session, DSC_OK, size)); break;
        case 3: Send(m_fd, from, Answer(op, seq, session ^ (1u + Next()), DSC_OK, size)); break;
        case 4: Send(m_fd, from, Answer(uint8_t(op + 1), seq, session, DSC_OK, size)); break;
        case 5:
            Send(m_fd, from, Answer(op, seq, session, DSC_OK, size));
            Send(m_fd, from, Answer(op, seq, session, DSC_OK, size));
            break;
        case 6: Send(m_fd, from, Answer(op, seq, session, DSC_OK, size > 0 && (Next() & 1) ? size - 1 : size + 1)); break;
        case 7: break;  // silence
        case 8: Send(m_fd, from, Answer(op, seq, session, -13, 0)); break;  // restarted: session forgotten
        case 9: Send(m_other, from, Answer(op, seq, session, DSC_OK, size)); break;
        default: {
            std::vector<uint8_t> junk(Next() % 40);
            for (auto& b : junk) b = Next();
            Send(m_fd, from, junk);
            Send(m_fd, from, Answer(op, seq, session, DSC_OK, size));
        }
        }
    }
    void Run()
    {
        uint8_t buf[CNeciDatagram::kMaxSize + 64];
        for (;;) {
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) return;
            if (p[1].revents) return;
            sockaddr_in from{};
            socklen_t l = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l);
            if (n > 0) OnRequest(buf, size_t(n), from);
        }
    }

    const uint8_t* m_script;
    size_t m_size, m_pos = 0;
    int m_fd = -1, m_other = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_lock;
    size_t m_requests = 0;
    bool m_fittingOk = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The calls first (their count in the first byte), the converter's script after them.
    const size_t calls = std::min<size_t>(data[0] % (kMaxCalls + 1), size - 1);
    const uint8_t* order = data + 1;
    CScriptedConverter converter(data + 1 + calls, size - 1 - calls);
    if (!converter.Start()) return 0;
    dsc_SetLinkOpt(converter.Port(), kAnswerWaitMs, 1);

    uint8_t entry[DSC_ENTRY_SIZE] = {};
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(entry + 8, loopback, 4);
    size_t sent = 0;
    // Each call that reaches the converter is one request (one try); its success must be earned.
    const auto check = [&](int r, bool counts) {
        size_t requests = 0;
        bool fitting = false;
        converter.Last(requests, fitting);
        if (r == DSC_OK && counts && (requests != sent || !fitting)) std::abort();
    };
    int handle = -1;
    ++sent;
    int r = dsc_Attach(entry, &handle);
    check(r, true);
    if (r != DSC_OK) return 0;
    for (size_t i = 0; i < calls; ++i) {
        char name[DSC_NAME_SIZE];
        uint32_t words[3], value = 0;
        int count = 0;
        uint8_t table[DSC_IFTABLE_SIZE], config[1500];
        DscSerialIo io{};
        switch (order[i] % 9) {
        case 0: ++sent; check(dsc_GetName(handle, name), true); break;
        case 1: ++sent; check(dsc_GetIP(handle, 0, &value), true); break;
        case 2: ++sent; check(dsc_GetKernelInfo(handle, words), true); break;
        case 3: ++sent; check(dsc_GetIfConfig(handle, 1, &count, table), true); break;
        case 4: ++sent; check(dsc_GetSerialIOCtl(handle, 1, 0, &io), true); break;
        case 5: ++sent; check(dsc_SetIP(handle, 0, 0x0100007F), true); break;
        case 6: {
            // Two pieces: the second may meet the first one's doubled answer.
            r = dsc_RecvAPConfig(handle, config, sizeof config);
            size_t requests = 0;
            bool fitting = false;
            converter.Last(requests, fitting);
            sent = requests;
            if (r == DSC_OK && !fitting) std::abort();
            break;
        }
        case 7: {
            // The challenge may be answered; the login proof cannot be.
            r = dsc_Login(handle, "password");
            size_t requests = 0;
            bool fitting = false;
            converter.Last(requests, fitting);
            sent = requests;
            if (r == DSC_OK) std::abort();
            break;
        }
        default:
            // A new session: the old handle goes (its detach need not be answered).
            ++sent;
            dsc_Detach(handle);
            ++sent;
            r = dsc_Attach(entry, &handle);
            check(r, true);
            if (r != DSC_OK) return 0;
        }
    }
    ++sent;
    dsc_Detach(handle);
    return 0;
}
