#pragma once
// The check of an image before it goes on the wire: 16-bit Intel-hex records (types 0 to 3) with
// correct lengths and checksums, an end record, at least one data byte.
#include <cstddef>
#include <string>

namespace chiptool {

struct SImageSummary
{
    size_t records = 0;
    size_t dataBytes = 0;
};

// True when the text is a valid image; otherwise why is filled in.
bool CheckImage(const std::string& text, SImageSummary& summary, std::string& why);

} // namespace chiptool
