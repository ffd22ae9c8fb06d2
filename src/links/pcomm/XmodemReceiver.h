#pragma once
// The receiving end of XMODEM (1K or 128-byte blocks, CRC or sum) as a machine fed with the bytes
// that arrived and with the ticks of silence; what it answers is queued for the caller to send.
// The last block is held back until EOT so that its ^Z padding can be taken off.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CXmodemReceiver
{
public:
    enum class State { Starting, Receiving, Done, Cancelled, Failed };

    CXmodemReceiver();

    // The first request ("C"); call once before feeding.
    void Start();
    // Bytes from the sender; answers are appended to the output.
    void Feed(const uint8_t* data, size_t length);
    // The line was silent for one wait: the request or a NAK again, until the tries run out.
    void OnSilence();

    State GetState() const { return m_state; }
    bool Finished() const { return m_state == State::Done || m_state == State::Cancelled || m_state == State::Failed; }
    // What the receiver wants sent, taken by the caller.
    std::string TakeOutput();
    // The file received so far (complete once the state is Done).
    const std::vector<uint8_t>& Data() const { return m_data; }
    long BlocksAccepted() const { return m_blocks; }

private:
    void OnByte(uint8_t b);
    void OnFrame();
    void Reply(uint8_t b) { m_out.push_back(char(b)); }
    void Fail(State s);
    void FlushHeld(bool last);

    State m_state = State::Starting;
    std::vector<uint8_t> m_frame;
    size_t m_frameLength = 0;  // 0 while waiting for a header
    uint8_t m_expected = 1;
    bool m_crc = true;
    bool m_lastWasCan = false;
    int m_silences = 0;
    int m_errors = 0;
    long m_blocks = 0;
    std::vector<uint8_t> m_held;  // the last good block, not yet part of the data
    std::vector<uint8_t> m_data;
    std::string m_out;
};
