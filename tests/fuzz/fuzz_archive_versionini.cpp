// The manifest reader over arbitrary text. Every lookup reads the file anew, so each run makes a few
// of them, chosen by the first byte (device, model code, how many archive paths), and the fuzzer
// spends its time in the parser rather than in opening the same file hundreds of times.
#include "archive/VersionIni.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/fuzz-versionini-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        return std::string(d ? d : "/tmp") + "/version.ini";
    }();
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    static const char* const devices[] = {"UPS1", "ups2", "", "ALL"};
    static const char* const codes[] = {"S", "T", "", ":"};
    const char* device = devices[pick & 3];
    const char* code = codes[(pick >> 2) & 3];
    CVersionIni m;
    m.SetPath(path);
    std::string list, name, version, versionEx, archivePath;
    switch ((pick >> 4) & 3) {
    case 0:
        m.GetAdapterType();
        m.GetCreatorVersion();
        m.GetMinRequiredVersion();
        break;
    case 1: m.GetSupportedDevices(list); break;
    case 2: {
        const int count = m.GetArchivesCount();
        for (int n = 1; n <= count && n <= 4; ++n) m.GetArchivePath(n, archivePath);
        break;
    }
    default: m.GetVersionNumber(code, device); break;
    }
    if (m.GetArchive(code, device, name, version, versionEx) == 0 && !name.empty()) {
        // A name the reader gives out stays inside the manifest's folder.
        if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "..")
            std::abort();
    }
    return 0;
}
