// The manifest reader over arbitrary text: every lookup the program makes.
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
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CVersionIni m;
    m.SetPath(path);
    m.GetAdapterType();
    m.GetCreatorVersion();
    m.GetMinRequiredVersion();
    std::string list, name, version, versionEx, archivePath;
    m.GetSupportedDevices(list);
    const int count = m.GetArchivesCount();
    for (int n = 1; n <= count && n <= 64; ++n) m.GetArchivePath(n, archivePath);
    for (const char* device : {"UPS1", "ups2", "", "ALL"}) {
        for (const char* code : {"S", "T", "", ":"}) {
            if (m.GetArchive(code, device, name, version, versionEx) == 0 && !name.empty()) {
                // A name the reader gives out stays inside the manifest's folder.
                if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "..")
                    std::abort();
            }
            m.GetVersionNumber(code, device);
        }
    }
    return 0;
}
