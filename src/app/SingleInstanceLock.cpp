#include "app/SingleInstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CSingleInstanceLock::CSingleInstanceLock(const char* name) : m_name(name ? name : "DravistMutex") {}

CSingleInstanceLock::~CSingleInstanceLock()
{
    Release();
}

std::string CSingleInstanceLock::LockPath(const char* name)
{
    std::string dir;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) dir = r;
    else if (const char* t = std::getenv("TMPDIR"); t && *t) dir = t;
    else dir = "/tmp";
    // Per user, so that one user's copy never blocks another's.
    return dir + "/" + name + "-" + std::to_string(getuid()) + ".lock";
}

int CSingleInstanceLock::Acquire()
{
    m_alreadyRunning = false;
    std::string path = LockPath(m_name.c_str());
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) return -10;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        m_alreadyRunning = (errno == EWOULDBLOCK);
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
