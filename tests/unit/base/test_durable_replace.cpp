// A finished file takes its destination's name whole or not at all: on success the destination
// holds the new data and no temporary is left; on a failure the old file is as it was and the
// temporary is gone too. A destination that is a link is replaced as a name (the link goes,
// its target stays), as the program has always done.
#include "TestEnv.h"

#include "base/DurableReplace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What stands at the destination path before Replace runs. In the table below the first three
// kinds succeed and the last three fail.
enum class Dest { Absent, OldFile, LinkToOther, NonEmptyFolder, InMissingFolder, InReadOnlyFolder };

struct Case {
    // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Dest dest;
    durable::DataSync data;
    bool ok;
    int why;  // errno on a failure
};

const char kOld[] = "old contents";
const char kNew[] = "new contents";

class DurableReplaceTest : public ::testing::TestWithParam<Case>
{
protected:
    // A file cannot be deleted from a folder with mode 0555, so the write permission is restored
    // before the scratch folders are destroyed. m_locked is empty unless Prepare locked a folder.
    void TearDown() override
    {
        if (!m_locked.empty()) ::chmod(m_locked.c_str(), 0755);
    }

    // Makes the destination the case asks for; returns its path.
    std::string Prepare(Dest dest)
    {
        const std::string inScratch = m_dir / "settings.ini";
        switch (dest) {
        case Dest::Absent:
            return inScratch;
        case Dest::OldFile:
            EXPECT_TRUE(testenv::WriteFile(inScratch, kOld));
            return inScratch;
        case Dest::LinkToOther:
            EXPECT_TRUE(testenv::WriteFile(m_other / "target.ini", kOld));
            // The link and its target lie in different folders, so the target can be checked on
            // its own after the link has been replaced.
            fs::create_symlink(m_other / "target.ini", inScratch);
            return inScratch;
        case Dest::NonEmptyFolder:
            fs::create_directory(inScratch);
            EXPECT_TRUE(testenv::WriteFile(inScratch + "/inside", kOld));
            return inScratch;
        case Dest::InMissingFolder:
            return m_dir / "gone/settings.ini";
        case Dest::InReadOnlyFolder:
            // The locked folder lies in m_other because m_dir must stay writable: the temporary is
            // created there and has to be removable after the failure. The path is stored before
            // the chmod so that TearDown can undo it.
            m_locked = m_other / "locked";
            fs::create_directory(m_locked);
            EXPECT_TRUE(testenv::WriteFile(m_locked + "/settings.ini", kOld));
            EXPECT_EQ(::chmod(m_locked.c_str(), 0555), 0);
            return m_locked + "/settings.ini";
        }
        return inScratch;
    }

    testenv::ScratchDir m_dir, m_other;
    std::string m_locked;
};

TEST_P(DurableReplaceTest, NewDataWholeOrOldFileKept)
{
    const Case& c = GetParam();
    // Root may write to the folder despite its mode, so the expected EACCES would not come.
    if (c.dest == Dest::InReadOnlyFolder && ::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const std::string destination = Prepare(c.dest);
    const std::string tmp = m_dir / "settings.ini.tmp";
    ASSERT_TRUE(testenv::WriteFile(tmp, kNew));

    errno = 0;
    const bool ok = durable::Replace(tmp, destination, c.data);
    // Saved at once, because the file checks below make system calls that may change errno.
    const int why = errno;

    EXPECT_EQ(ok, c.ok);
    EXPECT_FALSE(fs::exists(tmp)) << "the temporary file is left";
    if (c.ok) {
        // Reading through a link would also show the new text, so the contents alone do not prove
        // that the link was replaced. is_symlink looks at the name itself.
        EXPECT_FALSE(fs::is_symlink(destination));
        EXPECT_EQ(testenv::ReadFile(destination), kNew);
    } else {
        EXPECT_EQ(why, c.why) << std::strerror(why);
    }
    // Checks that what stood there before is unharmed, for the kinds where something of it must
    // remain.
    switch (c.dest) {
    case Dest::LinkToOther:
        EXPECT_EQ(testenv::ReadFile(m_other / "target.ini"), kOld) << "the link's target was written";
        break;
    case Dest::NonEmptyFolder:
        EXPECT_EQ(testenv::ReadFile(destination + "/inside"), kOld);
        break;
    case Dest::InReadOnlyFolder:
        EXPECT_EQ(testenv::ReadFile(destination), kOld);
        break;
    default:
        break;
    }
}

using DS = durable::DataSync;
// The errno values follow rename: EISDIR for a file put over a folder, ENOENT for a missing
// parent, EACCES for a parent without write permission. Successful rows carry 0, which is not
// compared.
INSTANTIATE_TEST_SUITE_P(
    Destinations, DurableReplaceTest,
    ::testing::Values(Case{"NewNameSyncedByCaller", Dest::Absent, DS::AlreadySynced, true, 0},
                      Case{"NewNameUnsyncedWhenReplacing", Dest::Absent, DS::WhenReplacing, true, 0},
                      Case{"ReplacesSynced", Dest::OldFile, DS::Always, true, 0},
                      Case{"ReplacesSyncedBecauseReplacing", Dest::OldFile, DS::WhenReplacing, true, 0},
                      Case{"LinkReplacedTargetKept", Dest::LinkToOther, DS::Always, true, 0},
                      Case{"FolderInTheWay", Dest::NonEmptyFolder, DS::WhenReplacing, false, EISDIR},
                      Case{"MissingFolder", Dest::InMissingFolder, DS::Always, false, ENOENT},
                      Case{"MissingFolderNoDataSync", Dest::InMissingFolder, DS::AlreadySynced, false, ENOENT},
                      Case{"ReadOnlyFolder", Dest::InReadOnlyFolder, DS::WhenReplacing, false, EACCES}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A temporary that vanished before the rename (its data cannot be synced) fails before the old
// file is touched.
TEST(DurableReplace, MissingTemporaryLeavesTheOldFile)
{
    testenv::ScratchDir dir;
    const std::string destination = dir / "report.json";
    ASSERT_TRUE(testenv::WriteFile(destination, kOld));
    // Every sync mode must give the same ENOENT, including the one where the caller has already
    // synced the data.
    for (DS data : {DS::Always, DS::WhenReplacing, DS::AlreadySynced}) {
        errno = 0;
        EXPECT_FALSE(durable::Replace(dir / "never-written", destination, data));
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(testenv::ReadFile(destination), kOld);
    }
}

TEST(DurableReplace, FolderSyncOfPlainAndBareNames)
{
    testenv::ScratchDir dir;
    // The named file need not exist, since only its folder is synced. A bare name stands for the
    // working folder, and a name directly below the root for "/". A missing folder fails with
    // ENOENT.
    EXPECT_TRUE(durable::SyncFolderOf(dir / "anything"));
    EXPECT_TRUE(durable::SyncFolderOf("bare-name-in-the-working-folder"));
    EXPECT_TRUE(durable::SyncFolderOf("/at-the-root"));
    errno = 0;
    EXPECT_FALSE(durable::SyncFolderOf(dir / "gone/anything"));
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
