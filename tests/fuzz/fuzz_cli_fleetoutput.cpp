// The fleet's reading of a child's output over arbitrary bytes, split into lines as the child's pipe
// is: no crash, no overflow of the counts, and the outcome always one the summary can show (a
// result only from the child's exact "Result:" line, a code of OK, ER, NF or a dry run's planned).
#include "cli/FleetOutcome.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    CFleetOutcome o;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t start = 0;
    bool sawResult = false;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        sawResult = sawResult || line == "Result: OK" || line == "Result: ER" || line == "Result: planned";
        o.Feed(line);
        if (o.FilesSent() < 0 || o.FilesKept() < 0) std::abort();
        start = end + 1;
    }
    const std::string& r = o.ResultLine();
    if (!(r.empty() || r == "OK" || r == "ER" || r == "planned") || r.empty() == sawResult) std::abort();
    // How the child ended, from the first byte.
    o.finish = CFleetOutcome::Finish(data[0] % 6);
    o.exitStatus = (data[0] >> 3) % 3 - 1;
    const std::string code = o.Code();
    if (code != "OK" && code != "ER" && code != "NF" && code != "planned") std::abort();
    if ((code == "OK" || code == "planned") != o.Ok() || (o.Ok() && (r != "OK" && r != "planned")) ||
        (o.Ok() && o.exitStatus != 0) || (code == "planned") != (o.Ok() && r == "planned"))
        std::abort();
    if (o.Text().empty()) std::abort();
    return 0;
}
