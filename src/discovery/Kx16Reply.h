#pragma once
// The text reply of a KX16/KX160 adapter to the locator's hello.
#include "discovery/Kx16FoundInfo.h"

#include <cstddef>
#include <memory>
#include <string>

class CKx16Reply
{
public:
    // At most this many bytes of a datagram are used.
    static constexpr size_t kMaxReply = 255;
    static constexpr int kShortFields = 6;
    static constexpr int kLongFields = 15;

    // The space-separated text of the reply: part A and one space, then, when present, part B from
    // the space after its leading byte and one more space. Bytes past kMaxReply are ignored.
    static std::string FieldText(const char* data, size_t length, bool* hasPartB = nullptr);
    // The record the reply describes, or none when its text is shorter than 10 characters.
    static std::unique_ptr<CKx16FoundInfo> Parse(const char* data, size_t length);
};
