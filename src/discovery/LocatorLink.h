#pragma once
// The locator's UDP link: a receive buffer that holds the replies of a whole network to one hello,
// and the replies already waiting taken on the caller's thread, not handed to the worker one by one.
#include "links/UdpConnection.h"

#include <cstdint>

class CLocatorLink : public CUdpConnection
{
public:
    // Room for the replies of 1000 adapters (each datagram costs the kernel far more than its bytes).
    static constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

    ~CLocatorLink() override;

    // Waits at most ms for a datagram to arrive, so that a caller without a request pending sees
    // the first reply at once. Only while no request is pending; true when one is waiting.
    bool WaitDatagram(uint32_t ms);
    // A reply already waiting, taken at once on the caller's thread without a request to the
    // worker; never waits. Only while no request is pending. Its length (a longer datagram is cut
    // to capacity), 0 when none is waiting (empty datagrams are taken and skipped), -1 on an error.
    // A datagram the answer filter refuses is dropped, as the worker drops it.
    int ReceiveWaiting(char* buffer, int capacity);
    // Sends one datagram to address:port (host order) at once from the caller's thread, beside any
    // request the worker has pending (a receive): the hellos of a range search. False when not sent.
    bool SendTo(uint32_t address, uint16_t port, const char* data, int length);
    // The receive buffer the kernel granted after the last open (0 before).
    int ReceiveBufferBytes() const { return m_grantedBuffer; }

protected:
    int DoOpen() override;

private:
    // Refused datagrams dropped by one ReceiveWaiting at most.
    static constexpr int kMaxRefusedPerCall = 4096;

    int m_grantedBuffer = 0;
};
