#pragma once
// Bounds-checked reading of the fields of one block header held in memory. Any read past the
// end clears ok and answers zeros, so a parser checks ok once after a group of fields.
#include <cstddef>
#include <cstdint>

class CRar5Cursor {
public:
    CRar5Cursor(const uint8_t* p, size_t len) : p(p), left(len) {}

    uint64_t Vint();
    uint32_t U32();
    uint8_t Byte();
    // Copies n bytes (zeros and not ok when fewer are left).
    void Bytes(void* dst, size_t n);
    // Moves on n bytes.
    void Skip(uint64_t n);

    const uint8_t* p;
    size_t left;
    bool ok = true;
};
