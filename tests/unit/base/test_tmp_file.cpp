// The scoped temporary file: gone at the end of its scope whatever the way out, kept once
// released, and a plain empty path (never a null pointer) when no file could be had.
#include "TestEnv.h"

#include "base/TmpFile.h"
#include "base/TmpFileManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// CTmpFile takes no manager argument, so the fixture publishes its own through the global
// theTmpFiles. TearDown runs before m_manager is destroyed, so the global never points at a dead
// manager.
class TmpFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_manager.IsValid());
        theTmpFiles = &m_manager;
    }
    void TearDown() override { theTmpFiles = nullptr; }
    CTmpFileManager m_manager;
};

TEST_F(TmpFileTest, DeletedAtScopeEndKeptWhenReleased)
{
    std::string deleted, kept;
    int keptNumber = -1;
    {
        CTmpFile a("ab"), b("cd");
        ASSERT_TRUE(a.Valid());
        ASSERT_TRUE(b.Valid());
        deleted = a.Path();
        kept = b.Path();
        ASSERT_TRUE(testenv::WriteFile(deleted, "x"));
        ASSERT_TRUE(testenv::WriteFile(kept, "y"));
        // Release gives up the number, and with it the duty to delete: b then reads as empty, and
        // the caller must pass the number to Delete, as the last line here does.
        keptNumber = b.Release();
        EXPECT_FALSE(b.Valid());
        EXPECT_STREQ(b.Path(), "");
    }
    EXPECT_FALSE(fs::exists(deleted));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(m_manager.GetName(keptNumber), kept);
    m_manager.Delete(keptNumber);
}

TEST_F(TmpFileTest, MoveHandsTheFileOver)
{
    CTmpFile outer;
    std::string path;
    {
        CTmpFile inner("mv");
        path = inner.Path();
        ASSERT_TRUE(testenv::WriteFile(path, "z"));
        // inner still runs its destructor at the closing brace. Unless the move leaves it empty,
        // the file would be gone before the check below.
        outer = std::move(inner);
    }
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(outer.Path(), path);
    outer.Reset();
    EXPECT_FALSE(fs::exists(path));
}

TEST(TmpFileAlone, WithoutManagerNotValidAndEmptyPath)
{
    // The global is put back at the end because other code in this process shares it.
    CTmpFileManager* saved = theTmpFiles;
    theTmpFiles = nullptr;
    CTmpFile f("no");
    EXPECT_FALSE(f.Valid());
    ASSERT_NE(f.Path(), nullptr);
    EXPECT_STREQ(f.Path(), "");
    theTmpFiles = saved;
}

} // namespace
