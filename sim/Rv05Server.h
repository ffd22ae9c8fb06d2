// The simulated RV05 converters of one kxsim run: makes them, binds one UDP socket per converter
// at its address and the converter port, plus the loopback and limited broadcast addresses on the
// same port, and answers on one thread of its own. Faults come from the command line and from the
// rv05-* keys (and loss) of <state>/faults.ini.
#pragma once

#include "Net.h"
#include "Rv05Converter.h"
#include "Rv05Options.h"
#include "WatchedIni.h"

#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kxsim {

class CRv05Server {
public:
    using FAnnounce = std::function<void(const std::string&)>;

    CRv05Server(const SRv05Options& options, std::string stateDir, uint32_t firstIp, uint64_t seed, int stopFd,
                FAnnounce announce);
    ~CRv05Server();

    bool Create(std::string& error);
    bool Start(std::string& error);
    void Join();
    // "rv05 <address> <serial> dir=<folder>" per converter ("rv05-unlisted" for 0xC110).
    std::string DeviceLines() const;
    size_t Count() const { return m_converters.size(); }

private:
    void Run();
    void Drain(int fd, int index); // index -1: a broadcast socket
    SRv05Faults FaultsOf(const CRv05Converter& c);

    const SRv05Options m_options;
    const std::string m_stateDir;
    const uint32_t m_firstIp;
    const uint64_t m_seed;
    const int m_stopFd;
    FAnnounce m_announce;
    std::mt19937_64 m_rng;
    std::vector<std::unique_ptr<CRv05Converter>> m_converters;
    std::vector<CFd> m_fds;
    CFd m_bcLoop, m_bcLimit;
    std::thread m_thread;
    CWatchedIni m_faultsIni;
};

} // namespace kxsim
