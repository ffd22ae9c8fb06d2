#pragma once
// An XMODEM-1K/CRC receiver of the tests' own, for the faults lrzsz's rx does not show: each copy
// of a block is answered as the case says (ACK, ACK twice, or not at all), and what arrived is
// recorded block by block. It never asks for the first block itself; the case writes the request
// ("C" once, "CCC" once) where its peer would.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace testenv {

struct XmodemReceipt
{
    std::string data;               // the blocks taken, in order, padding included
    std::map<int, int> copies;      // block number (1, 2, ...; kEot) -> copies that arrived intact
    bool eot = false;               // the transfer ended with EOT (acknowledged)
    bool cancelled = false;         // the sender cancelled (CAN CAN)
    bool gaveUp = false;            // nothing came for the silence allowed
    std::string fault;              // a block out of order, a bad frame; empty when none
};

class XmodemTestReceiver
{
public:
    enum class Answer { Ack, AckTwice, Drop };
    // The "block" of the closing EOT in SetAnswer and in the copies.
    static constexpr int kEot = 0;

    // How the copy-th arrival (1 for the first) of block `block` is answered; ACK when not set.
    void SetAnswer(int block, int copy, Answer answer) { m_answers[{block, copy}] = answer; }

    // Receives on fd until EOT, a cancel, a fault, silenceMs without a byte, or stopFd readable.
    XmodemReceipt Receive(int fd, int silenceMs, int stopFd = -1) const;

private:
    std::map<std::pair<int, int>, Answer> m_answers;
};

} // namespace testenv
