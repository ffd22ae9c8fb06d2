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
//
// A link that speaks request and answer sets an answer filter: a datagram the filter refuses is
// dropped and the wait goes on within the same time-out, and whatever is waiting is dropped before
// each send, since it can only answer an earlier request.
#include "links/NetConnection.h"

#include <cstdint>
#include <functional>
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
    // The same exchange executed on the calling thread (RunHere), for a caller that would only wait
    // for it: -1 when nothing was queued, else 0 with the exchange done.
    int SendReceiveHere(const char* data, int length, char* buffer, int capacity)
    {
        return RunHere(REQ_SENDRECEIVE, data, length, buffer, capacity);
    }

    void Report(int msgId, int isError, ...) override;

    // The bytes delivered by the last completed receive (the request block's receive count).
    int GetReceivedCount();
    // Sender of the last datagram received (address and port in host order); false when none yet.
    bool GetLastSender(uint32_t& address, uint16_t& port) const;
    // The destination fixed by the last open.
    const sockaddr_in& GetDestination() const { return m_dest; }

    // Whether a datagram (the whole of it, up to the I/O buffer) from a sender is the answer waited
    // for. Called on the thread that executes the request (the link's worker, or the caller's).
    using AnswerFilter = std::function<bool(const unsigned char* data, int length, const sockaddr_in& from)>;
    // Set between requests; an empty filter takes every datagram and drops nothing before a send.
    void SetAnswerFilter(AnswerFilter filter);

protected:
    // Whether the answer filter takes this datagram (true without a filter): for a subclass that
    // reads the socket on the caller's thread.
    bool FilterTakes(const unsigned char* data, int length, const sockaddr_in& from) const;

    int Execute(int code) override;
    int DoOpen() override;
    int DoSend() override;
    int DoReceive() override;
    int DoSendReceive() override;

private:
    // Most datagrams dropped before one send.
    static constexpr int kMaxDropped = 4096;
    // Reads and drops every datagram already waiting.
    void DropWaiting();

    sockaddr_in m_dest = {};
    sockaddr_in m_lastSender = {};
    bool m_hasSender = false;
    mutable std::mutex m_senderLock;
    AnswerFilter m_filter;  // under m_senderLock
    int m_nCapacity = 0;
};
