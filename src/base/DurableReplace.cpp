/*
 * Gives a finished temporary file its final name through one rename, with the syncs around it
 * chosen by DataSync. Replace syncs the data first, then renames, then syncs the folder;
 * SyncFolder and SyncFolderOf serve that last step and can be called alone.
 */
#include "base/DurableReplace.h"

#include "base/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace durable {
namespace {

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
