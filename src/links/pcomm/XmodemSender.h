#pragma once
// The sending end of XMODEM-1K with CRC: waits for the receiver's "C", sends 1024-byte blocks
// while at least that much is left and 128-byte blocks for the rest (padded with ^Z), then EOT.
// A receiver that asks with NAK instead of "C" gets 128-byte blocks with the one-byte sum.
// A block (or EOT) is sent again after a NAK and after a wait without answer, up to the usual ten
// tries; what the receiver sent before a block goes out (a second ACK, a late one, more "C"s)
// belongs to an earlier block and is dropped, so it cannot acknowledge this one.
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

    // The wait for the receiver's first request, and for the answer to each try of a block.
    void SetWaits(int startWaitMs, int answerWaitMs)
    {
        m_startWaitMs = startWaitMs;
        m_answerWaitMs = answerWaitMs;
    }
    // The receiver's request ("C", or NAK for the one-byte sum) was already read by whoever drove
    // the line before the transfer: the next Send starts with block 1 at once. Once only.
    void SetStartRequest(uint8_t request) { m_startRequest = request; }
    // The port's failure code when Send answered kSystemError.
    int PortError() const { return m_portError; }

private:
    // The receiver's next meaningful byte (ACK, NAK, "C", CAN pair as CAN), 0 on time-out, <0 on
    // failure or break. Bytes of no meaning to the sender (line noise, stale "C"s) are passed over.
    int AwaitAnswer(int waitMs, bool start);
    int SendBlock(uint8_t number, const uint8_t* data, size_t length, int blockSize);
    // Sends a block or EOT until the receiver acknowledges it, again after each NAK or silence.
    int SendUntilAcked(const uint8_t* bytes, int length);
    // Reads and drops what the receiver sent before the next block goes out; kCancelled when that
    // held its cancel, a port failure as AwaitAnswer.
    int DropStaleAnswers();
    int Cancel();
    int Notify();

    IXmodemChannel& m_channel;
    const Progress* m_progress = nullptr;
    long m_sent = 0, m_total = 0;
    bool m_crc = true;
    int m_startWaitMs = 60000;
    int m_answerWaitMs = 10000;
    uint8_t m_startRequest = 0;
    int m_portError = 0;
    bool m_aborted = false;
    uint8_t m_in[64] = {};
    int m_inLength = 0, m_inPos = 0;
};
