// All simulated adapters of one kxsim run and the servers they share: the locator thread
// (UDP), the KX12 file protocol thread (UDP), the TCP accept thread, the session threads, the stop signal, the fault control.
#pragma once

#include "Device.h"
#include "FaultControl.h"
#include "Net.h"
#include "Options.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxsim {

class CKx12FileServer;
class CLocator;
class CTcpServer;

class CFleet {
public:
    explicit CFleet(const SOptions& options);
    ~CFleet();
    CFleet(const CFleet&) = delete;
    CFleet& operator=(const CFleet&) = delete;

    // Makes the state folder and every device with its drives and chip.ini.
    bool Create(std::string& error);
    // Binds every device's servers and starts the threads.
    bool Start(std::string& error);
    // Ends every thread (sessions included) and waits for them.
    void Stop();

    const SOptions& Options() const { return m_options; }
    const std::string& StateDir() const { return m_stateDir; }
    std::vector<std::unique_ptr<CDevice>>& Devices() { return m_devices; }
    CFaultControl& Faults() { return *m_faults; }
    CLocator& Locator() { return *m_locator; }
    CTcpServer& Tcp() { return *m_tcp; }
    // Readable once the simulator stops; every wait also watches it.
    int StopFd() const { return m_stop.Get(); }
    bool Stopping() const { return m_stopping.load(); }

    SFaults FaultsOf(const CDevice& d);
    // Moves the device's servers to ip when it is a loopback address no other device holds.
    void MoveServers(CDevice& d, uint32_t ip);
    // Restarts devices: they fall silent, their sessions end, and after the boot time they come
    // back with what a:\chip.ini says. Blocks until they are back.
    void Reboot(const std::vector<CDevice*>& devices);
    // Writes one line to standard output at once (lines of several threads never mix).
    void Announce(const std::string& line);
    // Runs fn on a session thread of its own; joined at Stop.
    void Spawn(std::function<void()> fn);

private:
    struct SSession {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void ReapSessions();

    SOptions m_options;
    std::string m_stateDir;
    bool m_ownStateDir = false;
    std::vector<std::unique_ptr<CDevice>> m_devices;
    std::unique_ptr<CFaultControl> m_faults;
    std::unique_ptr<CLocator> m_locator;
    std::unique_ptr<CTcpServer> m_tcp;
    std::unique_ptr<CKx12FileServer> m_kx12Files;
    CFd m_stop;
    std::atomic<bool> m_stopping{false};
    std::mutex m_moveLock;
    std::mutex m_outLock;
    std::mutex m_sessionLock;
    std::list<SSession> m_sessions;
};

} // namespace kxsim
