// The TCP side of every adapter: one listener per adapter and service (telnet, FTP, and what
// later devices add), all watched by one accept thread; each accepted connection runs on a
// session thread of its own.
#pragma once

#include "Net.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxsim {

class CDevice;
class CFleet;

struct STcpService {
    std::string name;
    uint16_t port = 0;
    // Whether the device listens now (e.g. telnet off in chip.ini: the port refuses).
    std::function<bool(const CDevice&)> enabled;
    // Runs on the session's own thread with the accepted, blocking socket.
    std::function<void(CFleet&, CDevice&, CFd)> session;
};

class CTcpServer {
public:
    explicit CTcpServer(CFleet& fleet);
    ~CTcpServer();

    // Before Start.
    void AddService(STcpService service);
    bool Start(std::string& error);
    // Opens or closes the device's listeners as its address, its settings and its boot state say.
    void Rebind(CDevice& device);
    void Join();

private:
    bool BindDevice(CDevice& d, std::string* error);
    void Run();
    void Accept(int listenFd, size_t device, size_t service);

    CFleet& m_fleet;
    std::vector<STcpService> m_services;
    std::mutex m_lock;
    std::vector<std::vector<CFd>> m_fds;          // [device][service]
    std::vector<std::vector<uint32_t>> m_boundIp; // address of each listener
    std::vector<CFd> m_retired;
    unsigned m_version = 0;
    CFd m_wake;
    std::thread m_thread;
};

} // namespace kxsim
