/*
 * Loops over pread and pwrite, moving pointer, count and offset on by what each call transferred,
 * until nothing is left.
 */
#include "base/FdIo.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

bool PreadAll(int fd, void* buf, size_t n, uint64_t offset)
{
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // errno may hold an older error here, so 0 is set to tell the end of the file from a
            // failure.
            if (r == 0) errno = 0;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

bool PwriteAll(int fd, const void* buf, size_t n, uint64_t offset)
{
    const auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // A write of zero bytes sets no errno, so EIO gives the caller a reason.
            if (r == 0) errno = EIO;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}
