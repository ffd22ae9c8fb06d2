#pragma once
// The tool's end of the flash loader's TCP protocol: framed requests, one answer each.
#include <cstdint>
#include <string>
#include <vector>

namespace chiptool {

enum EMsg : uint8_t {
    msgHello = 0x01,
    msgBegin = 0x02,
    msgData = 0x03,
    msgEnd = 0x04,
    msgNak = 0x7F,
    msgAck = 0x80,
    msgIdent = 0x81,
};

constexpr uint16_t kDefaultPort = 8050;
constexpr size_t kMaxPayload = 8192;
constexpr size_t kChunk = 4096;

struct SFrame
{
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

class CChipLink
{
public:
    CChipLink() = default;
    ~CChipLink();
    CChipLink(const CChipLink&) = delete;
    CChipLink& operator=(const CChipLink&) = delete;

    // Connects within timeoutMs; false with the reason in error.
    bool Connect(const std::string& address, uint16_t port, int timeoutMs, std::string& error);
    // Sends one request and waits up to timeoutMs for its answer.
    bool Request(uint8_t type, const std::vector<uint8_t>& payload, SFrame& answer, int timeoutMs,
                 std::string& error);

private:
    bool SendAll(const void* data, size_t size, int timeoutMs, std::string& error);
    bool ReadExact(void* data, size_t size, long long deadline, std::string& error);

    int m_fd = -1;
};

} // namespace chiptool
