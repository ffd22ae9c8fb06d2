// Fuzzes the Intel-hex reader: any input is read without harm, and an image that loads is written
// and read back to the same blocks.
#include "upgrade/BiosData.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Loads the input as a hex file and, if it is accepted, saves the image, loads that copy and
// compares the two block by block. One scratch folder serves the whole process, each run
// overwriting its files.
struct ScratchFiles
{
    std::string in, out;
    ScratchFiles()
    {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/fuzz-hex-XXXXXX";
        char buf[512];
        std::snprintf(buf, sizeof buf, "%s", tmpl.c_str());
        // mkdtemp fills in the X's inside buf, hence the writable copy. If it fails, as when a
        // long TMPDIR is cut at 511 characters, dir stays empty and every run returns early.
        if (mkdtemp(buf)) {
            in = std::string(buf) + "/in.hex";
            out = std::string(buf) + "/out.hex";
            dir = buf;
        }
    }
    ~ScratchFiles()
    {
        ::unlink(in.c_str());
        ::unlink(out.c_str());
        ::rmdir(dir.c_str());
    }
    std::string dir;
};

bool WriteAll(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose comes first so that the file is closed even after a short write.
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFiles files;
    if (files.dir.empty() || !WriteAll(files.in, data, size)) return 0;

    CBiosData first;
    bool ok = first.LoadHex(files.in.c_str());
    int status = first.GetStatus();
    if (ok != (status == 0) || status < 0 || status > 4) std::abort();
    if (!ok) return 0;
    // The count is tested first, since an empty image would ask for block -1. Type 1 is Intel
    // hex's end-of-file record.
    if (first.GetCount() < 1 || first.GetBlock(first.GetCount() - 1)->GetType() != 1) std::abort();

    if (!first.SaveHex(files.out.c_str())) std::abort();
    CBiosData second;
    if (!second.LoadHex(files.out.c_str()) || second.GetCount() != first.GetCount()) std::abort();
    for (int i = 0; i < first.GetCount(); ++i) {
        const CDataBlock* a = first.GetBlock(i);
        const CDataBlock* b = second.GetBlock(i);
        if (!a->IsValid() || a->GetType() != b->GetType() || a->GetAddress() != b->GetAddress() ||
            a->GetSize() != b->GetSize() || a->GetSize() > CBiosData::kMaxRun)
            std::abort();
        if (a->GetSize() > 0 && std::memcmp(a->GetData(), b->GetData(), static_cast<size_t>(a->GetSize())) != 0)
            std::abort();
    }
    return 0;
}
