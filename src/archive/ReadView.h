#pragma once
// Bytes that an archive reader reads in place at any offset: a member of another archive, deciphered
// on demand, instead of a copy of it in a file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CReadView
{
public:
    virtual ~CReadView() = default;
    // Length of the bytes seen through the view.
    virtual uint64_t Size() const = 0;
    // Exactly n bytes from offset (offset + n <= Size()); false with GetLastError on failure.
    virtual bool ReadAt(uint64_t offset, void* buf, size_t n) = 0;
    virtual const std::string& GetLastError() const = 0;
    // A second view of the same bytes with state of its own, so that another thread can read
    // at the same time; null when the view cannot give one.
    virtual std::unique_ptr<CReadView> Twin() const { return nullptr; }
};
