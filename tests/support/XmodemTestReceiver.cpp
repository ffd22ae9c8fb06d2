/*
 * Receives an XMODEM transfer while giving scripted answers. Receive assembles frames byte by
 * byte, onFrame checks and stores each complete one, and answerFor counts the copy and looks up
 * its answer. The assembly state outlives each read, so a frame may arrive in pieces or several at
 * once.
 */
#include "XmodemTestReceiver.h"

#include "links/pcomm/Xmodem.h"
#include "links/pcomm/XmodemCrc.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace testenv {

namespace {

// Continues after partial writes and retries on EINTR and EAGAIN; any other error drops the rest
// without a report.
void Put(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += size_t(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN) return;
    }
}

} // namespace

XmodemReceipt XmodemTestReceiver::Receive(int fd, int silenceMs, int stopFd) const
{
    using namespace xmodem;
    XmodemReceipt r;
    std::vector<uint8_t> frame;
    // 0 between frames, otherwise the full length of the frame being gathered.
    size_t frameLength = 0;
    int expected = 1;  // the sequence number of the next new block (not wrapped)
    bool lastWasCan = false;
    const auto answerFor = [&](int block) {
        const int copy = ++r.copies[block];
        const auto it = m_answers.find({block, copy});
        return it == m_answers.end() ? Answer::Ack : it->second;
    };
    // Returns false when the transfer must end, and true to go on, even after a NAK.
    const auto onFrame = [&] {
        const int size = frame[0] == STX ? kLongBlock : kShortBlock;
        const uint8_t number = frame[1];
        // The checksum follows the data, high byte first: with 128 data bytes it sits at 131 and
        // 132.
        const uint16_t crc = uint16_t(frame[3 + size] << 8 | frame[4 + size]);
        // The third byte is the complement of the number, as in 05 and FA, whose XOR is FF. A
        // frame failing either check is not counted in copies.
        if (uint8_t(number ^ frame[2]) != 0xFF || XmodemCrc16(frame.data() + 3, size_t(size)) != crc) {
            Put(fd, std::string(1, char(NAK)));
            return true;
        }
        int block = 0;
        // Only the low byte travels, so block 256 arrives as 0 and still matches; copies and
        // answers go by the full number.
        if (number == uint8_t(expected)) {
            block = expected++;
            r.data.append(reinterpret_cast<const char*>(frame.data()) + 3, size_t(size));
        } else if (expected > 1 && number == uint8_t(expected - 1)) {
            block = expected - 1;  // a repeat: taken once, answered again
        } else {
            r.fault = "block " + std::to_string(number) + " while block " + std::to_string(expected) + " was due";
            Put(fd, std::string(3, char(CAN)));
            return false;
        }
        // The data is already stored by now, so after a Drop the sender's next copy is treated as
        // a repeat and not appended twice.
        switch (answerFor(block)) {
        case Answer::Ack: Put(fd, std::string(1, char(ACK))); break;
        case Answer::AckTwice: Put(fd, std::string(2, char(ACK))); break;
        case Answer::Drop: break;
        }
        return true;
    };

    uint8_t buf[4096];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(p, stopFd >= 0 ? 2 : 1, silenceMs);
        if (n < 0 && errno == EINTR) continue;
        // The silence limit starts anew with each poll. A readable stopFd wins over bytes waiting
        // on fd and is reported as gaveUp too.
        if (n <= 0 || (stopFd >= 0 && p[1].revents)) {
            r.gaveUp = true;
            return r;
        }
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            r.fault = "the line went away";
            return r;
        }
        for (ssize_t i = 0; i < got; ++i) {
            const uint8_t b = buf[i];
            // Control bytes count only between frames, since block data may contain the same
            // values.
            if (frameLength == 0) {
                if (b == SOH || b == STX) {
                    frame.assign(1, b);
                    frameLength = size_t(3 + (b == STX ? kLongBlock : kShortBlock) + 2);
                } else if (b == EOT) {
                    const Answer a = answerFor(kEot);
                    // An unanswered EOT keeps the loop running, so the sender's next one is met as
                    // copy 2.
                    if (a == Answer::Drop) continue;
                    Put(fd, std::string(a == Answer::AckTwice ? 2 : 1, char(ACK)));
                    r.eot = true;
                    return r;
                } else if (b == CAN && lastWasCan) {
                    r.cancelled = true;
                    return r;
                }
                // A single CAN is passed over; a second one right after it ends the transfer.
                lastWasCan = b == CAN;
                continue;
            }
            frame.push_back(b);
            if (frame.size() == frameLength) {
                // Reset before the check, so the byte after this frame starts afresh whether the
                // frame was good or not.
                frameLength = 0;
                if (!onFrame()) return r;
            }
        }
    }
}

} // namespace testenv
