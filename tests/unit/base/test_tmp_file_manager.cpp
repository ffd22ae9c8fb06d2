/*
 * Checks the manager that hands out numbered temporary names and folders inside one private folder
 * and removes that folder when it goes. A number is the handle throughout: CreateTmpFile and
 * CreateTmpDir return it, GetName turns it into a path, and Delete ends it. The first tests use
 * one manager in this process and look at the disk during and after its life. The last one needs a
 * real death by signal, so it forks a child that fills its folder, reports the path through a pipe
 * and waits to be killed.
 */
#include "TestEnv.h"

#include "base/TmpFileManager.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <csignal>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

TEST(TmpFileManager, NumbersAndNames)
{
    CTmpFileManager m;
    ASSERT_TRUE(m.IsValid());
    struct stat st{};
    ASSERT_EQ(stat(m.GetTmpFolder().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode; what is left must give rights to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    int a = m.CreateTmpFile("oc");
    int b = m.CreateTmpFile("h");
    int c = m.CreateTmpFile("abcdef");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    std::string na = m.GetName(a), nc = m.GetName(c);
    EXPECT_EQ(fs::path(na).filename().string().substr(0, 2), "oc");
    EXPECT_EQ(fs::path(nc).filename().string().substr(0, 3), "abc");
    EXPECT_EQ(fs::path(na).extension(), ".TMP");
    // rfind with start position 0 can match at the very beginning and nowhere else, so this tests
    // that the folder is a prefix of the name.
    EXPECT_EQ(na.rfind(m.GetTmpFolder(), 0), 0u);
    EXPECT_FALSE(fs::exists(na));  // a name, not a file

    m.Delete(a);  // never created on disk: only the number goes
    ASSERT_NE(m.GetName(a), nullptr);
    EXPECT_STREQ(m.GetName(a), "");
    // Two kinds of miss: a negative number, such as a failed CreateTmpDir returns, gives a null
    // pointer, while an unknown or deleted one gives an empty string.
    EXPECT_EQ(m.GetName(-1), nullptr);
    EXPECT_STREQ(m.GetName(999), "");
    EXPECT_EQ(m.CreateTmpFile("oc"), 4);  // numbers are never reused
}

TEST(TmpFileManager, NamesAreDistinct)
{
    CTmpFileManager m;
    std::set<std::string> names;
    // The set stores its own copy of each name, so a repeated name would make it smaller than
    // 2000.
    for (int i = 0; i < 2000; ++i) names.insert(m.GetName(m.CreateTmpFile("qu")));
    EXPECT_EQ(names.size(), 2000u);
}

TEST(TmpFileManager, FoldersReusedAndRemovedWithContents)
{
    std::string folder;
    std::string inner;
    {
        CTmpFileManager m;
        folder = m.GetTmpFolder();
        int d1 = m.CreateTmpDir("unpack");
        std::string p = m.GetName(d1);
        ASSERT_TRUE(fs::is_directory(p));
        WriteFile(p + "/old.txt", "x");
        // Asking for the same folder name again gives a new number for the same path, and what was
        // already in the folder stays.
        int d2 = m.CreateTmpDir("unpack");
        EXPECT_NE(d1, d2);
        EXPECT_EQ(std::string(m.GetName(d2)), p);
        EXPECT_TRUE(fs::exists(p + "/old.txt"));
        fs::create_directories(p + "/sub/deeper");
        WriteFile(p + "/sub/deeper/f.bin", "y");
        inner = p;
        // Names that would lead out of the private folder, and the empty name, are refused with
        // -1.
        EXPECT_EQ(m.CreateTmpDir("../escape"), -1);
        EXPECT_EQ(m.CreateTmpDir(".."), -1);
        EXPECT_EQ(m.CreateTmpDir(""), -1);
    }
    EXPECT_FALSE(fs::exists(inner));
    EXPECT_FALSE(fs::exists(folder));
}

TEST(TmpFileManager, NeverDeletesOutsideItsFolder)
{
    ScratchDir outside;
    std::string victim = outside / "keep.txt";
    WriteFile(victim, "precious");
    {
        CTmpFileManager m;
        int d = m.CreateTmpDir("work");
        // Copied into a string because the path is still needed after Delete has ended the number.
        std::string p = m.GetName(d);
        // A link inside that points outside is removed as a link, never followed.
        fs::create_symlink(outside.Path(), p + "/link");
        fs::create_symlink(victim, p + "/filelink");
        m.Delete(d);
        EXPECT_FALSE(fs::exists(p));
    }
    EXPECT_EQ(ReadFile(victim), "precious");
}

// A process ended by a signal leaves no private folder behind, even while it holds folders with
// contents and files that were never recorded.
class TmpFilesOnSignal : public ::testing::TestWithParam<int>
{
};

TEST_P(TmpFilesOnSignal, TheWholePrivateFolderGoes)
{
    ScratchDir tmp;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        // Must come before the manager is built, so that its private folder is made under tmp,
        // where the parent looks at the end.
        setenv("TMPDIR", tmp.Path().c_str(), 1);
        CTmpFileManager::InstallSignalCleanup();
        static CTmpFileManager m;
        std::string dir = m.GetName(m.CreateTmpDir("unpack"));
        fs::create_directories(dir + "/sub");
        WriteFile(dir + "/sub/f.bin", "x");
        WriteFile(m.GetName(m.CreateTmpFile("oc")), "y");
        WriteFile(m.GetTmpFolder() + "stray.tmp", "z");  // written by a library, never recorded
        std::string line = m.GetTmpFolder() + "\n";
        // Sent last, once all the contents exist, so the parent can't kill the child too early. A
        // failed write ends in a plain exit, which the WIFSIGNALED check below reports.
        if (::write(ready[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
        for (;;) pause();
    }
    ::close(ready[1]);
    // With the parent's own write end closed, read returns 0 if the child dies early. The loop
    // then ends instead of hanging, and the path stays empty or incomplete.
    std::string folder;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') folder += c;
    ::close(ready[0]);
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(fs::is_directory(folder));
    ASSERT_EQ(::kill(pid, GetParam()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child must die of the signal itself. A handler that cleaned up and then called exit
    // would fail here, even with the folder gone.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_empty(tmp.Path()));
}

INSTANTIATE_TEST_SUITE_P(Signals, TmpFilesOnSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) {
                             // The text becomes part of the test's name, where GoogleTest accepts
                             // letters, digits and underscores.
                             return std::string(i.param == SIGTERM ? "SIGTERM" : i.param == SIGINT ? "SIGINT" : "SIGHUP");
                         });

} // namespace
