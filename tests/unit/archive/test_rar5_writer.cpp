// Writer and reader together: what "rar a -o+ -ep -p<key>" makes, read back.
#include "TestEnv.h"

#include "archive/ByteSink.h"
#include "archive/rar5/Rar5Reader.h"
#include "archive/rar5/Rar5Writer.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <map>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

// Packs files or generated data with the writer and reads the result back with the reader,
// comparing names, order, header fields and contents. Further tests add to an existing archive and
// check which members are replaced or kept, and that a failed call leaves the old file byte for
// byte and no temporary file in the folder. Most of them lower the key derivation count with
// SetKdfLg2 to stay quick; this has to come before the Add call that uses it.
constexpr const char* kKey = "aXqSRcSPsoTdeEz";

// Member names in archive order, which the tests compare as well.
std::vector<std::string> Names(const CRar5Reader& r)
{
    std::vector<std::string> v;
    for (const auto& e : r.GetEntries()) v.push_back(e.name);
    return v;
}

TEST(Rar5Writer, RoundTripEverySizeAroundBlocksAndBuffers)
{
    ScratchDir dir;
    fs::create_directories(dir / "in/sub");
    // Sizes on both sides of the 16-byte cipher block and of 65536, with 0 for an empty member and
    // 200003 for one that spans several such lengths.
    const size_t sizes[] = {0, 1, 15, 16, 17, 4096, 65535, 65536, 65537, 200003};
    std::vector<std::string> files;
    std::map<std::string, std::string> content;
    unsigned seed = 1;
    for (size_t n : sizes) {
        const std::string name = "f" + std::to_string(n) + ".bin";
        // Some in a sub-folder: members keep no folder path.
        const std::string path = (n % 2 ? dir / "in/sub/" : dir / "in/") + name;
        content[name] = SeededBytes(n, seed++);
        ASSERT_TRUE(WriteFile(path, content[name]));
        files.push_back(path);
    }
    // The cast gives both elements the type const char*, without which the list would not compile.
    // A null key means a plain archive.
    for (const char* key : {kKey, static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(key ? "encrypted" : "plain");
        const std::string arc = dir / (key ? "enc.kxa" : "plain.kxa");
        // The count is left alone here, as the default is what the kdfLg2 check below expects.
        CRar5Writer w;
        ASSERT_EQ(w.AddFiles(arc, files, key), kRar5Ok) << w.GetLastError();
        EXPECT_STREQ(w.GetLastError(), "All OK");

        CRar5Reader r;
        ASSERT_EQ(r.Open(arc), kRar5Ok) << r.GetLastError();
        ASSERT_EQ(r.GetEntries().size(), files.size());
        for (const auto& e : r.GetEntries()) {
            EXPECT_EQ(e.name.find('/'), std::string::npos) << e.name;
            EXPECT_EQ(e.encrypted, key != nullptr);
            EXPECT_FALSE(e.compressed);
            if (key) {
                EXPECT_TRUE(e.hasPswCheck);
                EXPECT_TRUE(e.tweakedChecksums);
                EXPECT_EQ(e.kdfLg2, CRar5Writer::kDefaultKdfLg2);
                EXPECT_EQ(e.packedSize % 16, 0u);
            }
        }
        const std::string out = dir / (key ? "out-enc" : "out-plain");
        fs::create_directories(out);
        ASSERT_EQ(r.ExtractAll(out, key), kRar5Ok) << r.GetLastError();
        for (const auto& [name, data] : content) EXPECT_EQ(ReadFile(out + "/" + name), data) << name;
        // As many files as were packed, so nothing extra was left beside them.
        EXPECT_EQ(FolderListing(out).size(), content.size());
    }
}

TEST(Rar5Writer, EncryptedDataIsNotInClear)
{
    ScratchDir dir;
    const std::string secret = "chip.ini secret line that must not show in the archive\n";
    ASSERT_TRUE(WriteFile(dir / "chip.ini", secret));
    CRar5Writer w;
    w.SetKdfLg2(4);
    ASSERT_EQ(w.AddFiles(dir / "a.kxa", {dir / "chip.ini"}, kKey), kRar5Ok);
    const std::string raw = ReadFile(dir / "a.kxa");
    EXPECT_EQ(raw.find("secret line"), std::string::npos);
    // The key must not stand in the file either, in the header or elsewhere.
    EXPECT_EQ(raw.find(kKey), std::string::npos);
}

TEST(Rar5Writer, ReplacesMemberOfSameNameAndKeepsOthers)
{
    ScratchDir dir;
    fs::create_directories(dir / "v1");
    fs::create_directories(dir / "v2");
    ASSERT_TRUE(WriteFile(dir / "v1/version.ini", "old manifest"));
    ASSERT_TRUE(WriteFile(dir / "v1/kx16.bin", SeededBytes(70000, 5)));
    // Differs from the old member only in case, which must still count as the same name.
    // kx160.bin, in contrast, merely begins like kx16.bin and must not replace it.
    ASSERT_TRUE(WriteFile(dir / "v2/VERSION.INI", "new manifest, longer than the old one"));
    ASSERT_TRUE(WriteFile(dir / "v2/kx160.bin", SeededBytes(100, 6)));
    const std::string arc = dir / "up.kxa";
    {
        CRar5Writer w;
        w.SetKdfLg2(5);
        ASSERT_EQ(w.AddFiles(arc, {dir / "v1/version.ini", dir / "v1/kx16.bin"}, kKey), kRar5Ok);
    }
    {
        CRar5Writer w;  // another salt: the kept member keeps its own
        // The count differs too, 6 against 5, so the finished archive holds members with different
        // derivation settings and the reader has to take them from each member's own header.
        w.SetKdfLg2(6);
        ASSERT_EQ(w.AddFiles(arc, {dir / "v2/VERSION.INI", dir / "v2/kx160.bin"}, kKey), kRar5Ok) << w.GetLastError();
    }
    CRar5Reader r;
    ASSERT_EQ(r.Open(arc), kRar5Ok) << r.GetLastError();
    // The replaced member loses its place: kept members come first in their old order, then the
    // new ones in the order given.
    EXPECT_EQ(Names(r), (std::vector<std::string>{"kx16.bin", "VERSION.INI", "kx160.bin"}));
    ScratchDir out;
    ASSERT_EQ(r.ExtractAll(out.Path(), kKey), kRar5Ok) << r.GetLastError();
    EXPECT_EQ(ReadFile(out / "VERSION.INI"), "new manifest, longer than the old one");
    EXPECT_EQ(ReadFile(out / "kx16.bin"), ReadFile(dir / "v1/kx16.bin"));
    EXPECT_EQ(ReadFile(out / "kx160.bin"), ReadFile(dir / "v2/kx160.bin"));
    // The temporary file of the rewrite is gone.
    EXPECT_EQ(FolderListing(dir.Path()), (std::vector<std::string>{"up.kxa", "v1", "v2"}));
}

TEST(Rar5Writer, FileListLikeRarAtList)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "a.bin", "AAAA"));
    ASSERT_TRUE(WriteFile(dir / "version.ini", "[Archive]\r\n"));
    // Line ends of either platform, a blank line, and a later line of the same name winning.
    fs::create_directories(dir / "other");
    ASSERT_TRUE(WriteFile(dir / "other/a.bin", "BBBB"));
    ASSERT_TRUE(WriteFile(dir / "filelist.lst",
                          dir / "a.bin" + "\r\n" + dir / "version.ini" + "\n\r\n" + dir / "other/a.bin" + "\n"));
    CRar5Writer w;
    w.SetKdfLg2(4);
    ASSERT_EQ(w.AddFileList(dir / "x.kxa", dir / "filelist.lst", kKey), kRar5Ok) << w.GetLastError();
    CRar5Reader r;
    ASSERT_EQ(r.Open(dir / "x.kxa"), kRar5Ok);
    // The first a.bin line gives way to the later one, and the member stands where the later line
    // is, after version.ini.
    EXPECT_EQ(Names(r), (std::vector<std::string>{"version.ini", "a.bin"}));
    ScratchDir out;
    ASSERT_EQ(r.ExtractAll(out.Path(), kKey), kRar5Ok);
    EXPECT_EQ(ReadFile(out / "a.bin"), "BBBB");
}

TEST(Rar5Writer, FailureLeavesTheOldArchiveUntouched)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "a.bin", "first"));
    const std::string arc = dir / "keep.kxa";
    CRar5Writer w;
    w.SetKdfLg2(4);
    ASSERT_EQ(w.AddFiles(arc, {dir / "a.bin"}, kKey), kRar5Ok);
    const std::string before = ReadFile(arc);

    struct Case { std::vector<std::string> files; int result; };
    // The first case names a good file before the missing one, so the call fails although part of
    // its input could be read.
    const Case cases[] = {
        {{dir / "a.bin", dir / "missing.bin"}, kRar5ErrInput},
        {{dir.Path()}, kRar5ErrInput},  // a folder is not a member
        {{dir / "filelist-missing.lst"}, kRar5ErrInput},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(w.AddFiles(arc, c.files, kKey), c.result);
        EXPECT_GT(std::strlen(w.GetLastError()), 0u);
        // 79 characters and the terminator fill the 80-character buffer that callers of the
        // unrar-style functions use.
        EXPECT_LE(std::strlen(w.GetLastError()), 79u);
        EXPECT_EQ(ReadFile(arc), before);
    }
    EXPECT_EQ(w.AddFileList(arc, dir / "no-such.lst", kKey), kRar5ErrInput);
    // Neither the failed AddFiles calls nor the missing list left a temporary file.
    EXPECT_EQ(FolderListing(dir.Path()), (std::vector<std::string>{"a.bin", "keep.kxa"}));

    // A file that is not a RAR archive is not overwritten.
    ASSERT_TRUE(WriteFile(dir / "notes.kxa", "not an archive at all"));
    // The writer reads an existing target first in order to keep its members, so a file it cannot
    // read as an archive stops it.
    EXPECT_NE(w.AddFiles(dir / "notes.kxa", {dir / "a.bin"}, kKey), kRar5Ok);
    EXPECT_EQ(ReadFile(dir / "notes.kxa"), "not an archive at all");
}

TEST(Rar5Writer, KeyIsCheckedBeforeDataAndDataAfterKey)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "a.bin", SeededBytes(1000, 9)));
    CRar5Writer w;
    w.SetKdfLg2(4);
    ASSERT_EQ(w.AddFiles(dir / "a.kxa", {dir / "a.bin"}, kKey), kRar5Ok);
    // Spoil the member's data (not its header): a wrong key still reads as a wrong key, the right
    // key finds the damage through the keyed checksum.
    std::string raw = ReadFile(dir / "a.kxa");
    CRar5Reader probe;
    ASSERT_EQ(probe.Open(dir / "a.kxa"), kRar5Ok);
    // Byte 500 of a 1000-byte member is well inside the data, so the header stays valid and Open
    // still succeeds.
    raw[probe.GetEntries()[0].dataOffset + 500] ^= 0x01;
    probe.Close();
    ASSERT_TRUE(WriteFile(dir / "a.kxa", raw));

    CRar5Reader r;
    ASSERT_EQ(r.Open(dir / "a.kxa"), kRar5Ok);
    ScratchDir out;
    // The order of the checks shows in the codes: a wrong or absent key is reported before the
    // damage is noticed, and only the right key gets as far as the checksum.
    EXPECT_EQ(r.ExtractAll(out.Path(), "not the key"), kRar5ErrWrongKey);
    EXPECT_EQ(r.ExtractAll(out.Path(), nullptr), kRar5ErrNoKey);
    EXPECT_EQ(r.ExtractAll(out.Path(), kKey), kRar5ErrChecksum);
    EXPECT_EQ(r.TestMember(0, kKey), kRar5ErrChecksum);
    // The run with the right key had already begun to extract, yet nothing of the damaged member
    // may stay behind.
    EXPECT_TRUE(fs::is_empty(out.Path()));
}

// The new archive is synced before it takes its name only when a file stood there, which a crash
// between the rename and the writeback would otherwise cut; a fresh name is taken unsynced.
TEST(Rar5Writer, SyncsOnlyWhenReplacingAFile)
{
    // What stands under the archive's name: nothing at all, an archive from before the call, or a
    // file that turns up while the members are being written.
    enum class Before { Nothing, Archive, AppearsWhileWritten };
    struct Case { const char* what; Before before; bool synced; };
    const Case cases[] = {
        {"new name", Before::Nothing, false},
        {"over an archive", Before::Archive, true},
        {"a file comes there meanwhile", Before::AppearsWhileWritten, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string arc = dir / "out.kxa";
        ASSERT_TRUE(WriteFile(dir / "old.bin", "old member"));
        CRar5Writer w;
        w.SetKdfLg2(4);
        if (c.before == Before::Archive) { ASSERT_EQ(w.AddFiles(arc, {dir / "old.bin"}, kKey), kRar5Ok); }
        const std::string data = SeededBytes(70000, 3);
        // The writer calls this while it builds the new archive, which lets the third case put a
        // file under the final name after the work has begun. The lambda captures by reference and
        // is used only within this round of the loop.
        tagRar5NewMember made{"made.bin", std::string(), [&](CByteSink& sink) {
                                  if (c.before == Before::AppearsWhileWritten && !WriteFile(arc, "a stranger"))
                                      return false;
                                  return sink.Write(data.data(), data.size());
                              }};
        ASSERT_EQ(w.AddMembers(arc, {made}, kKey), kRar5Ok) << w.GetLastError();
        // In the third case the name was free at the start, so true here means that the writer
        // looks again just before it renames.
        EXPECT_EQ(w.LastSynced(), c.synced);

        CRar5Reader r;
        ASSERT_EQ(r.Open(arc), kRar5Ok) << r.GetLastError();
        ScratchDir out;
        ASSERT_EQ(r.ExtractAll(out.Path(), kKey), kRar5Ok) << r.GetLastError();
        EXPECT_EQ(ReadFile(out / "made.bin"), data);
        // Old members are carried over only from an archive that was there at the start. The
        // stranger's text is simply replaced, not read as an archive.
        EXPECT_EQ(fs::exists(out / "old.bin"), c.before == Before::Archive);
        EXPECT_EQ(FolderListing(dir.Path()), (std::vector<std::string>{"old.bin", "out.kxa"}));
    }
}

} // namespace
