/*
 * Sends a buffer to an XMODEM receiver over a byte channel. Send waits for the start request,
 * which settles CRC or sum, then frames each block and repeats it until it is acknowledged; EOT
 * goes out through the same retry loop. Bytes read but not yet examined lie in m_in between
 * m_inPos and m_inLength, shared by the answer wait and the stale-byte drop. A break asked for by
 * the progress callback travels back as a negative code with m_aborted set, and Send alone turns
 * it into the cancel sequence.
 */
#include "links/pcomm/XmodemSender.h"

#include "links/pcomm/Xmodem.h"
#include "links/pcomm/XmodemCrc.h"

#include <chrono>
#include <cstring>

using namespace xmodem;

namespace {

// How often a wait looks at the progress callback (the user's break).
constexpr int kPollStepMs = 100;
// What is dropped before a block at most: a receiver that floods the line cannot hold it back.
constexpr int kMaxStaleBytes = 4 * kMaxFrame;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int CXmodemSender::Notify()
{
    if (m_progress && *m_progress && (*m_progress)(m_sent, m_total) < 0) {
        m_aborted = true;
        return kAborted;
    }
    return 0;
}

// Answers the deciding byte (positive), 0 on time-out, or a negative code, so callers can tell the
// three apart by sign. Other bytes are skipped as noise without extending the deadline.
int CXmodemSender::AwaitAnswer(int waitMs, bool start)
{
    const int64_t deadline = NowMs() + waitMs;
    bool lastWasCan = false;
    for (;;) {
        while (m_inPos < m_inLength) {
            const uint8_t b = m_in[m_inPos++];
            if (b == CAN) {
                // A single CAN may be line noise, so only two in a row cancel; the flag outlives
                // the refill below, so a pair split over two reads still counts.
                if (lastWasCan) return CAN;
                lastWasCan = true;
                continue;
            }
            lastWasCan = false;
            // Before the start no block is outstanding, so an ACK means nothing; after it a late
            // "C" is ignored in the same way.
            if (b == ACK && !start) return ACK;
            if (b == NAK) return NAK;
            if (b == CRC_REQUEST && start) return CRC_REQUEST;
        }
        if (int rc = Notify(); rc < 0) return rc;
        const int64_t left = deadline - NowMs();
        if (left <= 0) return 0;
        const int n = m_channel.Read(m_in, sizeof m_in, int(left < kPollStepMs ? left : kPollStepMs));
        if (n < 0) {
            m_portError = n;
            return kSystemError;
        }
        m_inLength = n;
        m_inPos = 0;
    }
}

int CXmodemSender::SendBlock(uint8_t number, const uint8_t* data, size_t length, int blockSize)
{
    uint8_t frame[kMaxFrame];
    frame[0] = blockSize == kLongBlock ? STX : SOH;
    frame[1] = number;
    // The complement lets the receiver check the number: block 1 carries 254.
    frame[2] = uint8_t(255 - number);
    std::memcpy(frame + 3, data, length);
    std::memset(frame + 3 + length, PAD, size_t(blockSize) - length);
    int frameLength = 3 + blockSize;
    if (m_crc) {
        const uint16_t crc = XmodemCrc16(frame + 3, size_t(blockSize));
        frame[frameLength++] = uint8_t(crc >> 8);
        frame[frameLength++] = uint8_t(crc & 0xFF);
    } else {
        frame[frameLength++] = XmodemSum8(frame + 3, size_t(blockSize));
    }
    return SendUntilAcked(frame, frameLength);
}

// An answer left over from earlier would otherwise be taken for the answer to the next block. A
// cancel among the dropped bytes is still honoured.
int CXmodemSender::DropStaleAnswers()
{
    bool lastWasCan = false;
    const auto holdsCancel = [&lastWasCan](const uint8_t* bytes, int length) {
        for (int i = 0; i < length; ++i) {
            if (bytes[i] == CAN && lastWasCan) return true;
            lastWasCan = bytes[i] == CAN;
        }
        return false;
    };
    int dropped = m_inLength - m_inPos;
    bool cancelled = holdsCancel(m_in + m_inPos, dropped);
    m_inLength = m_inPos = 0;
    while (!cancelled && dropped < kMaxStaleBytes) {
        const int n = m_channel.Read(m_in, sizeof m_in, 0);
        if (n < 0) {
            m_portError = n;
            return kSystemError;
        }
        if (n == 0) break;
        cancelled = holdsCancel(m_in, n);
        dropped += n;
    }
    m_inLength = m_inPos = 0;
    return cancelled ? kCancelled : kOk;
}

int CXmodemSender::SendUntilAcked(const uint8_t* bytes, int length)
{
    // Done once, not before each try: a late ACK to an earlier try still answers these same bytes.
    if (int rc = DropStaleAnswers(); rc != kOk) return rc;
    int failure = kTooManyErrors;
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        const int w = m_channel.Write(bytes, length);
        if (w < 0) {
            m_portError = w;
            return kSystemError;
        }
        const int answer = AwaitAnswer(m_answerWaitMs, false);
        if (answer == ACK) return kOk;
        if (answer == CAN) return kCancelled;
        if (answer < 0) return answer;
        // A NAK, or no answer within the wait (the block or its answer was lost): the same bytes
        // again. A receiver that stays silent through every try has fallen silent.
        failure = answer == 0 ? kTimeout : kTooManyErrors;
    }
    return failure;
}

int CXmodemSender::Cancel()
{
    static const uint8_t kCancel[] = {CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, 8, 8, 8, 8, 8, 8, 8, 8};
    m_channel.Write(kCancel, sizeof kCancel);
    return kAborted;
}

int CXmodemSender::Send(const uint8_t* data, size_t size, const Progress& progress)
{
    m_progress = &progress;
    m_sent = 0;
    m_total = long(size);
    m_portError = 0;
    m_aborted = false;
    m_inLength = m_inPos = 0;

    int rc = Notify();
    int start = m_startRequest;
    // The preset request serves one transfer; the next Send waits for its own.
    m_startRequest = 0;
    if (rc < 0) start = rc;
    else if (start == 0) start = AwaitAnswer(m_startWaitMs, true);
    if (start == 0) return kTimeout;
    if (start == CAN) return kCancelled;
    if (start < 0) return m_aborted ? Cancel() : start;
    m_crc = start == CRC_REQUEST;

    uint8_t number = 1;
    size_t pos = 0;
    while (pos < size) {
        const size_t left = size - pos;
        // With CRC, 2500 bytes go as two blocks of 1024, three of 128 and a last one holding 68
        // bytes and 60 of padding.
        const int blockSize = (m_crc && left >= size_t(kLongBlock)) ? kLongBlock : kShortBlock;
        const size_t length = left < size_t(blockSize) ? left : size_t(blockSize);
        rc = SendBlock(number, data + pos, length, blockSize);
        if (rc != kOk) return m_aborted ? Cancel() : rc;
        pos += length;
        m_sent = long(pos);
        // Wraps from 255 to 0, as the number is one byte.
        ++number;
        if ((rc = Notify()) < 0) return Cancel();
    }
    static const uint8_t kEot = EOT;
    // An empty buffer skips the loop and sends only this.
    rc = SendUntilAcked(&kEot, 1);
    return m_aborted ? Cancel() : rc;
}
