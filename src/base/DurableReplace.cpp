#include "base/DurableReplace.h"

#include "base/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace durable {
namespace {

// The mode of a new file before the umask, as any tool makes its files.
constexpr mode_t kNewFileMode = 0666;
// Random names tried before giving up, as mkstemp does.
constexpr int kFreshTries = 100;
constexpr size_t kFreshLetters = 6;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool SyncData(const std::string& tmp)
{
    CUniqueFd fd(::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd.Valid() && ::fsync(fd.Get()) == 0;
}

bool Exists(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Removes tmp without losing the errno of the failure that made it necessary.
bool Abandon(const std::string& tmp)
{
    const int why = errno;
    ::unlink(tmp.c_str());
    errno = why;
    return false;
}

}  // namespace

int CreateFresh(const std::string& prefix, std::string& name)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < kFreshTries; ++i) {
        unsigned char bits[kFreshLetters];
        if (::getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) return -1;
        name = prefix;
        for (unsigned char b : bits) name.push_back(kLetters[b % (sizeof kLetters - 1)]);
        // The kernel takes the umask off the mode given.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool SyncFolder(int dirFd)
{
    if (::fsync(dirFd) == 0) return true;
    return errno == EINVAL;
}

bool SyncFolderOf(const std::string& path)
{
    CUniqueFd dir(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) return errno == EACCES;
    return SyncFolder(dir.Get());
}

bool Replace(const std::string& tmp, const std::string& destination, DataSync data)
{
    // WhenReplacing with nothing at the destination skips both syncs; the other cases sync the
    // folder afterwards. Exists uses lstat, so a symbolic link counts even when its target is
    // gone.
    const bool lasting = data != DataSync::WhenReplacing || Exists(destination);
    if (lasting && data != DataSync::AlreadySynced && !SyncData(tmp)) return Abandon(tmp);
    if (std::rename(tmp.c_str(), destination.c_str()) != 0) return Abandon(tmp);
    return !lasting || SyncFolderOf(destination);
}

}  // namespace durable
