#include "cli/PasswordOption.h"

#include "cli/CliCommand.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The longest password line read; more is refused, so that a file without a line end (/dev/zero)
// cannot fill the memory.
constexpr size_t kMaxPasswordBytes = 512;
// The buffer a password is read into: one page, kept out of core files and off the swap.
constexpr size_t kSecretPage = 4096;
static_assert(kMaxPasswordBytes < kSecretPage);

// Memory for a secret of its own, outside the heap: left out of core dumps, locked in memory where
// the system allows it, wiped before it goes.
class CSecretBuffer
{
public:
    CSecretBuffer()
    {
        void* p = ::mmap(nullptr, kSecretPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        m_data = static_cast<char*>(p);
        ::madvise(m_data, kSecretPage, MADV_DONTDUMP);
        ::mlock(m_data, kSecretPage);  // may be refused by the memory-lock limit: not dumped all the same
    }
    ~CSecretBuffer()
    {
        if (!m_data) return;
        ::explicit_bzero(m_data, kSecretPage);
        ::munlock(m_data, kSecretPage);
        ::munmap(m_data, kSecretPage);
    }
    CSecretBuffer(const CSecretBuffer&) = delete;
    CSecretBuffer& operator=(const CSecretBuffer&) = delete;
    char* Data() const { return m_data; }

private:
    char* m_data = nullptr;
};

// The first line of fd, without its line end, read a byte at a time so that nothing after it is
// taken (standard input may hold more) and nothing of it sits in a stdio buffer. False with why.
bool FirstLine(int fd, std::string& line, std::string& why)
{
    CSecretBuffer buf;
    if (!buf.Data()) {
        why = std::strerror(errno);
        return false;
    }
    size_t n = 0;
    for (;;) {
        char c = 0;
        const ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (r == 0 || c == '\n') break;
        if (c == '\0') {
            why = "the password holds a NUL byte";
            return false;
        }
        if (n == kMaxPasswordBytes) {
            why = "the password is longer than " + std::to_string(kMaxPasswordBytes) + " bytes";
            return false;
        }
        buf.Data()[n++] = c;
    }
    if (n > 0 && buf.Data()[n - 1] == '\r') --n;
    line.assign(buf.Data(), n);
    return true;
}

// From standard input; on a terminal asked for and not echoed.
bool ReadPasswordFromStdin(std::string& password, std::string& why)
{
    termios old{};
    const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        std::fprintf(stderr, "Password: ");
        std::fflush(stderr);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = FirstLine(STDIN_FILENO, password, why);
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fprintf(stderr, "\n");
    }
    return ok;
}

// How many scopes want the process kept from dumping, and how it was before the first.
std::mutex g_noDumpLock;
int g_noDumpCount = 0;
int g_dumpableBefore = 1;

} // namespace

CNoDumpScope::CNoDumpScope()
{
    std::lock_guard<std::mutex> g(g_noDumpLock);
    if (g_noDumpCount++ == 0) {
        g_dumpableBefore = ::prctl(PR_GET_DUMPABLE);
        ::prctl(PR_SET_DUMPABLE, 0);
    }
}

CNoDumpScope::~CNoDumpScope()
{
    std::lock_guard<std::mutex> g(g_noDumpLock);
    if (--g_noDumpCount == 0 && g_dumpableBefore > 0) ::prctl(PR_SET_DUMPABLE, g_dumpableBefore);
}

int PasswordOption(const std::vector<std::string>& args, std::string& password)
{
    std::string file, why;
    const bool fromFile = CliOption(args, "password-file", file);
    if (!CliOption(args, "password", password)) {
        if (!fromFile) return 0;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const bool ok = fd >= 0 ? FirstLine(fd, password, why) : (why = std::strerror(errno), false);
        if (fd >= 0) ::close(fd);
        if (!ok) {
            WipePassword(password);
            std::fprintf(stderr, "dravist-cli: cannot read the password file %s: %s\n", file.c_str(), why.c_str());
            return -1;
        }
        return 1;
    }
    if (fromFile) {
        std::fprintf(stderr, "dravist-cli: give either --password or --password-file\n");
        return -1;
    }
    if (password == "-" && !ReadPasswordFromStdin(password, why)) {
        WipePassword(password);
        std::fprintf(stderr, "dravist-cli: cannot read the password from standard input: %s\n", why.c_str());
        return -1;
    }
    return 1;
}

void WipePassword(std::string& password)
{
    // volatile: the stores are not dropped as dead before the string goes.
    volatile char* p = password.data();
    // Must run before clear(), which sets the size to 0 and would leave the loop nothing to
    // overwrite.
    for (size_t i = 0; i < password.size(); ++i) p[i] = '\0';
    password.clear();
}
