#include "StoreWrong.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

namespace kxsim {

namespace {
// The byte flipped in the middle of the file.
constexpr unsigned char kFlip = 0x20;
} // namespace

void SpoilStored(const std::string& host, const std::string& adapterName, EStoreWrong how)
{
    if (how == EStoreWrong::None)
        return;
    // By the base name: a put may travel under a temporary extension before it is renamed.
    std::string base = adapterName.substr(adapterName.find_last_of("/\\:") + 1);
    for (char& c : base)
        c = char(tolower(static_cast<unsigned char>(c)));
    if (base.rfind("chip.", 0) == 0 || base.rfind("crc.", 0) == 0)
        return;
    int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (how == EStoreWrong::Short) {
            (void)!::ftruncate(fd, st.st_size - 1);
        } else {
            off_t at = st.st_size / 2;
            unsigned char b = 0;
            if (::pread(fd, &b, 1, at) == 1) {
                b ^= kFlip;
                (void)!::pwrite(fd, &b, 1, at);
            }
        }
    }
    ::close(fd);
}

} // namespace kxsim
