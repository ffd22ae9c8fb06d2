// Members made while the archive is written (the inner archives of a pack): data of every size
// around the cipher block and the sink's buffers reads back with its checksum, beside members from
// files; a source that gives up, at any point, leaves the old archive as it was and nothing beside it.
#include "TestEnv.h"

#include "archive/ByteSink.h"
#include "archive/rar5/Rar5Reader.h"
#include "archive/rar5/Rar5Writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

constexpr const char* kKey = "aXqSRcSPsoTdeEz";

// Writes data to the sink in pieces of uneven sizes, as an archive writer does.
std::function<bool(CByteSink&)> Source(const std::string& data, size_t failAt = std::string::npos)
{
    return [data, failAt](CByteSink& sink) {
        size_t done = 0, piece = 1;
        while (done < data.size()) {
            const size_t n = std::min(piece, data.size() - done);
            if (done + n > failAt) return false;
            if (!sink.Write(data.data() + done, n)) return false;
            done += n;
            piece = piece * 7 % 300007 + 1;
        }
        return failAt == std::string::npos;
    };
}

}  // namespace

TEST(Rar5MadeMembers, EverySizeReadsBackBesideFileMembers)
{
    ScratchDir dir;
    const size_t sizes[] = {0, 1, 15, 16, 17, (1u << 20) - 1, 1u << 20, (1u << 20) + 1, (5u << 20) + 3};
    std::map<std::string, std::string> content;
    std::vector<tagRar5NewMember> members;
    unsigned seed = 1;
    for (size_t n : sizes) {
        const std::string name = "m" + std::to_string(n) + ".bin";
        content[name] = SeededBytes(n, seed++);
        members.push_back({name, "", Source(content[name])});
    }
    content["version.ini"] = "[Version]\nx=1\n";
    ASSERT_TRUE(WriteFile(dir / "version.ini", content["version.ini"]));
    members.push_back({"version.ini", dir / "version.ini", {}});
    for (const char* key : {kKey, static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(key ? "encrypted" : "plain");
        const std::string arc = dir / (key ? "enc.kxa" : "plain.kxa");
        CRar5Writer w;
        w.SetKdfLg2(4);
        ASSERT_EQ(w.AddMembers(arc, members, key), kRar5Ok) << w.GetLastError();
        CRar5Reader r;
        ASSERT_EQ(r.Open(arc), kRar5Ok) << r.GetLastError();
        ASSERT_EQ(r.GetEntries().size(), members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            const auto& e = r.GetEntries()[i];
            EXPECT_EQ(e.name, members[i].name);
            EXPECT_EQ(e.size, content[e.name].size()) << e.name;
            EXPECT_EQ(e.encrypted, key != nullptr);
            if (key) { EXPECT_EQ(e.packedSize, (e.size + 15) / 16 * 16) << e.name; }
        }
        const std::string out = dir / (key ? "out-enc" : "out-plain");
        fs::create_directories(out);
        ASSERT_EQ(r.ExtractAll(out, key), kRar5Ok) << r.GetLastError();
        for (const auto& [name, data] : content) EXPECT_EQ(ReadFile(out + "/" + name), data) << name;
    }
}

// The checksum of a made member is checked like any other: a flipped data byte is caught.
TEST(Rar5MadeMembers, AlteredDataIsCaught)
{
    ScratchDir dir;
    const std::string data = SeededBytes(100000, 9);
    CRar5Writer w;
    w.SetKdfLg2(4);
    ASSERT_EQ(w.AddMembers(dir / "a.kxa", {{"inner.bin", "", Source(data)}}, kKey), kRar5Ok) << w.GetLastError();
    std::string raw = ReadFile(dir / "a.kxa");
    raw[raw.size() / 2] ^= 0x01;
    ASSERT_TRUE(WriteFile(dir / "b.kxa", raw));
    CRar5Reader r;
    ASSERT_EQ(r.Open(dir / "b.kxa"), kRar5Ok) << r.GetLastError();
    fs::create_directories(dir / "out");
    EXPECT_EQ(r.ExtractAll(dir / "out", kKey), kRar5ErrChecksum);
}

TEST(Rar5MadeMembers, SourceThatGivesUpKeepsTheOldArchive)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "a.bin", "first"));
    const std::string arc = dir / "keep.kxa";
    CRar5Writer w;
    w.SetKdfLg2(4);
    ASSERT_EQ(w.AddFiles(arc, {dir / "a.bin"}, kKey), kRar5Ok);
    const std::string before = ReadFile(arc);
    const std::string data = SeededBytes(3u << 20, 4);
    for (size_t failAt : {size_t(0), size_t(10), size_t(1u << 20), size_t(3u << 20)}) {
        for (const char* key : {kKey, static_cast<const char*>(nullptr)}) {
            const int rc = w.AddMembers(arc, {{"ok.bin", "", Source("fine")}, {"bad.bin", "", Source(data, failAt)}}, key);
            EXPECT_EQ(rc, kRar5ErrInput) << failAt;
            EXPECT_NE(std::string(w.GetLastError()).find("bad.bin"), std::string::npos) << w.GetLastError();
            EXPECT_EQ(ReadFile(arc), before) << failAt;
            EXPECT_EQ(FolderListing(dir.Path()), (std::vector<std::string>{"a.bin", "keep.kxa"})) << failAt;
        }
    }
}
