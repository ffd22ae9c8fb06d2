// The --targets file over arbitrary text: no crash; every target taken has an address, serial,
// parameter text and port that the single upgrade accepts, and written back as a line of the same
// format it is read again as it was. Each line gives a target, an error, or nothing.
#include "cli/TargetsFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<tagFleetTarget> targets;
    std::vector<std::string> errors;
    const bool ok = CTargetsFile::Parse(text, "t", targets, errors);
    if (ok != errors.empty()) std::abort();
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    if (targets.size() + errors.size() > lines) std::abort();
    for (const auto& t : targets) {
        if (!CTargetsFile::IsAddress(t.address)) std::abort();
        if (!t.port.empty() && !CTargetsFile::IsPort(t.port)) std::abort();
        if (t.params.size() > 255) std::abort();
        for (char c : t.serial)
            if (!std::isalnum(static_cast<unsigned char>(c))) std::abort();
        if (t.origin.rfind("t:", 0) != 0) std::abort();

        // What cannot be written is refused with a reason, never written wrongly.
        std::string line, whyNot;
        if (!CTargetsFile::FormatLine(t, line, whyNot)) {
            if (whyNot.empty()) std::abort();
            continue;
        }
        std::vector<tagFleetTarget> again;
        std::vector<std::string> why;
        if (!CTargetsFile::Parse(line, "t", again, why) || again.size() != 1) std::abort();
        const auto& b = again[0];
        if (b.address != t.address || b.serial != t.serial || b.device != t.device || b.model != t.model ||
            b.params != t.params || b.port != t.port)
            std::abort();
    }
    return 0;
}
