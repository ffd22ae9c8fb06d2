/*
 * Keeps a second copy of the program from running by holding an flock on a per-user file. Acquire
 * works out the path, checks the private folder when there is no runtime folder, opens the file
 * and tries the lock; the open descriptor then carries the lock until Release or the destructor
 * closes it. The file itself stays on disk, as only the lock on it counts.
 */
#include "app/SingleInstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* RuntimeDir()
{
    const char* r = std::getenv("XDG_RUNTIME_DIR");
    return r && *r ? r : nullptr;
}

// This user's own folder in the shared temporary folder.
std::string PrivateFolder()
{
    const char* t = std::getenv("TMPDIR");
    std::string dir = t && *t ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/dravist-" + std::to_string(getuid());
}

} // namespace

CSingleInstanceLock::CSingleInstanceLock(const char* name) : m_name(name ? name : "DravistMutex") {}

CSingleInstanceLock::~CSingleInstanceLock()
{
    Release();
}

std::string CSingleInstanceLock::LockPath(const char* name)
{
    // Per user, so that one user's copy never blocks another's.
    if (const char* r = RuntimeDir()) return std::string(r) + "/" + name + "-" + std::to_string(getuid()) + ".lock";
    // The shared temporary folder is everyone's: a fixed name there could be taken by another user.
    return PrivateFolder() + "/" + name + ".lock";
}

bool CSingleInstanceLock::PreparePrivateFolder(const std::string& folder)
{
    // A folder left by an earlier run is fine here; the checks below decide whether it can be
    // used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        m_reason = "The folder " + folder + " cannot be made: " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    // lstat looks at the name itself, so a symbolic link fails the folder test instead of being
    // followed.
    if (::lstat(folder.c_str(), &st) != 0) {
        m_reason = "The folder " + folder + " cannot be read: " + std::strerror(errno);
        return false;
    }
    // 022 are the write bits of group and others: mode 0755 passes, 0770 is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 022) != 0) {
        m_reason = "The folder " + folder + " is not a folder that only this user can write";
        return false;
    }
    return true;
}

int CSingleInstanceLock::Acquire()
{
    m_alreadyRunning = false;
    m_reason.clear();
    std::string path = LockPath(m_name.c_str());
    if (!RuntimeDir() && !PreparePrivateFolder(path.substr(0, path.rfind('/')))) return -10;
    // O_CLOEXEC matters because an flock belongs to the open file: a started program that
    // inherited the descriptor would keep the lock alive after this process ends.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_reason = "The lock file " + path + " cannot be opened: " + std::strerror(errno);
        return -10;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting for the other copy to end.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another holder; Reason stays empty then, so callers can tell this from
        // a real failure.
        m_alreadyRunning = (errno == EWOULDBLOCK);
        if (!m_alreadyRunning) m_reason = "The lock file " + path + " cannot be locked: " + std::strerror(errno);
        ::close(m_fd);
        m_fd = -1;
        return -10;
    }
    return 0;
}

void CSingleInstanceLock::Release()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}
