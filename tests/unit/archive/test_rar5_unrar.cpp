// The unrar-style calls: results, the last-error text, and what lands where.
#include "Rar5Craft.h"
#include "TestEnv.h"

#include "archive/rar5/Rar5Writer.h"
#include "archive/rar5/Unrar.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

// Calls the C-style functions on an archive of two enciphered members, made anew for every test.
// Each call answers 0 for success, and its outcome is then read as text through GetLastUnrarErr,
// which belongs to the calling thread. So the text has to be read on the same thread and before
// the next call replaces it.
constexpr const char* kKey = "aXqSRcSPsoTdeEz";

std::string LastErr()
{
    char buf[80];
    GetLastUnrarErr(buf, sizeof buf);
    return buf;
}

class UnrarCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WriteFile(dir / "version.ini", "[Archive]\nAdapter=kx16\n"));
        ASSERT_TRUE(WriteFile(dir / "kx16.bin", std::string(5000, 'k')));
        CRar5Writer w;
        w.SetKdfLg2(4);
        ASSERT_EQ(w.AddFiles(arc, {dir / "version.ini", dir / "kx16.bin"}, kKey), kRar5Ok);
    }
    ScratchDir dir;
    // Built from dir, so it must stay declared after it.
    std::string arc = dir / "up.kxa";
};

TEST_F(UnrarCalls, SpecFile2WritesTheNamedFile)
{
    ScratchDir out;
    EXPECT_EQ(UnrarSpecFile2(arc.c_str(), "version.ini", (out / "v.ini").c_str(), kKey), 0);
    EXPECT_EQ(LastErr(), "All OK");
    EXPECT_EQ(ReadFile(out / "v.ini"), "[Archive]\nAdapter=kx16\n");

    EXPECT_NE(UnrarSpecFile2(arc.c_str(), "version.ini", (out / "w.ini").c_str(), "wrong"), 0);
    EXPECT_EQ(LastErr(), "Wrong key for version.ini");
    EXPECT_FALSE(fs::exists(out / "w.ini"));
    EXPECT_NE(UnrarSpecFile2((dir / "none.kxa").c_str(), "version.ini", (out / "w.ini").c_str(), kKey), 0);
    EXPECT_EQ(LastErr(), "Cannot open none.kxa");
}

TEST_F(UnrarCalls, SpecFileAndFilesIntoAFolder)
{
    ScratchDir out;
    // The member is found in any case, but the file gets the name stored in the archive.
    EXPECT_EQ(UnrarSpecFile(arc.c_str(), "KX16.BIN", out.Path().c_str(), kKey), 0);
    EXPECT_EQ(fs::file_size(out / "kx16.bin"), 5000u);
    // Names must match in full: kx16.bin is in the archive, and kx160.bin must not find it.
    EXPECT_NE(UnrarSpecFile(arc.c_str(), "kx160.bin", out.Path().c_str(), kKey), 0);
    EXPECT_EQ(LastErr(), "No file kx160.bin in archive");
    EXPECT_NE(UnrarSpecFile(arc.c_str(), "", out.Path().c_str(), kKey), 0);  // no member named

    ScratchDir all;
    EXPECT_EQ(UnrarFiles(arc.c_str(), all.Path().c_str(), kKey), 0);
    EXPECT_EQ(LastErr(), "All OK");
    EXPECT_TRUE(fs::exists(all / "version.ini"));
    EXPECT_TRUE(fs::exists(all / "kx16.bin"));
    // The destination folder is not created by the call, so a missing one is a failure.
    EXPECT_NE(UnrarFiles(arc.c_str(), (all / "missing/deeper").c_str(), kKey), 0);
    EXPECT_NE(UnrarFiles(nullptr, all.Path().c_str(), kKey), 0);
}

TEST_F(UnrarCalls, LastErrorIsCutAndKeptPerThread)
{
    ScratchDir out;
    EXPECT_NE(UnrarSpecFile(arc.c_str(), "missing.bin", out.Path().c_str(), kKey), 0);
    char small[8];
    // The answer is the number of characters copied without the terminator: 8 bytes hold "No file"
    // and its zero, 1 byte holds only the zero.
    EXPECT_EQ(GetLastUnrarErr(small, sizeof small), 7);
    EXPECT_STREQ(small, "No file");
    EXPECT_EQ(GetLastUnrarErr(small, 1), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(GetLastUnrarErr(nullptr, 80), 0);

    std::string other;
    std::thread t([&] {
        UnrarFiles(arc.c_str(), out.Path().c_str(), kKey);
        other = LastErr();
    });
    t.join();
    EXPECT_EQ(other, "All OK");
    // The success on the other thread has not replaced this thread's error.
    EXPECT_EQ(LastErr(), "No file missing.bin in archive");

    // The longest text fits the caller's 80-character buffer.
    const std::string longName(200, 'x');
    EXPECT_NE(UnrarSpecFile(arc.c_str(), longName.c_str(), out.Path().c_str(), kKey), 0);
    EXPECT_LE(LastErr().size(), 79u);
}

} // namespace
