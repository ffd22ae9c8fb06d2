// The KX12 adapter's side of its UDP file protocol: one socket per KX12 on its address and the
// file port, all served by one thread. A file query says whether the adapter wants the file (it
// keeps a file of the same size and time); the numbered data blocks that follow go into a
// temporary file beside the target, which takes the target's place once the last block is in.
#pragma once

#include "Net.h"

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kxsim {

class CDevice;
class CFleet;

class CKx12FileServer {
public:
    CKx12FileServer(CFleet& fleet, uint16_t port, uint64_t seed);
    ~CKx12FileServer();

    bool Start(std::string& error);
    void Join();

private:
    // The file being received by one adapter.
    struct STransfer {
        bool active = false;   // a query asked for the file and its blocks are due
        std::string target;    // host path of the file
        std::string temp;      // where its blocks go until the last one
        uint32_t size = 0;
        int blocks = 0;
        int lastAccepted = -1; // a repeat of this block is accepted again
        CFd fd;
    };
    struct SAdapter {
        CDevice* device = nullptr;
        CFd fd;
        STransfer transfer;
    };

    void Run();
    void Drain(SAdapter& a);
    // The answer to one request (empty: none).
    std::string Handle(SAdapter& a, const std::string& request);
    std::string Query(SAdapter& a, const std::string& request);
    std::string Block(SAdapter& a, const std::string& request, int forcedError);
    void Abandon(STransfer& t);

    CFleet& m_fleet;
    const uint16_t m_port;
    std::mt19937_64 m_rng;
    std::vector<SAdapter> m_adapters;
    std::thread m_thread;
};

} // namespace kxsim
