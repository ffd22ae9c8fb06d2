// The KX12 file protocol's answer parsing over arbitrary datagrams: no crash, names end inside their
// fields, a short or unmarked answer is never read as accepted, a query answer of another size is
// refused. The first byte picks the reader.
#include "upgrade/Kx12Wire.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const unsigned char* d = data + 1;
    const int n = static_cast<int>(size - 1 > 4096 ? 4096 : size - 1);
    if (data[0] & 1) {
        kx12wire::tagKX12BLOCKANSWER a;
        const int r = kx12wire::ParseBlockAnswer(d, n, a);
        if (n < kx12wire::kBlockHeader && r != kx12wire::kAnswerShort) std::abort();
        if (r == kx12wire::kAnswerOk) {
            if (a.status < 0 || a.status > 0xFFFF) std::abort();
            if (d[14] != 1 || d[15] != 0) std::abort();
            if ((n > 18) != (a.code >= 0)) std::abort();
        } else if (a.status == kx12wire::kStatusAccepted) {
            std::abort();
        }
        // An answer that fits its block is always one the reader takes.
        unsigned char request[kx12wire::kBlockHeader];
        kx12wire::BuildBlockHeader(n > 0 ? d[0] : 0, 2, 10, request);
        if (kx12wire::BlockAnswerFits(request, d, n) && (r != kx12wire::kAnswerOk || n > kx12wire::kBlockAnswerSize))
            std::abort();
        const int id = kx12wire::ErrorResId(a.code);
        if (id < 153 || id > 161) std::abort();
        return 0;
    }
    kx12wire::tagKX12FILEINFO info;
    const bool ok = kx12wire::ParseQueryAnswer(d, n, info);
    if (ok != (n == kx12wire::kQuerySize)) std::abort();
    if (info.newName.size() >= 100 || info.adapterName.size() >= 100) {
        // A field without its zero is read up to its end, never beyond.
        if (info.newName.size() > 100 || info.adapterName.size() > 100) std::abort();
    }
    if (info.newName.find('\0') != std::string::npos || info.adapterName.find('\0') != std::string::npos) std::abort();
    // The input as a remote path: refused when it does not fit, else read back as it was built.
    std::string path(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
    unsigned char q[kx12wire::kQuerySize];
    if (kx12wire::BuildQuery(path, 7, q)) {
        kx12wire::tagKX12FILEINFO back;
        if (!kx12wire::ParseQueryAnswer(q, sizeof q, back)) std::abort();
        if (back.adapterName != path || back.newName != kx12wire::FileNameOf(path) || back.newSize != 7) std::abort();
    } else if (path.size() < 100 && path.find('\0') == std::string::npos) {
        std::abort();
    }
    return 0;
}
