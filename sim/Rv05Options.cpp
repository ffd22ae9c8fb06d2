/*
 * Turns RV05 command line arguments into fields of SRv05Options. ParseRv05Option takes a name with
 * its value and ParseRv05Flag a name alone; a name that neither knows comes back as 0 or false, so
 * the caller can try it elsewhere. A bad value leaves the options as they were.
 */
#include "Rv05Options.h"

#include <cerrno>
#include <cstdlib>

namespace kxsim {

const char* kRv05Usage =
    "             [--rv05 N] [--rv05-unlisted] [--rv05-password P] [--rv05-port N] [--rv05-boot-ms MS]\n"
    "             [--rv05-app-version X.YY] [--rv05-silent] [--rv05-lose-restart] [--rv05-refuse-login]\n"
    "             [--rv05-slow MS]\n";

// The whole text must be one decimal number within lo..hi: "12x" fails because strtol stops at the
// x. Empty text needs its own test, since strtol would give 0 with nothing left over. out is
// written on success only.
static bool Number(const std::string& s, long lo, long hi, long& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would reject
    // a good number.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

int ParseRv05Option(const std::string& name, const std::string& value, SRv05Options& o)
{
    long n = 0;
    if (name == "--rv05") {
        if (!Number(value, 0, 5000, n))
            return -1;
        o.count = int(n);
        return 1;
    }
    if (name == "--rv05-password") {
        // A converter keeps at most 15 characters.
        if (value.size() > 15)
            return -1;
        o.password = value;
        o.havePassword = true;
        return 1;
    }
    if (name == "--rv05-port") {
        if (!Number(value, 1, 65535, n))
            return -1;
        o.port = uint16_t(n);
        return 1;
    }
    if (name == "--rv05-slow") {
        if (!Number(value, 0, 60000, n))
            return -1;
        o.slowMs = int(n);
        return 1;
    }
    if (name == "--rv05-boot-ms") {
        if (!Number(value, 0, 600000, n))
            return -1;
        o.bootMs = int(n);
        return 1;
    }
    if (name == "--rv05-app-version") {
        size_t dot = value.find('.');
        long major = 0, minor = 0;
        if (dot == std::string::npos || !Number(value.substr(0, dot), 0, 99, major) ||
            !Number(value.substr(dot + 1), 0, 99, minor))
            return -1;
        // The minor part is a number, not a fraction: "2.01" and "2.1" both give 0x00020001, while
        // "2.10" gives 0x0002000A.
        o.appVersion = uint32_t(major) << 16 | uint32_t(minor);
        return 1;
    }
    return 0;
}

bool ParseRv05Flag(const std::string& name, SRv05Options& o)
{
    if (name == "--rv05-unlisted")
        o.unlisted = true;
    else if (name == "--rv05-silent")
        o.silent = true;
    else if (name == "--rv05-lose-restart")
        o.loseRestart = true;
    else if (name == "--rv05-refuse-login")
        o.refuseLogin = true;
    else
        return false;
    return true;
}

} // namespace kxsim
