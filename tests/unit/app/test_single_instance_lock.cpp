// The single-instance lock without $XDG_RUNTIME_DIR: it lives in a folder of this user's own inside
// the shared temporary folder, so what others put into the shared folder neither blocks it nor
// makes it report a running copy; when it cannot be taken, it says why.
#include "TestEnv.h"

#include "app/SingleInstanceLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// XDG_RUNTIME_DIR unset and TMPDIR a shared folder of the test's own for the object's life.
class SharedTmpScope
{
public:
    explicit SharedTmpScope(const std::string& dir)
    {
        if (const char* r = std::getenv("XDG_RUNTIME_DIR")) m_runtime = r, m_hadRuntime = true;
        if (const char* t = std::getenv("TMPDIR")) m_tmp = t, m_hadTmp = true;
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~SharedTmpScope()
    {
        if (m_hadRuntime) setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        if (m_hadTmp) setenv("TMPDIR", m_tmp.c_str(), 1);
        else unsetenv("TMPDIR");
    }

private:
    std::string m_runtime, m_tmp;
    bool m_hadRuntime = false, m_hadTmp = false;
};

const char* kName = "TestLockMutex";

TEST(SingleInstanceLock, WhatOthersPutIntoTheSharedFolderDoesNotMatter)
{
    testenv::ScratchDir scratch;
    const std::string shared = scratch / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ::chmod(shared.c_str(), 01777);
    SharedTmpScope env(shared);
    const std::string uid = std::to_string(getuid());

    // Someone else's file under the name a fixed lock would have, held locked, and a folder of
    // that name beside it.
    const int foreign = ::open((shared + "/" + kName + "-" + uid + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(::flock(foreign, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::mkdir((shared + "/" + kName + ".lock").c_str(), 0755), 0);

    CSingleInstanceLock first(kName);
    EXPECT_EQ(first.Acquire(), 0) << first.Reason();
    EXPECT_FALSE(first.AlreadyRunning());
    // The lock is in a folder that only this user can write.
    const std::string path = CSingleInstanceLock::LockPath(kName);
    const std::string folder = path.substr(0, path.rfind('/'));
    struct stat st{};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_NE(folder, shared);

    // A second copy finds the first.
    CSingleInstanceLock second(kName);
    EXPECT_EQ(second.Acquire(), -10);
    EXPECT_TRUE(second.AlreadyRunning());
    first.Release();
    EXPECT_EQ(second.Acquire(), 0);
    ::close(foreign);
}

TEST(SingleInstanceLock, FolderThatIsNotThisUsersAloneIsRefusedWithAReason)
{
    testenv::ScratchDir scratch;
    const std::string shared = scratch / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    SharedTmpScope env(shared);
    const std::string path = CSingleInstanceLock::LockPath(kName);
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(folder.rfind(shared + "/", 0), 0u) << folder;

    struct Case
    {
        const char* name;
        bool asFile;  // a plain file where the folder belongs
        mode_t mode;  // else a folder that others may write
    };
    for (const Case& c : {Case{"writable by others", false, 0777}, Case{"a file", true, 0600}}) {
        SCOPED_TRACE(c.name);
        if (c.asFile) {
            ::rmdir(folder.c_str());
            const int fd = ::open(folder.c_str(), O_WRONLY | O_CREAT, c.mode);
            ASSERT_GE(fd, 0);
            ::close(fd);
        } else {
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            ::chmod(folder.c_str(), c.mode);
        }
        CSingleInstanceLock lock(kName);
        EXPECT_EQ(lock.Acquire(), -10);
        EXPECT_FALSE(lock.AlreadyRunning());
        EXPECT_NE(lock.Reason().find(folder), std::string::npos) << lock.Reason();
    }
    ::unlink(folder.c_str());
}

} // namespace
