#pragma once
// The bytes and answers of XMODEM-1K with CRC as both ends use them.
#include <cstdint>

namespace xmodem {

constexpr uint8_t SOH = 0x01;  // 128-byte block follows
constexpr uint8_t STX = 0x02;  // 1024-byte block follows
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t CRC_REQUEST = 'C';
constexpr uint8_t PAD = 0x1A;  // fills the last block

constexpr int kShortBlock = 128;
constexpr int kLongBlock = 1024;
constexpr int kMaxFrame = 3 + kLongBlock + 2;

// Answers of a transfer.
constexpr int kOk = 0;
constexpr int kTimeout = -2;      // the peer fell silent
constexpr int kCancelled = -3;    // the peer cancelled (CAN CAN)
constexpr int kAborted = -4;      // our side broke off (the progress callback asked so)
constexpr int kTooManyErrors = -5;
constexpr int kFileError = -6;    // the local file could not be read or written
constexpr int kSystemError = -10; // the port failed; the system's error number is kept

// How long each side waits; a receiver's time-out tick comes every start-request interval.
constexpr int kStartWaitMs = 60000;    // for the receiver's first "C" (or NAK)
constexpr int kAnswerWaitMs = 10000;   // for the answer to a block or to EOT
constexpr int kMaxRetries = 10;

} // namespace xmodem
