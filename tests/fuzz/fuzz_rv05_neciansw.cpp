// The converter library's answer checks over arbitrary datagrams: the first byte picks the opcode
// asked for, the rest is the datagram. No crash; a taken answer is exactly as long as its opcode's.
#include "rv05/neci/Neci.h"
#include "rv05/neci/NeciDatagram.h"
#include "rv05/neci/NeciSearch.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    uint8_t op = uint8_t(data[0] % 0x1B);
    const uint8_t* d = data + 1;
    size_t n = size - 1;
    // Sequence and session as the datagram says, so that the checks behind them are reached.
    uint32_t seq = n >= 12 ? CNeciDatagram::GetLe32(d + 8) : 0;
    uint32_t session = n >= 16 ? CNeciDatagram::GetLe32(d + 12) : 0;
    size_t want = CNeciDatagram::AnswerPayloadSize(op);
    CNeciDatagram::Answer a;
    if (CNeciDatagram::ParseAnswer(d, n, op, seq, session, want, a)) {
        if (a.status == DSC_OK ? (op == CNeciDatagram::OpReadConfig ? a.payload.size() < want : a.payload.size() != want)
                               : (!a.payload.empty() || a.status >= 0))
            std::abort();
    }
    uint8_t entry[DSC_ENTRY_SIZE];
    uint32_t from = n >= 32 ? CNeciDatagram::GetLe32(d + 28) : 0;
    CNeciSearch::TakeAnswer(d, n, from, seq, entry);
    return 0;
}
