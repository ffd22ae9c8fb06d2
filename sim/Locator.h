// The locator side of every adapter: one UDP socket per adapter bound to its address and the
// locator port (it answers from there), plus two sockets bound to the broadcast addresses
// 127.255.255.255 and 255.255.255.255 on the same port, whose datagrams every adapter hears.
// A socket bound to a unicast address does not receive broadcasts on Linux, hence the two.
#pragma once

#include "Net.h"

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kxsim {

class CDevice;
class CFleet;

class CLocator {
public:
    // A datagram that is neither a hello nor an address change; answers true when it was taken.
    // replyFd is the device's own socket (answers go from there).
    using FExtra = std::function<bool(CDevice& device, const std::string& data, const sockaddr_in& from, int replyFd)>;

    CLocator(CFleet& fleet, uint16_t port, uint64_t seed);
    ~CLocator();

    void SetExtraHandler(FExtra handler) { m_extra = std::move(handler); }
    bool Start(std::string& error);
    // Binds the device's socket anew at its BindIp (after a move).
    void Rebind(CDevice& device);
    void Join();

    // The exact datagrams of the wire.
    static const std::string& Hello();
    // Parses "%s 5 %d %s %s %s " exactly; false when the text is not of that form.
    static bool ParseAddressChange(const std::string& data, std::string& serial, int& dhcp, uint32_t& ip,
                                   uint32_t& netmask, uint32_t& gateway);

private:
    struct SPending {
        size_t device;
        sockaddr_in to;
        bool extended;
        std::string rtos;
    };
    void Run();
    void Drain(int fd, int deviceIndex); // deviceIndex -1: a broadcast socket
    void Handle(CDevice& d, const std::string& data, const sockaddr_in& from);
    void SendDue();
    int DeviceFd(size_t index);

    CFleet& m_fleet;
    const uint16_t m_port;
    std::mt19937_64 m_rng;
    FExtra m_extra;
    std::mutex m_lock;
    std::vector<CFd> m_deviceFds;
    std::vector<CFd> m_retired;
    CFd m_bcLoop;  // 127.255.255.255
    CFd m_bcLimit; // 255.255.255.255
    CFd m_wake;
    unsigned m_version = 0;
    std::multimap<int64_t, SPending> m_pending; // by due time; locator thread only
    std::thread m_thread;
};

} // namespace kxsim
