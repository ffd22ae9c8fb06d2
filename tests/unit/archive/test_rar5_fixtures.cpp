// The reader against archives written by RAR itself.
#include "TestEnv.h"

#include "archive/rar5/Rar5Reader.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

// The name is appended with no separator, so the folder string has to end in a slash already.
std::string Fixture(const char* name)
{
    return RarFixturesDir() + name;
}

class Rar5Fixtures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so a machine without the fixtures
        // reports these tests as skipped, not failed.
        if (RarFixturesDir().empty()) GTEST_SKIP() << kNoRarFixtures;
    }
};

// Counts regular files at any depth and leaves folders out, so a stray or partial file shows up
// whatever its name.
size_t CountFiles(const std::string& dir)
{
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

// The reader's text has to be 1 to 79 characters long, which with the terminator fits a buffer of
// 80. The key cases call this after successes too, so success must also leave a text.
void ExpectText(const CRar5Reader& r)
{
    EXPECT_GT(std::strlen(r.GetLastError()), 0u);
    EXPECT_LE(std::strlen(r.GetLastError()), 79u);
}

TEST_F(Rar5Fixtures, StoredSingleAndManyFiles)
{
    struct Case { const char* file; std::vector<std::pair<std::string, uint64_t>> members; };
    const Case cases[] = {
        {"test_read_format_rar5_stored.rar", {{"helloworld.txt", 29}}},
        {"test_read_format_rar5_stored_manyfiles.rar", {{"make_uue.tcl", 405}, {"cebula.txt", 814}, {"test.bin", 1200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CRar5Reader r;
        ASSERT_EQ(r.Open(Fixture(c.file)), kRar5Ok) << r.GetLastError();
        ASSERT_EQ(r.GetEntries().size(), c.members.size());
        // Compared by index: the entries must come in the order listed in the table, not just be
        // the same set.
        for (size_t i = 0; i < c.members.size(); ++i) {
            EXPECT_EQ(r.GetEntries()[i].name, c.members[i].first);
            EXPECT_EQ(r.GetEntries()[i].size, c.members[i].second);
            EXPECT_FALSE(r.GetEntries()[i].compressed);
            EXPECT_FALSE(r.GetEntries()[i].encrypted);
        }
        ScratchDir out;
        ASSERT_EQ(r.ExtractAll(out.Path(), nullptr), kRar5Ok) << r.GetLastError();
        EXPECT_STREQ(r.GetLastError(), "All OK");
        // This overload of file_size throws when the file is missing, so a member that was not
        // written also fails the test here.
        for (const auto& [name, size] : c.members) EXPECT_EQ(fs::file_size(out / name), size) << name;
        EXPECT_EQ(CountFiles(out.Path()), c.members.size());
    }
    // One member by name, case-insensitive as on the home platform.
    CRar5Reader r;
    ASSERT_EQ(r.Open(Fixture("test_read_format_rar5_stored_manyfiles.rar")), kRar5Ok);
    ScratchDir out;
    // Asked for in capitals but looked up below in lower case: the file must carry the name stored
    // in the archive, not the one passed in.
    ASSERT_EQ(r.ExtractMember("CEBULA.TXT", out.Path(), nullptr), kRar5Ok) << r.GetLastError();
    EXPECT_EQ(fs::file_size(out / "cebula.txt"), 814u);
    EXPECT_EQ(CountFiles(out.Path()), 1u);
}

TEST_F(Rar5Fixtures, StoredContentIsTheFile)
{
    CRar5Reader r;
    ASSERT_EQ(r.Open(Fixture("test_read_format_rar5_stored.rar")), kRar5Ok);
    ScratchDir out;
    // The destination here is a full file path, not a folder, so the output name need not match
    // the member's.
    ASSERT_EQ(r.ExtractToFile("helloworld.txt", out / "copy.txt", nullptr), kRar5Ok) << r.GetLastError();
    const std::string text = ReadFile(out / "copy.txt");
    EXPECT_EQ(text.size(), 29u);
    EXPECT_NE(text.find("hello"), std::string::npos);
}

TEST_F(Rar5Fixtures, CompressedRefusedAsCompressed)
{
    CRar5Reader r;
    // Opening and listing succeed for a compressed member; the refusal comes only when extraction
    // is asked for.
    ASSERT_EQ(r.Open(Fixture("test_read_format_rar5_compressed.rar")), kRar5Ok) << r.GetLastError();
    ASSERT_EQ(r.GetEntries().size(), 1u);
    EXPECT_TRUE(r.GetEntries()[0].compressed);
    ScratchDir out;
    EXPECT_EQ(r.ExtractAll(out.Path(), nullptr), kRar5ErrCompressed);
    ExpectText(r);
    EXPECT_NE(std::string(r.GetLastError()).find("compressed"), std::string::npos);
    EXPECT_EQ(r.ExtractMember("test.bin", out.Path(), nullptr), kRar5ErrCompressed);
    // Checked after both calls, so neither the whole-archive nor the single-member refusal may
    // leave a file behind.
    EXPECT_TRUE(fs::is_empty(out.Path()));
}

TEST_F(Rar5Fixtures, EncryptedKeyCheckedBeforeData)
{
    CRar5Reader r;
    ASSERT_EQ(r.Open(Fixture("test_read_format_rar5_encrypted.rar")), kRar5Ok) << r.GetLastError();
    ASSERT_EQ(r.GetEntries().size(), 4u);
    ScratchDir out;
    struct Case { const char* member; const char* key; int result; };
    // The near misses differ from the right key in one letter or only in case. An empty key counts
    // as no key at all, the same as null.
    const Case cases[] = {
        {"a.txt", nullptr, kRar5Ok},             // plain members need no key
        {"c.txt", "password", kRar5Ok},          // and ignore one
        {"b.txt", "password", kRar5ErrCompressed},  // key accepted, then refused as compressed
        {"b.txt", "passwore", kRar5ErrWrongKey},
        {"b.txt", "Password", kRar5ErrWrongKey},
        {"b.txt", "", kRar5ErrNoKey},
        {"b.txt", nullptr, kRar5ErrNoKey},
        {"d.txt", "password", kRar5ErrWrongKey},  // d.txt has another key
    };
    // One reader and one output folder serve every case, so a refusal must not spoil the
    // extraction that follows it.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " / " + (c.key ? c.key : "(none)"));
        EXPECT_EQ(r.ExtractMember(c.member, out.Path(), c.key), c.result);
        ExpectText(r);
        if (c.result == kRar5ErrWrongKey) {
            EXPECT_NE(std::string(r.GetLastError()).find("Wrong key"), std::string::npos);
        }
    }
    EXPECT_EQ(ReadFile(out / "a.txt").size(), 18u);
    EXPECT_EQ(ReadFile(out / "c.txt").size(), 18u);
    EXPECT_EQ(CountFiles(out.Path()), 2u);  // nothing of b.txt or d.txt, not even a partial file

    // The whole archive is refused before anything is written (b.txt is the first refused).
    ScratchDir all;
    EXPECT_EQ(r.ExtractAll(all.Path(), "password"), kRar5ErrCompressed);
    EXPECT_TRUE(fs::is_empty(all.Path()));
    // With a wrong key b.txt fails the key check before its compression matters, so the result
    // changes from compressed to wrong key.
    EXPECT_EQ(r.ExtractAll(all.Path(), "passwort"), kRar5ErrWrongKey);
    EXPECT_TRUE(fs::is_empty(all.Path()));
}

} // namespace
