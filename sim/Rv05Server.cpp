#include "Rv05Server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kxsim {

// Given out in turn by index, so converter 5 has the same model as converter 0.
static const uint16_t kModels[] = {0xC119, 0xC129, 0xC109, 0xC118, 0xC128};

// m_faultsIni is built from the member m_stateDir because the parameter has been moved from by
// then. This relies on m_stateDir being declared before m_faultsIni in the class.
CRv05Server::CRv05Server(const SRv05Options& options, std::string stateDir, uint32_t firstIp, uint64_t seed,
                         int stopFd, FAnnounce announce)
    : m_options(options), m_stateDir(std::move(stateDir)), m_firstIp(firstIp), m_seed(seed), m_stopFd(stopFd),
      m_announce(std::move(announce)), m_rng(seed ^ 0x7276303573696DULL), m_faultsIni(m_stateDir + "/faults.ini")
{
}

CRv05Server::~CRv05Server() { Join(); }

bool CRv05Server::Create(std::string& error)
{
    int total = m_options.count + (m_options.unlisted ? 1 : 0);
    if ((m_firstIp & 0x00FFFFFF) + uint32_t(total) > 0x00FFFFFE) {
        error = "the converters do not fit into 127.0.0.0/8";
        return false;
    }
    // Drawn from the run's seed alone, so the same seed gives the same serial numbers and with
    // them the same state folders.
    std::mt19937_64 ids(m_seed ^ 0x5256303549ULL);
    uint32_t r = uint32_t(ids());
    for (int i = 0; i < total; ++i) {
        SRv05Identity id;
        // The unlisted converter comes last: i reaches count only when total was raised by one for
        // it.
        id.unlisted = i == m_options.count;
        id.model = id.unlisted ? 0xC110 : kModels[i % 5];
        // Locally administered MACs, unique in the run; the serial number is their last five bytes.
        uint8_t mac[6] = {0x02, 0xA7, uint8_t(r >> 8), uint8_t(r), uint8_t(i >> 8), uint8_t(i)};
        memcpy(id.mac, mac, 6);
        char serial[16];
        // With r ending in 0x1234 and i = 258 (0x0102) the serial number is A712340102.
        snprintf(serial, sizeof serial, "%02X%02X%02X%02X%02X", mac[1], mac[2], mac[3], mac[4], mac[5]);
        id.serial = serial;
        id.bindIp = m_firstIp + uint32_t(i);
        id.folder = m_stateDir + "/" + id.serial;
        auto c = std::make_unique<CRv05Converter>(std::move(id), m_options);
        if (!c->Install(error))
            return false;
        m_converters.push_back(std::move(c));
    }
    return true;
}

bool CRv05Server::Start(std::string& error)
{
    if (m_converters.empty())
        return true;
    for (auto& c : m_converters) {
        CFd fd = BindUdp(c->Id().bindIp, m_options.port, &error);
        if (!fd.Valid())
            return false;
        // One thread serves every socket, so requests have to wait in the socket's buffer while
        // another converter is being answered.
        int big = 1 << 20;
        setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        m_fds.push_back(std::move(fd));
    }
    m_bcLoop = BindUdp(0x7FFFFFFF, m_options.port, &error);
    if (!m_bcLoop.Valid())
        return false;
    std::string ignored;
    m_bcLimit = BindUdp(0xFFFFFFFF, m_options.port, &ignored); // of use inside a namespace only
    // Started last, because Run builds its poll list from the sockets once and does not look for
    // later ones.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CRv05Server::Join()
{
    // Does not itself ask the thread to end: the stop descriptor must be signalled first, also
    // before destruction, or this waits on.
    if (m_thread.joinable())
        m_thread.join();
}

std::string CRv05Server::DeviceLines() const
{
    std::string text;
    for (auto& c : m_converters)
        text += std::string(c->Id().unlisted ? "rv05-unlisted " : "rv05 ") + FormatIpv4(c->Id().bindIp) + " " +
                c->Id().serial + " dir=" + c->Id().folder + "\n";
    return text;
}

SRv05Faults CRv05Server::FaultsOf(const CRv05Converter& c)
{
    SRv05Faults f;
    f.silent = m_options.silent;
    f.loseRestart = m_options.loseRestart;
    f.refuseLogin = m_options.refuseLogin;
    f.slowMs = m_options.slowMs;
    const CIniText* ini = m_faultsIni.Current();
    if (!ini)
        return f;
    for (const std::string& section : {std::string("all"), c.Id().serial, FormatIpv4(c.Id().bindIp)}) {
        f.lossPercent = ini->GetInt(section, "loss", f.lossPercent);
        f.silent = ini->GetInt(section, "rv05-silent", f.silent) != 0;
        f.loseRestart = ini->GetInt(section, "rv05-lose-restart", f.loseRestart) != 0;
        f.ignoreRestart = ini->GetInt(section, "rv05-ignore-restart", f.ignoreRestart) != 0;
        f.failProgram = ini->GetInt(section, "rv05-program-fail", f.failProgram) != 0;
        f.restartForgets = ini->GetInt(section, "rv05-restart-forgets", f.restartForgets) != 0;
        f.refuseLogin = ini->GetInt(section, "rv05-refuse-login", f.refuseLogin) != 0;
        f.refuseSerialPort = ini->GetInt(section, "rv05-refuse-serial", f.refuseSerialPort);
        f.slowMs = ini->GetInt(section, "slow", f.slowMs);
        f.unansweredOp = ini->GetInt(section, "rv05-unanswered", f.unansweredOp);
    }
    return f;
}

void CRv05Server::Run()
{
    std::vector<pollfd> fds;
    std::vector<int> owner;
    // owner runs parallel to fds. Entry 0 is the stop descriptor, which is why the loop over
    // sockets starts at 1.
    fds.push_back({m_stopFd, POLLIN, 0});
    owner.push_back(-2);
    AddDatagramFds(fds, owner, m_bcLoop, m_bcLimit, m_fds);
    for (;;) {
        // Wake when the next restart ends, to announce it.
        int64_t now = NowMs(), wake = -1;
        std::vector<std::string> events;
        for (auto& c : m_converters) {
            c->Booting(now, events);
            int64_t end = c->BootEnd();
            if (end && (wake < 0 || end < wake))
                wake = end;
        }
        for (auto& e : events)
            m_announce(e);
        // A negative timeout makes poll wait without limit, so a restart already due is clamped to
        // 0. With now 1000 and the nearest end 1500 it waits 500 ms.
        int timeout = wake < 0 ? -1 : int(std::max<int64_t>(0, wake - now));
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (n > 0)
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN)
                    Drain(fds[i].fd, owner[i]);
    }
}

void CRv05Server::Drain(int fd, int index)
{
    // Answers go to this machine's loopback network only.
    DrainLoopbackDatagrams(fd, 512, [&](const uint8_t* data, size_t size, const sockaddr_in& from) {
        std::string sender = FormatIpv4(ntohl(from.sin_addr.s_addr)) + ":" + std::to_string(ntohs(from.sin_port));
        size_t first = index < 0 ? 0 : size_t(index), last = index < 0 ? m_converters.size() : first + 1;
        for (size_t i = first; i < last; ++i) {
            CRv05Converter& c = *m_converters[i];
            SRv05Faults f = FaultsOf(c);
            if (f.silent || (f.lossPercent > 0 && int(m_rng() % 100) < f.lossPercent))
                continue;
            std::vector<std::string> events;
            int64_t now = NowMs();
            c.Booting(now, events);
            std::vector<uint8_t> answer = c.Handle(data, size, sender, now, f, events);
            // Its answer lost: the program's read waits in vain.
            if (f.unansweredOp > 0 && size > 5 && data[5] == f.unansweredOp)
                answer.clear();
            // A slow converter holds its answer (and the others behind it: one thread serves them all).
            if (!answer.empty() && f.slowMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(f.slowMs));
            if (!answer.empty())
                ::sendto(m_fds[i].Get(), answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                         sizeof from);
            for (auto& e : events)
                m_announce(e);
        }
    });
}

} // namespace kxsim
