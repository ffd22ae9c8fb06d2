#pragma once
// Datagrams to one destination (an adapter, or a broadcast address) and from anyone back. The link
// adds no header: a datagram carries exactly the bytes given to Send.
//
// Results (GetResult after WaitDone): open 0 / -1; close 0 / -1 (also with no socket); send 0 / -1;
// receive 0 when a datagram arrived (the request block's receive count holds the bytes delivered,
// at most the capacity; the rest of the datagram is dropped) or when the break flag ended the wait
// (count 0, no message), -2 on time-out ("Timeout"), -1 on a failed wait; send-and-receive the answer
// of its last try (up to m_nRetries). The break flag is seen within 5 ms and cleared by the next
// receive.
#include "links/NetConnection.h"

#include <cstdint>
#include <mutex>
#include <netinet/in.h>

class CUdpConnection : public CNetConnection
{
public:
    CUdpConnection() = default;
    // Breaks off a pending request and closes: the worker must not outlive the link.
    ~CUdpConnection() override;

    int Send(const char* data, int length) override;
    int Receive(char* buffer, int capacity) override;
    int SendReceive(const char* data, int length, char* buffer, int capacity) override;

    void Report(int msgId, int isError, ...) override;

    // The bytes delivered by the last completed receive (the request block's receive count).
    int GetReceivedCount();
    // Sender of the last datagram received (address and port in host order); false when none yet.
    bool GetLastSender(uint32_t& address, uint16_t& port) const;
    // The destination fixed by the last open.
    const sockaddr_in& GetDestination() const { return m_dest; }

protected:
    int Execute(int code) override;
    int DoOpen() override;
    int DoSend() override;
    int DoReceive() override;
    int DoSendReceive() override;

private:
    sockaddr_in m_dest = {};
    sockaddr_in m_lastSender = {};
    bool m_hasSender = false;
    mutable std::mutex m_senderLock;
    int m_nCapacity = 0;
};
