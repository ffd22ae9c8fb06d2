#pragma once
// The AES-CTR key stream of WinZip AES entries: AES-256 over a 128-bit little-endian counter that
// starts at 1 for every entry. The stream is made many counter blocks at a time in one cipher call,
// so that a big buffer costs a few calls instead of one per 16 bytes. Enciphering and deciphering
// are the same: the data XOR the stream.
#include <cstddef>
#include <cstdint>
#include <memory>

class CAesCtrStream
{
public:
    static constexpr size_t kKeySize = 32;

    CAesCtrStream();
    ~CAesCtrStream();
    CAesCtrStream(const CAesCtrStream&) = delete;
    CAesCtrStream& operator=(const CAesCtrStream&) = delete;

    // Starts an entry with its AES key. False when the cipher cannot be set up.
    bool Start(const uint8_t* key);
    // out = in XOR the next n bytes of the stream; in and out may be the same buffer.
    bool Apply(const uint8_t* in, uint8_t* out, size_t n);

private:
    bool Refill();

    struct State;
    std::unique_ptr<State> m_st;
};
