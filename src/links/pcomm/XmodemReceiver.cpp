/*
 * Collects incoming bytes into one frame at a time, checks it and queues the answer in m_out. Call
 * Start first, then pass bytes to Feed and quiet periods to OnSilence, taking the output after
 * each to send it. An accepted block waits in m_held until the next one or EOT moves it into
 * m_data. Once the state is a finished one, further bytes and silences are ignored.
 */
#include "links/pcomm/XmodemReceiver.h"

#include "links/pcomm/Xmodem.h"
#include "links/pcomm/XmodemCrc.h"

using namespace xmodem;

CXmodemReceiver::CXmodemReceiver() { m_frame.reserve(kMaxFrame); }

void CXmodemReceiver::Start()
{
    m_state = State::Starting;
    Reply(CRC_REQUEST);
}

std::string CXmodemReceiver::TakeOutput()
{
    std::string out;
    out.swap(m_out);
    return out;
}

void CXmodemReceiver::Fail(State s)
{
    m_state = s;
    m_frame.clear();
    m_frameLength = 0;
}

void CXmodemReceiver::OnSilence()
{
    if (Finished()) return;
    ++m_silences;
    // Ten silences without a complete frame between them end the transfer; while starting, the
    // first four repeat C and the fifth to ninth send NAK.
    if (m_silences >= kMaxRetries) {
        static const uint8_t kCancel[] = {CAN, CAN, CAN, CAN, CAN};
        m_out.append(reinterpret_cast<const char*>(kCancel), sizeof kCancel);
        Fail(State::Failed);
        return;
    }
    // Halfway through the start requests, fall back to the sum mode as senders of old expect.
    if (m_state == State::Starting) {
        if (m_silences >= kMaxRetries / 2) m_crc = false;
        Reply(m_crc ? CRC_REQUEST : NAK);
        return;
    }
    m_frame.clear();
    m_frameLength = 0;
    Reply(NAK);
}

void CXmodemReceiver::Feed(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length && !Finished(); ++i) OnByte(data[i]);
}

void CXmodemReceiver::OnByte(uint8_t b)
{
    if (m_frameLength == 0) {
        if (b == SOH || b == STX) {
            m_lastWasCan = false;
            // A 1024-byte block with CRC makes 3 + 1024 + 2 = 1029 bytes; until that many are in,
            // control values are taken as data.
            m_frameLength = size_t(3 + (b == STX ? kLongBlock : kShortBlock) + (m_crc ? 2 : 1));
            m_frame.clear();
            m_frame.push_back(b);
            return;
        }
        if (b == EOT) {
            Reply(ACK);
            FlushHeld(true);
            m_state = State::Done;
            return;
        }
        if (b == CAN) {
            if (m_lastWasCan) Fail(State::Cancelled);
            m_lastWasCan = true;
            return;
        }
        m_lastWasCan = false;
        return;  // noise between blocks
    }
    m_frame.push_back(b);
    if (m_frame.size() == m_frameLength) OnFrame();
}

void CXmodemReceiver::OnFrame()
{
    const size_t blockSize = m_frame[0] == STX ? size_t(kLongBlock) : size_t(kShortBlock);
    const uint8_t number = m_frame[1];
    const uint8_t* block = m_frame.data() + 3;
    bool good = uint8_t(number + m_frame[2]) == 0xFF;
    if (good && m_crc) {
        const uint16_t crc = XmodemCrc16(block, blockSize);
        good = m_frame[3 + blockSize] == uint8_t(crc >> 8) && m_frame[4 + blockSize] == uint8_t(crc & 0xFF);
    } else if (good) {
        good = m_frame[3 + blockSize] == XmodemSum8(block, blockSize);
    }
    m_frameLength = 0;
    m_silences = 0;
    if (!good) {
        if (++m_errors >= kMaxRetries) {
            Reply(CAN);
            Reply(CAN);
            Fail(State::Failed);
            return;
        }
        Reply(NAK);
        return;
    }
    // The state test matters at the start: m_expected is 1, so a first block numbered 0 would
    // otherwise be acknowledged as a repeat.
    if (number == uint8_t(m_expected - 1) && m_state == State::Receiving) {
        Reply(ACK);  // our ACK was lost: the same block again
        return;
    }
    if (number != m_expected) {
        static const uint8_t kCancel[] = {CAN, CAN, CAN, CAN, CAN};
        m_out.append(reinterpret_cast<const char*>(kCancel), sizeof kCancel);
        Fail(State::Failed);
        return;
    }
    // A further block proves the held one was not the last, so it is stored whole, padding bytes
    // included.
    FlushHeld(false);
    m_held.assign(block, block + blockSize);
    m_state = State::Receiving;
    m_errors = 0;
    // Wraps from 255 to 0, as the block number on the line does.
    ++m_expected;
    ++m_blocks;
    Reply(ACK);
}

void CXmodemReceiver::FlushHeld(bool last)
{
    size_t n = m_held.size();
    if (last)
        while (n > 0 && m_held[n - 1] == PAD) --n;
    m_data.insert(m_data.end(), m_held.begin(), m_held.begin() + long(n));
    m_held.clear();
}
