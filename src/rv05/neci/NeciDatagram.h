#pragma once
// The datagrams of the converter protocol: builds requests and checks answers (the header, the
// sequence number, the session and the exact length of each opcode's answer).
#include <cstddef>
#include <cstdint>
#include <vector>

class CNeciDatagram
{
public:
    static constexpr size_t kHeaderSize = 16;
    static constexpr size_t kMaxSize = 1400;
    static constexpr uint8_t kVersion = 1;
    static constexpr uint8_t kAnswerFlag = 1;

    enum Opcode : uint8_t {
        OpSearch = 0x01, OpAttach, OpDetach, OpChallenge, OpLogin, OpLogout, OpKernel, OpIfConfig, OpGetNet,
        OpSetNet, OpGetName, OpSetName, OpApInfo, OpEnvMode, OpApStatus, OpGetSerial, OpSetSerial, OpReadConfig,
        OpLoadBegin, OpLoadBlock, OpLoadEnd, OpLoadStatus, OpSetPassword, OpLocate, OpSdkFlag, OpSaveRestart,
    };
    enum NetItem : uint8_t { ItemAddress = 0, ItemNetmask = 1, ItemGateway = 2, ItemIpMode = 3 };

    struct Answer
    {
        int status = 0;
        std::vector<uint8_t> payload;  // only with status 1
    };

    static std::vector<uint8_t> Request(uint8_t op, uint32_t seq, uint32_t session, const uint8_t* payload,
                                        size_t length);
    // True when data is the answer to that request: header, opcode, sequence, session and length
    // (payloadSize bytes after a status of 1; a READCONFIG answer of any length up to the datagram).
    static bool ParseAnswer(const uint8_t* data, size_t size, uint8_t op, uint32_t seq, uint32_t session,
                            size_t payloadSize, Answer& out);
    // The answer payload's length of each opcode (READCONFIG: without its bytes).
    static size_t AnswerPayloadSize(uint8_t op);

    static void PutLe32(uint8_t* p, uint32_t v);
    static uint32_t GetLe32(const uint8_t* p);
    static uint16_t GetLe16(const uint8_t* p);
};
