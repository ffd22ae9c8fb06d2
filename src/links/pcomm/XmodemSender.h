#pragma once
// The sending end of XMODEM-1K with CRC: waits for the receiver's "C", sends 1024-byte blocks
// while at least that much is left and 128-byte blocks for the rest (padded with ^Z), then EOT.
// A receiver that asks with NAK instead of "C" gets 128-byte blocks with the one-byte sum.
#include "links/pcomm/XmodemChannel.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class CXmodemSender
{
public:
    // Told the bytes acknowledged so far and the total, after each block and while waiting;
    // a negative answer breaks the transfer off (the receiver is sent CAN).
    using Progress = std::function<int(long sent, long total)>;

    explicit CXmodemSender(IXmodemChannel& channel) : m_channel(channel) {}

    // One of the xmodem::k... answers; a failing port answers its own negative code.
    int Send(const uint8_t* data, size_t size, const Progress& progress);

    void SetWaits(int startWaitMs, int answerWaitMs)
    {
        m_startWaitMs = startWaitMs;
        m_answerWaitMs = answerWaitMs;
    }
    // The port's failure code when Send answered kSystemError.
    int PortError() const { return m_portError; }

private:
    // The receiver's next meaningful byte (ACK, NAK, "C", CAN pair as CAN), 0 on time-out, <0 on
    // failure or break. Bytes of no meaning to the sender (line noise, stale "C"s) are passed over.
    int AwaitAnswer(int waitMs, bool start);
    int SendBlock(uint8_t number, const uint8_t* data, size_t length, int blockSize);
    // Sends a block or EOT until the receiver acknowledges it, again after each NAK.
    int SendUntilAcked(const uint8_t* bytes, int length);
    int Cancel();
    int Notify();

    IXmodemChannel& m_channel;
    const Progress* m_progress = nullptr;
    long m_sent = 0, m_total = 0;
    bool m_crc = true;
    int m_startWaitMs = 60000;
    int m_answerWaitMs = 10000;
    int m_portError = 0;
    bool m_aborted = false;
    uint8_t m_in[64] = {};
    int m_inLength = 0, m_inPos = 0;
};
