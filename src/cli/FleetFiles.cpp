#include "cli/FleetFiles.h"

#include "base/DurableReplace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fleetfiles {
namespace {

// A new file's mode before the umask, as any tool makes its files.
constexpr mode_t kNewFileMode = 0666;
// Names tried for a new file before giving up.
constexpr int kFreshNameTries = 16;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Why name in folder cannot be written to, from the errno of an open with O_NOFOLLOW.
std::string OpenFailure(const std::string& name)
{
    if (errno == ELOOP) return name + ": is a symbolic link";
    return Errno(name);
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file of its own beside name ("." + name + random), its descriptor; invalid when none.
CUniqueFd FreshFile(int folder, const std::string& name, std::string& fresh)
{
    for (int i = 0; i < kFreshNameTries; ++i) {
        unsigned bits = 0;
        if (::getrandom(&bits, sizeof bits, 0) != sizeof bits) bits ^= static_cast<unsigned>(::getpid()) + i;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", bits);
        fresh = "." + name + suffix;
        CUniqueFd fd(::openat(folder, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
        if (fd.Valid() || errno != EEXIST) return fd;
    }
    return CUniqueFd();
}

} // namespace

CUniqueFd OpenFolder(const std::string& path, std::string& why)
{
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) why = Errno(path);
    return fd;
}

CUniqueFd CreateFile(int folder, const std::string& name, std::string& why)
{
    // Not emptied on opening: what is there is looked at first. Non-blocking, so that a FIFO put
    // there cannot hold the run.
    CUniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kNewFileMode));
    if (!fd.Valid()) {
        why = OpenFailure(name);
        return fd;
    }
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0) {
        why = Errno(name);
        return CUniqueFd();
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        why = name + ": is not a plain file of its own";
        return CUniqueFd();
    }
    if (::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0 || ::ftruncate(fd.Get(), 0) != 0) {
        why = Errno(name);
        return CUniqueFd();
    }
    return fd;
}

bool CanReplace(int folder, const std::string& name, std::string& why)
{
    struct stat st{};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) why = name + ": is a symbolic link";
        else if (S_ISDIR(st.st_mode)) why = name + ": is a folder";
        else if (!S_ISREG(st.st_mode)) why = name + ": is not a plain file";
        if (!why.empty()) return false;
    } else if (errno != ENOENT) {
        why = Errno(name);
        return false;
    }
    // Tried, not guessed from the modes: a read-only file system says so only here.
    std::string fresh;
    if (!FreshFile(folder, name, fresh).Valid()) {
        why = Errno(name + ": no new file can be made beside it");
        return false;
    }
    ::unlinkat(folder, fresh.c_str(), 0);
    return true;
}

bool Replace(int folder, const std::string& name, const std::string& text, std::string& why)
{
    std::string fresh;
    CUniqueFd fd = FreshFile(folder, name, fresh);
    if (!fd.Valid()) {
        why = Errno(name + ": no new file beside it");
        return false;
    }
    const bool written = WriteAll(fd.Get(), text) && ::fsync(fd.Get()) == 0;
    if (!fd.Close() || !written || ::renameat(folder, fresh.c_str(), folder, name.c_str()) != 0) {
        why = Errno(name);
        ::unlinkat(folder, fresh.c_str(), 0);
        return false;
    }
    if (!durable::SyncFolder(folder)) {
        why = Errno(name + ": its folder");
        return false;
    }
    return true;
}

}  // namespace fleetfiles
