// Both ends of XMODEM over arbitrary line bytes. The receiver is fed the input as a sender's
// stream (a 0xFF byte standing for a silent second); it must never crash, never answer more than
// a few bytes per input byte, and keep only whole blocks. The sender meets the input as the
// receiver's answers and must end, with a known answer, without reading past them (their end is
// the line going away).
#include "links/pcomm/Xmodem.h"
#include "links/pcomm/XmodemChannel.h"
#include "links/pcomm/XmodemReceiver.h"
#include "links/pcomm/XmodemSender.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The receiver's answers come from the input; what the sender writes is only counted.
class CScriptedChannel : public IXmodemChannel
{
public:
    CScriptedChannel(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int Write(const uint8_t*, int length) override
    {
        m_written += size_t(length);
        return length;
    }
    int Read(uint8_t* buffer, int capacity, int) override
    {
        // The end of the input is a line that went away: a silent receiver would only cost the
        // sender's waits on every try (the time-outs have their tests).
        if (m_pos >= m_size) return -5;
        int n = int(m_data[m_pos] % 4) + 1;
        if (n > capacity) n = capacity;
        int i = 0;
        for (; i < n && m_pos < m_size; ++i) buffer[i] = m_data[m_pos++];
        return i;
    }

private:
    const uint8_t* m_data;
    size_t m_size, m_pos = 0;
    size_t m_written = 0;
};

void FuzzReceiver(const uint8_t* data, size_t size)
{
    CXmodemReceiver r;
    r.Start();
    size_t answered = r.TakeOutput().size();
    for (size_t i = 0; i < size && !r.Finished(); ++i) {
        if (data[i] == 0xFF && i % 3 == 0) r.OnSilence();
        else r.Feed(data + i, 1);
        answered += r.TakeOutput().size();
    }
    if (answered > 8 * (size + 1)) std::abort();
    if (r.Data().size() > size_t(r.BlocksAccepted()) * xmodem::kLongBlock) std::abort();
}

void FuzzSender(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> file(size % 3000, 0x55);
    CScriptedChannel channel(data, size);
    CXmodemSender sender(channel);
    sender.SetWaits(1, 1);  // every read answers at once: no wait is ever long
    long lastSent = 0;
    const int rc = sender.Send(file.data(), file.size(), [&](long sent, long total) {
        if (sent < lastSent || sent > total) std::abort();
        lastSent = sent;
        return 0;
    });
    switch (rc) {
    case xmodem::kOk:
        if (lastSent != long(file.size())) std::abort();
        break;
    case xmodem::kTimeout:
    case xmodem::kCancelled:
    case xmodem::kTooManyErrors: break;
    case xmodem::kSystemError:
        if (sender.PortError() != -5) std::abort();
        break;
    default: std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzReceiver(data, size);
    FuzzSender(data, size);
    return 0;
}
