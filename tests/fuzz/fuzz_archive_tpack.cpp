// The inner-archive reader over arbitrary bytes: open, list, select, read every member to a file and
// to memory. The key of each salt is derived once and kept, so runs that change anything but a salt
// skip the derivation and go on to the directory, the names, the decoder and the file writes.
#include "archive/ArchiveKey.h"
#include "archive/tpack/AesEntryDecoder.h"
#include "archive/tpack/Pbkdf2Sha1.h"
#include "archive/tpack/TPackReader.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

// Keys of the built-in key table by salt.
bool CachedKeys(const uint8_t* salt, uint8_t* keys)
{
    static const std::string table = [] {
        char t[kArchiveKeyBuffer];
        ParseArchiveKeyTable(kDefaultArchiveKeyTable, t);
        return std::string(t);
    }();
    static const CPbkdf2Sha1 kdf(table);
    using Salt = std::array<uint8_t, CAesEntryDecoder::kSaltSize>;
    using Keys = std::array<uint8_t, CAesEntryDecoder::kKeysSize>;
    static std::map<Salt, Keys> cache;
    Salt s;
    std::memcpy(s.data(), salt, s.size());
    auto it = cache.find(s);
    if (it == cache.end()) {
        if (cache.size() > 4096) cache.clear();
        Keys k;
        if (!CAesEntryDecoder::DeriveKeys(kdf, salt, k.data())) return false;
        it = cache.emplace(s, k).first;
    }
    std::memcpy(keys, it->second.data(), it->second.size());
    return true;
}

// Plain components only, "\" separated.
bool PlainName(const std::string& name)
{
    size_t start = 0;
    for (;;) {
        const size_t end = name.find('\\', start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_archive_tpack: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Scratch("in.bin"), out = Scratch("out.bin");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CTPackReader r;
    r.SetKeySource(CachedKeys);
    if (!r.Open(path, "fixed")) {
        Check(!r.GetLastError().empty(), "refused without a reason");
        return 0;
    }
    const auto entries = r.Entries();
    for (const auto& e : entries) {
        // Names the reader gives out stay inside their folder.
        Check(PlainName(e.name), "unsafe name passed");
    }
    int count = 0;
    r.Select(std::string(), count);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].isDir) {
            r.Select(entries[i].name, count);
            continue;
        }
        if (!r.ExtractTo(static_cast<int>(i), out)) Check(!r.GetLastError().empty(), "failed without a reason");
        if (entries[i].size < (1u << 20)) {
            std::vector<char> buf(entries[i].size + 1);
            uint64_t got = 0;
            if (r.ReadToMemory(static_cast<int>(i), buf.data(), buf.size(), got))
                Check(got == entries[i].size, "member read to another size than recorded");
        }
    }
    ::unlink(out.c_str());
    return 0;
}
