/*
 * Builds the adapters and their servers, then looks after reboots, address moves and session
 * threads. Create has to succeed before Start, since it makes the objects that Start and the other
 * methods use. A reboot takes devices down, waits, reads their settings again and moves their
 * servers if the address changed. Stop signals the stop descriptor, then joins the servers and,
 * last, the sessions.
 */
#include "Fleet.h"

#include "Kx12FileServer.h"
#include "Locator.h"
#include "TcpServer.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace kxsim {

CFleet::CFleet(const SOptions& options) : m_options(options), m_stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

// The threads are joined before the folder goes, as they may still use files in it. Only a
// temporary folder made by Create is removed; one named in the options stays.
CFleet::~CFleet()
{
    Stop();
    if (m_ownStateDir && !m_stateDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_stateDir, ec);
    }
}

// Moves x on by a fixed step and mixes a copy of it, so equal seeds give equal sequences.
static uint64_t SplitMix(uint64_t& x)
{
    uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

static const char* kDefaultChipIni =
    "[IP]\r\nADDRESS=\r\nNETMASK=\r\nGATEWAY=\r\nDHCP=0\r\nTCPIPMEM=60\r\n\r\n"
    "[TELNET]\r\nENABLE=1\r\n\r\n"
    "[FTP]\r\nENABLE=1\r\n\r\n"
    "[STDIO]\r\nFOCUS=SHELL\r\n";

bool CFleet::Create(std::string& error)
{
    if (m_options.stateDir.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxsim-XXXXXX";
        // mkdtemp replaces the X's in place, so templ holds the real path afterwards.
        if (!::mkdtemp(templ.data())) {
            error = "cannot make a temporary state folder";
            return false;
        }
        m_stateDir = templ;
        m_ownStateDir = true;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(m_options.stateDir, ec);
        m_stateDir = std::filesystem::absolute(m_options.stateDir, ec).lexically_normal().string();
        if (!m_stateDir.empty() && m_stateDir.size() > 1 && m_stateDir.back() == '/')
            m_stateDir.pop_back();
        // Errors from the calls above are not looked at one by one; this test decides whether the
        // folder is usable.
        if (!std::filesystem::is_directory(m_stateDir)) {
            error = "cannot make the state folder " + m_options.stateDir;
            return false;
        }
    }
    m_faults = std::make_unique<CFaultControl>(m_options.faults, m_stateDir + "/faults.ini");

    std::string templ = kDefaultChipIni;
    if (!m_options.chipIniTemplate.empty()) {
        std::ifstream in(m_options.chipIniTemplate, std::ios::binary);
        if (!in) {
            error = "cannot read " + m_options.chipIniTemplate;
            return false;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        templ = ss.str();
    }

    // Without a given seed, two 32-bit draws make up the 64 bits. A fixed seed and the same device
    // counts repeat the serial numbers, and so the folder names.
    uint64_t seed = m_options.haveSeed ? m_options.seed : std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32);
    uint64_t rng = seed;
    std::set<std::string> serials;
    int total = m_options.kx16 + m_options.kx160 + m_options.kx12;
    // Devices are numbered by kind: kx16, then kx160, then kx12. With counts 2, 1 and 1, index 3
    // is the first kx12, and nth is 3 - 2 - 1 + 1 = 1.
    for (int i = 0; i < total; ++i) {
        SIdentity id;
        bool k16 = i < m_options.kx16;
        bool k12 = i >= m_options.kx16 + m_options.kx160;
        id.kind = k16 ? EKind::Kx16 : k12 ? EKind::Kx12 : EKind::Kx160;
        id.kindName = k16 ? "kx16" : k12 ? "kx12" : "kx160";
        id.index = i;
        do {
            uint64_t r = SplitMix(rng);
            char buf[16];
            // The first digit is 1 to 9 and seven hexadecimal digits follow: r = 0x1234 gives 1 +
            // 4660 % 9 = 8 and 0x12, so "80000012". The loop draws again on a duplicate, because
            // the serial number also names the device's folder.
            snprintf(buf, sizeof buf, "%X%07X", unsigned(1 + r % 9), unsigned((r >> 8) & 0xFFFFFFF));
            id.serial = buf;
        } while (!serials.insert(id.serial).second);
        char mac[16];
        snprintf(mac, sizeof mac, "0012A4%06X", unsigned(SplitMix(rng) & 0xFFFFFF));
        id.mac = mac;
        int nth = k16 ? i + 1 : k12 ? i - m_options.kx16 - m_options.kx160 + 1 : i - m_options.kx16 + 1;
        char name[32];
        snprintf(name, sizeof name, "%s_%03d", k16 ? "KX16" : k12 ? "KX12" : "KX160", nth);
        id.name = name;
        id.rtosVersion = k16 ? "1.10" : k12 ? "1.40" : "1.30";
        id.model = k16 ? "KX16" : k12 ? "KX12" : "KX160";
        id.bootLoader = k16 ? "1.02" : k12 ? "1.00" : "1.20";
        id.hwRevision = k16 ? "2.1" : k12 ? "1.2" : "3.0";
        id.identification = "VARNOK";
        id.target = k16 ? "SC12-IPC" : k12 ? "KX12" : "SC143-IPC";
        id.folder = m_stateDir + "/" + id.serial;
        SNetConfig net;
        net.ip = m_options.firstIp + uint32_t(i);
        auto dev = std::make_unique<CDevice>(std::move(id), net, m_options.defaultLogin);
        if (!dev->Install(templ, error))
            return false;
        dev->Boot(); // reads back the address Install wrote
        m_devices.push_back(std::move(dev));
    }
    m_locator = std::make_unique<CLocator>(*this, m_options.locatorPort, seed);
    m_tcp = std::make_unique<CTcpServer>(*this);
    m_kx12Files = std::make_unique<CKx12FileServer>(*this, m_options.kx12Port, seed);
    return true;
}

bool CFleet::Start(std::string& error)
{
    // The first failure skips the remaining servers; those already started run until Stop.
    return m_locator->Start(error) && m_tcp->Start(error) && m_kx12Files->Start(error);
}

void CFleet::Stop()
{
    // Only the first call does the work, so the destructor may call Stop again.
    if (m_stopping.exchange(true))
        return;
    // An eventfd takes writes of eight bytes, hence the type.
    uint64_t one = 1;
    if (::write(m_stop.Get(), &one, sizeof one) < 0) {
        // the descriptor stays readable once written; nothing else to do
    }
    if (m_locator)
        m_locator->Join();
    if (m_tcp)
        m_tcp->Join();
    if (m_kx12Files)
        m_kx12Files->Join();
    std::list<SSession> sessions;
    {
        std::lock_guard<std::mutex> g(m_sessionLock);
        // Swapping lets the joins run without the lock, which a session may need in Spawn. The
        // list nodes keep their addresses, so the reference each thread holds stays valid. Spawn
        // tests m_stopping under this lock, so no session is added after the swap.
        sessions.swap(m_sessions);
    }
    for (auto& s : sessions)
        if (s.thread.joinable())
            s.thread.join();
}

SFaults CFleet::FaultsOf(const CDevice& d)
{
    // The bound address selects the section, not the one in the settings, which can differ from
    // it.
    return m_faults->For(d.Id().serial, FormatIpv4(d.BindIp()));
}

void CFleet::MoveServers(CDevice& d, uint32_t ip)
{
    // Held from the search to SetBindIp, so two devices moving at once cannot both take the same
    // free address.
    std::lock_guard<std::mutex> g(m_moveLock);
    if (ip == d.BindIp() || !IsLoopback(ip) || ip == 0x7FFFFFFF)
        return;
    for (auto& other : m_devices)
        if (other.get() != &d && other->BindIp() == ip) {
            fprintf(stderr, "kxsim: %s keeps %s: %s is held by %s\n", d.Id().serial.c_str(),
                    FormatIpv4(d.BindIp()).c_str(), FormatIpv4(ip).c_str(), other->Id().serial.c_str());
            return;
        }
    d.SetBindIp(ip);
    m_locator->Rebind(d);
    m_tcp->Rebind(d);
}

// All devices go down together and share one wait, so rebooting ten takes about as long as
// rebooting one. A stop cuts the wait short.
void CFleet::Reboot(const std::vector<CDevice*>& devices)
{
    for (CDevice* d : devices) {
        d->SetBooting(true);
        d->NextGeneration();
        m_tcp->Rebind(*d); // closes the listeners while it boots
    }
    SleepUnlessStopped(m_options.bootMs, StopFd());
    for (CDevice* d : devices) {
        uint32_t ip = d->Boot();
        MoveServers(*d, ip);
        // Has to come before the Rebind below, which would otherwise still find the device booting
        // and keep its listeners closed.
        d->SetBooting(false);
        m_tcp->Rebind(*d);
        Announce("kxsim rebooted " + d->Id().serial + " " + FormatIpv4(d->BindIp()));
    }
}

// The lock keeps lines from different threads whole, and the flush gets each one at once to a
// program reading through a pipe.
void CFleet::Announce(const std::string& line)
{
    std::lock_guard<std::mutex> g(m_outLock);
    fputs((line + "\n").c_str(), stdout);
    fflush(stdout);
}

// The caller must hold m_sessionLock. Setting done is a thread's last step, so the join hardly
// waits; it must precede the erase, since destroying a joinable std::thread ends the program.
void CFleet::ReapSessions()
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->done.load()) {
            it->thread.join();
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

void CFleet::Spawn(std::function<void()> fn)
{
    std::lock_guard<std::mutex> g(m_sessionLock);
    if (m_stopping.load())
        return;
    ReapSessions();
    // The entry is made before its thread because the thread keeps a reference to it, and
    // std::list never moves its elements. The lock held here also keeps ReapSessions from seeing a
    // finished session before s.thread is assigned.
    m_sessions.emplace_back();
    SSession& s = m_sessions.back();
    s.thread = std::thread([fn = std::move(fn), &s]() {
        fn();
        s.done.store(true);
    });
}

} // namespace kxsim
