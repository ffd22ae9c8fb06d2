/*
 * Sends the lines of all threads through one process-wide descriptor guarded by one mutex. Open
 * puts the descriptor in place; Write builds its whole line first, with both texts escaped, and
 * only then passes it to the kernel.
 */
#include "Journal.h"

#include "Net.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kxsim {

const char* const CJournal::kMasked = "****";

namespace {

std::mutex g_lock;
CFd g_fd;

void AppendEscaped(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            out += "\\x";
            // High half first: byte 0x0A gives the digits 0 and A, written as \x0A.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

} // namespace

bool CJournal::Open(const std::string& path, std::string& error)
{
    CFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        error = "cannot open the journal " + path + ": " + std::strerror(errno);
        return false;
    }
    // The lock is taken only once the file is open, so a failed Open leaves an earlier journal in
    // use.
    std::lock_guard<std::mutex> g(g_lock);
    g_fd = std::move(fd);
    return true;
}

bool CJournal::Enabled()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_fd.Valid();
}

void CJournal::Write(uint32_t ip, std::string_view protocol, std::string_view command)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_fd.Valid())
        return;
    std::string line = FormatIpv4(ip) + " ";
    AppendEscaped(line, protocol);
    line += ' ';
    AppendEscaped(line, command);
    line += '\n';
    // O_APPEND and one write per line: a reader never sees half a line of another thread.
    const char* p = line.data();
    size_t left = line.size();
    // A partial write goes on with the rest, still under the lock, and an interrupted one is tried
    // again. Any other failure drops the rest of the line without telling the caller.
    while (left > 0) {
        ssize_t n = ::write(g_fd.Get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= size_t(n);
    }
}

} // namespace kxsim
