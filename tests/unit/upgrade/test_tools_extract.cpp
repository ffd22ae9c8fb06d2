// CTools extraction over the program's archive key.
#include "TestEnv.h"

#include "app/Settings.h"
#include "archive/ArchiveKey.h"
#include "archive/rar5/Rar5Writer.h"
#include "upgrade/Tools.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

// Packs the same two members into two archives that differ in their key, so a failure with the
// second one points to the key and not to the content.
class ToolsExtract : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WriteFile(dir / "version.ini", "[Archive]\nArchives=1\n"));
        ASSERT_TRUE(WriteFile(dir / "kx16_dev.bin", std::string(3000, 'z')));
        char key[kArchiveKeyBuffer];
        ASSERT_TRUE(BuildArchiveKey(key));
        Pack(arc, key);
        Pack(otherKeyArc, "some other key");
    }
    // The ASSERT macros return from the function they stand in, which must therefore be void; a
    // failure here ends Pack but does not by itself end SetUp.
    void Pack(const std::string& path, const char* key)
    {
        CRar5Writer w;
        w.SetKdfLg2(4);
        ASSERT_EQ(w.AddFiles(path, {dir / "version.ini", dir / "kx16_dev.bin"}, key), kRar5Ok) << w.GetLastError();
    }
    ConfigScope config;
    // Must stay declared ahead of arc and otherKeyArc: members are initialised in the order of
    // declaration, and both paths are built from it.
    ScratchDir dir;
    std::string arc = dir / "up.kxa";
    std::string otherKeyArc = dir / "other.kxa";
    CTools tools;
};

TEST_F(ToolsExtract, VersionIniIntoAFile)
{
    ScratchDir out;
    EXPECT_EQ(tools.ExtractVersionIni(arc, out / "version.ini"), 0);
    EXPECT_EQ(ReadFile(out / "version.ini"), "[Archive]\nArchives=1\n");
    EXPECT_NE(tools.ExtractVersionIni(otherKeyArc, out / "v2.ini"), 0);
    EXPECT_NE(tools.ExtractVersionIni(dir / "missing.kxa", out / "v3.ini"), 0);
    // A failed extraction must not leave a target file, be it for a wrong key or a missing
    // archive.
    EXPECT_FALSE(fs::exists(out / "v2.ini"));
    EXPECT_FALSE(fs::exists(out / "v3.ini"));
}

TEST_F(ToolsExtract, FileAndAllMakeTheFolderAndReportTheText)
{
    ScratchDir out;
    std::string err;
    // Neither "unpack" nor "files" exists yet, so both levels have to be made.
    EXPECT_EQ(tools.ExtractFile(arc, "kx16_dev.bin", out / "unpack/files", err), 0);
    EXPECT_EQ(err, "All OK");
    EXPECT_EQ(fs::file_size(out / "unpack/files/kx16_dev.bin"), 3000u);
    EXPECT_EQ(tools.ExtractFile(arc, "kx16_dev.bin", out / "unpack/files", err), 0);  // overwritten

    // The manifest named nothing for this adapter: the member name is empty.
    EXPECT_EQ(tools.ExtractFile(arc, "", out / "unpack/files", err), -1);
    EXPECT_FALSE(err.empty());
    // Shares the start "kx16" with a packed member, yet must not match it.
    EXPECT_EQ(tools.ExtractFile(arc, "kx160.bin", out / "unpack/files", err), -1);
    EXPECT_EQ(err, "No file kx160.bin in archive");
    EXPECT_EQ(tools.ExtractFile(otherKeyArc, "kx16_dev.bin", out / "x", err), -1);
    EXPECT_EQ(err, "Wrong key for kx16_dev.bin");

    EXPECT_EQ(tools.ExtractAll(arc, out / "all", err), 0);
    EXPECT_EQ(err, "All OK");
    EXPECT_TRUE(fs::exists(out / "all/version.ini"));
    EXPECT_TRUE(fs::exists(out / "all/kx16_dev.bin"));
    EXPECT_EQ(tools.ExtractAll(otherKeyArc, out / "all2", err), -1);
    EXPECT_EQ(err, "Wrong key for version.ini");
    // is_empty throws for a path that does not exist, so this also needs the folder to have been
    // made before the key was refused.
    EXPECT_TRUE(fs::is_empty(out / "all2"));
}

TEST_F(ToolsExtract, MalformedKeySettingFailsClearly)
{
    // Changed after SetUp has packed the archives and after tools was constructed, so the
    // extraction calls themselves have to notice the bad setting.
    ASSERT_TRUE(CSettings::Set("ArchiveKeyTable", "00112233"));
    ScratchDir out;
    std::string err;
    EXPECT_EQ(tools.ExtractFile(arc, "kx16_dev.bin", out.Path(), err), -1);
    EXPECT_EQ(err, "The archive key setting is not valid");
    EXPECT_EQ(tools.ExtractAll(arc, out.Path(), err), -1);
    EXPECT_NE(tools.ExtractVersionIni(arc, out / "v.ini"), 0);
    EXPECT_TRUE(fs::is_empty(out.Path()));
}

} // namespace
