// The boot loader's answers as the tool collects them: arbitrary bytes in arbitrary pieces.
// A text that arrived whole is found whatever the pieces, what is kept stays bounded, and the
// log form holds no control byte.
#include "rv05/ExpectMatcher.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kTexts[] = {"\\>", "ok", "ccc", "mode", "clean mp", "wait set", "fail"};
    CExpectMatcher m;
    std::string all;
    size_t pos = 0;
    while (pos < size) {
        const size_t piece = 1 + data[pos] % 64;
        const size_t n = piece < size - pos ? piece : size - pos;
        m.Append(reinterpret_cast<const char*>(data + pos), n);
        all.append(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        if (m.Text().size() > 2 * CExpectMatcher::kKeepBytes) std::abort();
    }
    for (char& c : all)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (all.size() <= CExpectMatcher::kKeepBytes)
        for (const char* t : kTexts)
            if ((all.find(t) != std::string::npos) != m.Contains(t)) std::abort();
    for (unsigned char c : m.LogText())
        if (c < 0x20 || c == 0x7F) std::abort();
    return 0;
}
