#pragma once
// Where a writer puts what it makes, in order: a file of its own, or the member of an outer archive
// that is being written. The writer never goes back, so the bytes can be enciphered as they come.
#include <cstddef>

class CByteSink
{
public:
    virtual ~CByteSink() = default;
    // Takes the next n bytes. False when they could not be written (the sink keeps the reason).
    virtual bool Write(const void* data, size_t n) = 0;
};
