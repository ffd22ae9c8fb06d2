// Fuzzes the RAR 5 reader: any input is listed, checked and extracted without harm; refusals
// carry a text of at most 79 characters; nothing is written beside the destination folder, and
// no partial file stays in it.
#include "archive/rar5/Rar5Reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// The key of the corpus archives; the fuzzer keeps the KDF small so that a run stays fast.
constexpr const char* kKey = "fuzzkey";
constexpr int kMaxKdf = 6;

struct Scratch
{
    std::string root, archive, out;
    Scratch()
    {
        const char* t = std::getenv("TMPDIR");
        char buf[512];
        std::snprintf(buf, sizeof buf, "%s/fuzz-rar5-XXXXXX", t && *t ? t : "/tmp");
        if (mkdtemp(buf)) {
            root = buf;
            archive = root + "/in.rar";
            out = root + "/out";
        }
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_archive_rar5: %s\n", what);
        std::abort();
    }
}

void CheckText(const CRar5Reader& r)
{
    const size_t n = std::strlen(r.GetLastError());
    Check(n > 0 && n <= 79, "error text empty or longer than 79 characters");
}

size_t Entries(const std::string& dir)
{
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) n += std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") ? 1 : 0;
        closedir(d);
    }
    return n;
}

// Empty (refused), or plain components joined by '/'.
bool PlainPath(const std::string& rel)
{
    if (rel.empty()) return true;
    size_t i = 0;
    for (;;) {
        const size_t j = rel.find('/', i);
        const std::string part = rel.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (part.empty() || part == "." || part == ".." || part.find_first_of(":\\") != std::string::npos) return false;
        if (j == std::string::npos) return true;
        i = j + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch s;
    if (s.root.empty()) return 0;
    FILE* f = std::fopen(s.archive.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;

    CRar5Reader r;
    r.SetMaxKdfLg2(kMaxKdf);
    const int rc = r.Open(s.archive);
    CheckText(r);
    if (rc != kRar5Ok) {
        Check(r.GetEntries().empty(), "entries kept after a refused open");
        return 0;
    }
    for (size_t i = 0; i < r.GetEntries().size(); ++i) {
        const tagRar5Entry& e = r.GetEntries()[i];
        const std::string rel = CRar5Reader::SafeRelativePath(e.name);
        Check(PlainPath(rel), "unsafe path passed");
        r.TestMember(static_cast<int>(i), kKey);
        CheckText(r);
    }

    std::error_code ec;
    std::filesystem::create_directories(s.out, ec);
    const int x = r.ExtractAll(s.out, kKey);
    CheckText(r);
    Check(Entries(s.root) == 2, "something was written beside the destination folder");
    if (x == kRar5Ok) {
        // Every member that is a file is there, whole (of two of one name, the later).
        std::map<std::string, uint64_t> sizes;
        for (const tagRar5Entry& e : r.GetEntries()) {
            if (!e.isDir) sizes[CRar5Reader::SafeRelativePath(e.name)] = e.size;
        }
        for (const auto& [rel, want] : sizes) {
            const uint64_t got = std::filesystem::file_size(s.out + "/" + rel, ec);
            Check(!ec && got == want, "extracted file missing or of the wrong size");
        }
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(s.out, ec)) {
        Check(entry.path().filename().string().rfind(".rar5-", 0) != 0, "temporary file left behind");
    }
    std::filesystem::remove_all(s.out, ec);
    return 0;
}
