#pragma once
// The byte pipe an XMODEM transfer runs over: a serial port in the program, memory in the fuzz
// targets. Answers follow the port's: bytes moved, 0 on time-out (reads), negative on failure.
#include <cstdint>

class IXmodemChannel
{
public:
    virtual ~IXmodemChannel() = default;
    // Writes all of data; answers length, or a negative code.
    virtual int Write(const uint8_t* data, int length) = 0;
    // Waits up to timeoutMs for bytes and reads what is there (at most capacity); 0 when none came.
    virtual int Read(uint8_t* buffer, int capacity, int timeoutMs) = 0;
};
