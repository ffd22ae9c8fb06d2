/*
 * Lays out and checks datagrams made of a 16-byte header and a payload, with a 4-byte status
 * between the two in an answer. Request writes the header fields that ParseAnswer later compares
 * one by one, and AnswerPayloadSize supplies the length to expect. No state is kept, so the caller
 * must hold on to the opcode, sequence number and session it sent.
 */
#include "rv05/neci/NeciDatagram.h"

#include "rv05/neci/Neci.h"

#include <cstring>

namespace {
const uint8_t kMagic[4] = {'R', 'V', 'N', 'C'};
}

void CNeciDatagram::PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t CNeciDatagram::GetLe32(const uint8_t* p)
{
    // Widening before the shift matters: a byte of 0x80 or more shifted by 24 as an int would
    // overflow.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t CNeciDatagram::GetLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

std::vector<uint8_t> CNeciDatagram::Request(uint8_t op, uint32_t seq, uint32_t session, const uint8_t* payload,
                                            size_t length)
{
    // The zero fill leaves bytes 6 and 7 at 0. ParseAnswer wants 1 in byte 6, so a request echoed
    // back is not taken for an answer.
    std::vector<uint8_t> d(kHeaderSize + length, 0);
    std::memcpy(d.data(), kMagic, 4);
    d[4] = kVersion;
    d[5] = op;
    PutLe32(&d[8], seq);
    PutLe32(&d[12], session);
    if (length) std::memcpy(&d[kHeaderSize], payload, length);
    return d;
}

size_t CNeciDatagram::AnswerPayloadSize(uint8_t op)
{
    switch (op) {
    case OpSearch: return DSC_ENTRY_SIZE;
    case OpAttach: return 4;
    case OpChallenge: return 16;
    case OpLogin: return 32;
    case OpKernel: return 12;
    case OpIfConfig: return 4 + DSC_IFTABLE_SIZE;
    case OpGetNet: return 4;
    case OpGetName: return DSC_NAME_SIZE;
    case OpApInfo: return DSC_APINFO_SIZE;
    case OpEnvMode: case OpApStatus: return 4;
    case OpGetSerial: return 6;
    case OpReadConfig: return 4;
    case OpLoadBegin: return 2;
    case OpLoadBlock: return 4;
    case OpLoadStatus: return 2;
    default: return 0;
    }
}

bool CNeciDatagram::ParseAnswer(const uint8_t* data, size_t size, uint8_t op, uint32_t seq, uint32_t session,
                                size_t payloadSize, Answer& out)
{
    if (!data || size < kHeaderSize + 4 || size > kMaxSize) return false;
    if (std::memcmp(data, kMagic, 4) != 0 || data[4] != kVersion || data[5] != op || data[6] != kAnswerFlag ||
        data[7] != 0)
        return false;
    if (GetLe32(data + 8) != seq || GetLe32(data + 12) != session) return false;
    // The bytes FE FF FF FF read as 0xFFFFFFFE, which is status -2.
    int status = int(int32_t(GetLe32(data + kHeaderSize)));
    size_t rest = size - kHeaderSize - 4;
    if (status != DSC_OK) {
        // A failure carries its status alone, and only the codes of the protocol.
        if (rest != 0 || status >= 0 || status < -13) return false;
        out.status = status;
        out.payload.clear();
        return true;
    }
    // READCONFIG needs at least its 4 fixed bytes; the other opcodes must match exactly.
    if (op == OpReadConfig ? rest < payloadSize : rest != payloadSize) return false;
    out.status = status;
    out.payload.assign(data + kHeaderSize + 4, data + size);
    return true;
}
