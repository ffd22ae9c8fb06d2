/*
 * Listens for every device on the port of each service it offers and hands accepted connections to
 * sessions spawned by the fleet. The table m_fds[device][service] is shared under m_lock: Start
 * and Rebind change it and raise m_version, and Run rebuilds its poll list when it sees a new
 * version. Services must be added before Start, which sizes the table by their number.
 */
#include "TcpServer.h"

#include "ChipReceiver.h"
#include "Device.h"
#include "Fleet.h"
#include "FtpSession.h"
#include "Kx12Shell.h"
#include "TelnetSession.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace kxsim {

CTcpServer::CTcpServer(CFleet& fleet) : m_fleet(fleet), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    const SOptions& o = fleet.Options();
    auto notKx12 = [](const CDevice& d) { return d.Id().kind != EKind::Kx12; };
    // The test is repeated at each BindDevice, so a change of the telnet setting takes effect with
    // the next Rebind.
    AddService({"telnet", o.telnetPort, [](const CDevice& d) { return d.Telnet().enabled; },
                [](CFleet& f, CDevice& d, CFd fd) {
                    if (d.Id().kind == EKind::Kx12)
                        CKx12Shell(f, d, std::move(fd)).Run();
                    else
                        CTelnetSession(f, d, std::move(fd)).Run();
                }});
    // The KX12 has no FTP server and no flash loader.
    AddService({"ftp", o.ftpPort, notKx12,
                [](CFleet& f, CDevice& d, CFd fd) { CFtpSession(f, d, std::move(fd)).Run(); }});
    AddService({"chip", o.chip.port, notKx12,
                [](CFleet& f, CDevice& d, CFd fd) { RunChipSession(f, d, std::move(fd)); }});
}

CTcpServer::~CTcpServer() { Join(); }

void CTcpServer::AddService(STcpService service) { m_services.push_back(std::move(service)); }

// Brings a device's listeners into line with its present state; the caller holds m_lock. A port
// that cannot be opened does not stop the other services, and as its entry stays empty the next
// call tries it again.
bool CTcpServer::BindDevice(CDevice& d, std::string* error)
{
    // The device's index must equal its place in Devices(), because Accept finds the device by
    // that place.
    size_t i = size_t(d.Id().index);
    bool ok = true;
    for (size_t s = 0; s < m_services.size(); ++s) {
        bool want = !d.Booting() && m_services[s].enabled(d);
        uint32_t ip = d.BindIp();
        CFd& cur = m_fds[i][s];
        // An unchanged listener is kept, along with the connections waiting in its queue.
        if (want && cur.Valid() && m_boundIp[i][s] == ip)
            continue;
        if (cur.Valid()) {
            // Not closed here, as Run may be polling this descriptor on its own thread, and a
            // closed number could be reused for another file. Run closes it once it has stopped
            // polling.
            m_retired.push_back(std::move(cur));
            cur = CFd();
        }
        if (!want)
            continue;
        std::string err;
        CFd fd = Listen(ip, m_services[s].port, 64, &err);
        if (!fd.Valid()) {
            ok = false;
            if (error)
                *error = err;
            else
                fprintf(stderr, "kxsim: %s\n", err.c_str());
            continue;
        }
        cur = std::move(fd);
        m_boundIp[i][s] = ip;
    }
    return ok;
}

bool CTcpServer::Start(std::string& error)
{
    auto& devices = m_fleet.Devices();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_fds.clear();
        m_fds.resize(devices.size());
        m_boundIp.assign(devices.size(), std::vector<uint32_t>(m_services.size(), 0));
        for (auto& v : m_fds)
            v.resize(m_services.size());
        for (auto& d : devices)
            if (!BindDevice(*d, &error))
                return false;
        ++m_version;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CTcpServer::Rebind(CDevice& d)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Before Start there is no table yet; Start will bind the device itself.
        if (m_fds.empty())
            return;
        BindDevice(d, nullptr);
        ++m_version;
    }
    // Run polls without a time limit, so it must be woken to notice the new version. The write
    // follows the change, so the woken thread finds the new table.
    uint64_t one = 1;
    if (::write(m_wake.Get(), &one, sizeof one) < 0) {
    }
}

void CTcpServer::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CTcpServer::Run()
{
    struct SOwner {
        size_t device, service;
    };
    std::vector<pollfd> fds;
    std::vector<SOwner> owner;
    // A version not reached in practice, so the first pass builds the lists.
    unsigned seen = ~0u;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (seen != m_version) {
                // This is the polling thread between two polls, so the old descriptors can be
                // closed now; the list naming them is replaced at once.
                m_retired.clear();
                fds.assign({{m_fleet.StopFd(), POLLIN, 0}, {m_wake.Get(), POLLIN, 0}});
                // Two placeholders for the stop and wake descriptors keep owner in step with fds,
                // so listeners start at index 2.
                owner.assign(2, {0, 0});
                for (size_t i = 0; i < m_fds.size(); ++i)
                    for (size_t s = 0; s < m_fds[i].size(); ++s)
                        if (m_fds[i][s].Valid()) {
                            fds.push_back({m_fds[i][s].Get(), POLLIN, 0});
                            owner.push_back({i, s});
                        }
                seen = m_version;
            }
        }
        if (PollServiceFds(fds, -1) < 0)
            return;
        for (size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                Accept(fds[i].fd, owner[i].device, owner[i].service);
    }
}

void CTcpServer::Accept(int listenFd, size_t device, size_t service)
{
    for (;;) {
        int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval tv{30, 0}; // a peer that stops reading does not hold a session forever
        setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        CDevice& d = *m_fleet.Devices()[device];
        auto fn = m_services[service].session;
        // The shared_ptr lets the lambda be copied while the connection keeps a single owner. The
        // session moves the descriptor out, so the lambda is good for one run.
        auto shared = std::make_shared<CFd>(c);
        CFleet& fleet = m_fleet;
        m_fleet.Spawn([fn, shared, &fleet, &d]() { fn(fleet, d, std::move(*shared)); });
    }
}

} // namespace kxsim
