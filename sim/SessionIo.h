// The connection of one TCP session: reads that end when the simulator stops or the adapter
// reboots, and writes delayed by the "slow" fault.
#pragma once

#include "Net.h"

#include <string>

namespace kxsim {

class CDevice;
class CFleet;

class CSessionIo {
public:
    CSessionIo(CFleet& fleet, CDevice& device, CFd fd);

    int Fd() const { return m_fd.Get(); }
    // Waits for data up to timeoutMs (-1 without limit): bytes read (> 0), 0 on time-out,
    // -1 when the peer closed, the adapter rebooted or the simulator stops.
    int Read(char* buf, size_t cap, int timeoutMs);
    // Sends after the slow fault's delay; false when the connection is gone.
    bool Send(const std::string& text);
    // False once the adapter rebooted or the simulator stops.
    bool Alive() const;
    void Close() { m_fd.Reset(); }

    CFleet& Fleet() { return m_fleet; }
    CDevice& Device() { return m_device; }

private:
    CFleet& m_fleet;
    CDevice& m_device;
    CFd m_fd;
    unsigned m_generation;
};

} // namespace kxsim
