// The TPack reader over arbitrary bytes: open, list, read every member to a file and to memory.
#include "archive/ArchiveKey.h"
#include "archive/tpack/TPack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string Scratch(const char* name)
{
    static const std::string dir = [] {
        char tmpl[] = "/tmp/fuzz-tpack-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir + "/" + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string key = [] {
        char t[kArchiveKeyBuffer];
        ParseArchiveKeyTable(kDefaultArchiveKeyTable, t);
        return std::string(t);
    }();
    const std::string path = Scratch("in.bin"), out = Scratch("out.bin");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    if (TPack_LoadArchive(path.c_str(), key.c_str())) {
        int count = 0;
        TPack_GetArchPartSize(nullptr, &count);
        char name[128];
        uint64_t entrySize = 0;
        int isFolder = 0;
        std::vector<std::string> names;
        for (int pos = TPack_GetFirstArchFile(out.c_str(), name, &entrySize, &isFolder); pos >= 0;
             pos = TPack_GetNextArchFile(pos, out.c_str(), name, &entrySize, &isFolder))
            names.push_back(name);
        for (const auto& n : names) {
            int c = 0;
            const uint64_t s = TPack_GetArchPartSize(n.c_str(), &c);
            if (s < (1u << 20)) {
                std::vector<char> buf(s + 1, 0);
                TPack_GetArchFileMem(n.c_str(), buf.data(), buf.size());
            }
        }
        TPack_UnloadArchive();
    }
    ::unlink(out.c_str());
    return 0;
}
