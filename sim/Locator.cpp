/*
 * Answers locator requests over UDP for the whole fleet from one thread. Run polls one socket per
 * device and up to two broadcast sockets; Drain gives a datagram to its device, or to all devices
 * if it was broadcast, and Handle decides what it is. A hello is queued in m_pending under its due
 * time and sent later by SendDue, while an address change is applied at once and gets no reply.
 * The device sockets can be replaced while the thread runs: Rebind swaps one under m_lock, raises
 * m_version and wakes Run, which then rebuilds its poll list.
 */
#include "Locator.h"

#include "Device.h"
#include "Fleet.h"
#include "IniText.h"
#include "Journal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kxsim {

CLocator::CLocator(CFleet& fleet, uint16_t port, uint64_t seed)
    : m_fleet(fleet), m_port(port), m_rng(seed ^ 0x6C6F6361746F72ULL), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CLocator::~CLocator() { Join(); }

// Handle compares the whole datagram with this text, so even one trailing byte makes it something
// else.
const std::string& CLocator::Hello()
{
    static const std::string hello = "0 1 A";
    return hello;
}

// Accepts "<serial> 5 <dhcp> <ip> <netmask> <gateway> ". The serial and dhcp outputs are set only
// on success; the addresses go straight to ParseIpv4, so a caller should not use them after false.
bool CLocator::ParseAddressChange(const std::string& data, std::string& serial, int& dhcp, uint32_t& ip,
                                  uint32_t& netmask, uint32_t& gateway)
{
    // Fields separated by single blanks, a blank after the last one, nothing else.
    if (data.size() < 12 || data.back() != ' ')
        return false;
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        // A field is stored when its closing blank is met, which is why the last one needs a blank
        // as well. Two blanks in a row add an empty field and so fail the count of six.
        if (data[i] == ' ') {
            f.push_back(data.substr(start, i - start));
            start = i + 1;
        }
    }
    if (f.size() != 6 || f[0].empty() || f[1] != "5")
        return false;
    for (char c : f[0])
        if (c <= ' ' || c > '~')
            return false;
    // Nine characters at most keep the number within an int, so stoi below cannot throw. A lone
    // "-" is refused further down.
    if (f[2].empty() || f[2].size() > 9)
        return false;
    size_t k = f[2][0] == '-' ? 1 : 0;
    if (k == f[2].size())
        return false;
    for (; k < f[2].size(); ++k)
        if (f[2][k] < '0' || f[2][k] > '9')
            return false;
    if (!ParseIpv4(f[3], ip) || !ParseIpv4(f[4], netmask) || !ParseIpv4(f[5], gateway))
        return false;
    serial = f[0];
    dhcp = std::stoi(f[2]);
    return true;
}

bool CLocator::Start(std::string& error)
{
    auto& devices = m_fleet.Devices();
    m_deviceFds.clear();
    m_deviceFds.reserve(devices.size());
    // Sockets are stored in the order of Devices(), and Rebind and DeviceFd look them up by the
    // device's index, so the two orders must agree.
    for (auto& d : devices) {
        CFd fd = BindUdp(d->BindIp(), m_port, &error);
        if (!fd.Valid())
            return false;
        m_deviceFds.push_back(std::move(fd));
    }
    m_bcLoop = BindUdp(0x7FFFFFFF, m_port, &error);
    if (!m_bcLoop.Valid())
        return false;
    std::string ignored;
    m_bcLimit = BindUdp(0xFFFFFFFF, m_port, &ignored); // only useful inside a namespace
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CLocator::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CLocator::Rebind(CDevice& d)
{
    std::string error;
    CFd fd = BindUdp(d.BindIp(), m_port, &error);
    // The old socket stays in service when the new one cannot be bound.
    if (!fd.Valid()) {
        fprintf(stderr, "kxsim: %s\n", error.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        size_t i = size_t(d.Id().index);
        // Run may still be polling the old socket, and closing it now would free its number for
        // another descriptor. It is parked here until Run has rebuilt its list.
        m_retired.push_back(std::move(m_deviceFds[i]));
        m_deviceFds[i] = std::move(fd);
        ++m_version;
    }
    uint64_t one = 1;
    // Written after the version was raised, or Run could wake, see nothing new and sleep again. A
    // failed write is ignored: a full event counter is already readable.
    if (::write(m_wake.Get(), &one, sizeof one) < 0) {
    }
}

// The lock covers the lookup, not later use. On Run's thread the number stays valid for the rest
// of the pass, since retired sockets are closed at the top of the loop.
int CLocator::DeviceFd(size_t index)
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_deviceFds[index].Get();
}

void CLocator::Run()
{
    std::vector<pollfd> fds;
    std::vector<int> owner; // device index per pollfd, -1 broadcast, -2 control
    // Differs from the starting version, so the first pass builds the list.
    unsigned seen = ~0u;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (seen != m_version) {
                m_retired.clear(); // no pollfd refers to them after this rebuild
                fds.clear();
                owner.clear();
                fds.push_back({m_fleet.StopFd(), POLLIN, 0});
                owner.push_back(-2);
                fds.push_back({m_wake.Get(), POLLIN, 0});
                owner.push_back(-2);
                AddDatagramFds(fds, owner, m_bcLoop, m_bcLimit, m_deviceFds);
                seen = m_version;
            }
        }
        int timeout = -1;
        if (!m_pending.empty()) {
            // Sleeps no longer than until the earliest queued reply; one already overdue gives a
            // timeout of 0, and an empty queue waits without limit.
            int64_t left = m_pending.begin()->first - NowMs();
            timeout = left > 0 ? int(left) : 0;
        }
        int n = PollServiceFds(fds, timeout);
        if (n < 0)
            return;
        // Entries 0 and 1 are the stop and wake descriptors and carry no datagrams.
        if (n > 0)
            for (size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN)
                    Drain(fds[i].fd, owner[i]);
        SendDue();
    }
}

void CLocator::Drain(int fd, int deviceIndex)
{
    // Answers go only to this machine's loopback network.
    DrainLoopbackDatagrams(fd, 256, [&](const uint8_t* bytes, size_t size, const sockaddr_in& from) {
        std::string data(reinterpret_cast<const char*>(bytes), size);
        auto& devices = m_fleet.Devices();
        if (deviceIndex >= 0)
            Handle(*devices[size_t(deviceIndex)], data, from);
        else
            for (auto& d : devices)
                Handle(*d, data, from);
    });
}

void CLocator::Handle(CDevice& d, const std::string& data, const sockaddr_in& from)
{
    // The KX12 does not answer the locator.
    if (d.Booting() || d.Id().kind == EKind::Kx12)
        return;
    SFaults f = m_fleet.FaultsOf(d);
    if (f.silentUdp)
        return;
    // Drawn separately for each device, so one broadcast may reach some devices and miss others.
    if (f.lossPercent > 0 && int(m_rng() % 100) < f.lossPercent)
        return;
    if (data == Hello()) {
        CJournal::Write(d.BindIp(), "UDP", "HELLO");
        // Queued instead of slept on, so a slow device does not hold up the rest: heard at 1000 ms
        // with slowMs 500, it is due at 1500. The two reply options are fixed now, the reply text
        // when it is sent.
        m_pending.emplace(NowMs() + f.slowMs, SPending{size_t(d.Id().index), from, f.extended, f.rtos});
        return;
    }
    std::string serial;
    SNetConfig net;
    if (ParseAddressChange(data, serial, net.dhcp, net.ip, net.netmask, net.gateway)) {
        // Journaled before the serial is compared, so a broadcast change leaves a line for every
        // device that hears it, not just the one it names.
        CJournal::Write(d.BindIp(), "UDP", "CHANGE " + serial + " " + FormatIpv4(net.ip));
        // The locator sends the serial number with a leading "0", which finders may drop.
        const std::string& own = d.Id().serial;
        if (!EqualNoCase(serial, own) && !EqualNoCase(serial, "0" + own))
            return;
        d.ApplyAddressChange(net);
        m_fleet.MoveServers(d, net.ip);
        // Comes last so that BindIp is read after the servers have moved.
        m_fleet.Announce("kxsim changed " + own + " " + FormatIpv4(net.ip) + " " + FormatIpv4(d.BindIp()));
        return;
    }
    // A handler that takes a datagram writes its own journal line.
    if (!m_extra || !m_extra(d, data, from, DeviceFd(size_t(d.Id().index))))
        CJournal::Write(d.BindIp(), "UDP", "OTHER " + std::to_string(data.size()) + " bytes");
}

void CLocator::SendDue()
{
    int64_t now = NowMs();
    auto& devices = m_fleet.Devices();
    while (!m_pending.empty() && m_pending.begin()->first <= now) {
        SPending p = m_pending.begin()->second;
        // Removed before the boot test, so a device that is booting when its reply falls due drops
        // it for good.
        m_pending.erase(m_pending.begin());
        CDevice& d = *devices[p.device];
        if (d.Booting())
            continue;
        std::string reply = d.LocatorReply(p.extended, p.rtos);
        // Looked up at sending time, so a reply queued before a Rebind leaves through the new
        // socket.
        int fd = DeviceFd(p.device);
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&p.to), sizeof p.to);
    }
}

} // namespace kxsim
