/*
 * Turns the command line into SOptions, and a fault key with its text into one field of SFaults.
 * ParseOptions walks the arguments from left to right, fills the options as it goes and stops at
 * the first one it cannot take. Switches without a value are tested first; then the value is
 * fetched and the name compared with the options known here and after them with the RV05, chip and
 * boot parsers. Fault options share ApplyFaultKey with the control file. The device total is
 * checked last, because the counts and the first address may come in either order.
 */
#include "Options.h"

#include "IniText.h"
#include "Net.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kxsim {

static const char* kUsage =
    "usage: kxsim [--kx16 N] [--kx160 N] [--kx12 N] [--first-ip 127.0.0.10] [--state DIR] [--seed S]\n"
    "             [--telnet-port N] [--ftp-port N] [--locator-port N] [--kx12-port N]\n"
    "             [--ftp-user U] [--ftp-password P] [--default-login L] [--chip-ini FILE]\n"
    "             [--no-extended] [--boot-ms MS] [--watch-stdin] [--journal FILE]\n"
    "             [--loss PERCENT] [--slow MS] [--silent udp,telnet,ftp|all] [--ftp-rename 0|1]\n"
    "             [--refuse-login telnet,ftp|all] [--ftp-cut BYTES] [--kx12-error CODE]\n";
static std::string Usage()
{
    return std::string(kUsage) + kChipUsage + kRv05Usage + kBootUsage + "       kxsim --help | --version\n";
}

// Decimal only, and the whole text has to be the number: "12" passes, "12x" and "0x12" fail. Both
// limits belong to the range, and out keeps its old value on failure.
static bool ToInt(const std::string& s, long long lo, long long hi, long long& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover value would
    // reject a good number.
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// "udp,telnet" / "udp telnet" / "all" / "none" -> flags
static bool ParseServices(const std::string& value, bool* udp, bool* telnet, bool* ftp)
{
    // The words are collected in locals, so an unknown word leaves the caller's flags as they
    // were. A list without words, or just "none", clears the flags.
    bool u = false, t = false, f = false;
    std::string v = value;
    for (char& c : v)
        if (c == ',' || c == ';')
            c = ' ';
    std::istringstream in(v);
    std::string w;
    while (in >> w) {
        w = Lower(w);
        if (w == "all" || w == "1" || w == "yes") {
            // "all" of the services the key knows: refuse-login has no udp.
            u = udp != nullptr;
            t = true;
            f = true;
        } else if (w == "udp" || w == "locator")
            u = true;
        else if (w == "telnet")
            t = true;
        else if (w == "ftp")
            f = true;
        else if (w != "none" && w != "0" && w != "no")
            return false;
    }
    // With a null udp the key has no such service, and naming it is an error found before telnet
    // and ftp are written. "all" does not end here, since it leaves u false in that case.
    if (udp)
        *udp = u;
    else if (u)
        return false;
    *telnet = t;
    *ftp = f;
    return true;
}

// The key is matched without regard to case or outer blanks. A number is range-checked into n
// before its field is assigned, so a refused value leaves the fault unchanged. A new numeric key
// should keep to that order.
bool ApplyFaultKey(SFaults& faults, const std::string& rawKey, const std::string& value)
{
    std::string key = Lower(Trim(rawKey));
    long long n = 0;
    if (key == "loss") {
        if (!ToInt(Trim(value), 0, 100, n))
            return false;
        faults.lossPercent = int(n);
        return true;
    }
    if (key == "slow") {
        if (!ToInt(Trim(value), 0, 600000, n))
            return false;
        faults.slowMs = int(n);
        return true;
    }
    if (key == "ftp-cut") {
        if (!ToInt(Trim(value), -1, (1LL << 62), n))
            return false;
        faults.ftpCutBytes = n;
        return true;
    }
    if (key == "ftp-rename") {
        if (!ToInt(Trim(value), 0, 1, n))
            return false;
        faults.ftpRename = n != 0;
        return true;
    }
    if (key == "kx12-error") {
        if (!ToInt(Trim(value), -1, 255, n))
            return false;
        faults.kx12Error = int(n);
        return true;
    }
    if (key == "rtos") {
        // One word of the reply: no blank, nothing that ends it.
        const std::string v = Trim(value);
        // The explicit length 3 makes the zero byte part of the searched set; a plain literal
        // would end before it. An empty text passes and brings back the adapter's own version.
        if (v.size() > 15 || v.find_first_of(std::string(" \t\0", 3)) != std::string::npos)
            return false;
        faults.rtos = v;
        return true;
    }
    if (key == "extended") {
        if (!ToInt(Trim(value), 0, 1, n))
            return false;
        faults.extended = n != 0;
        return true;
    }
    if (key == "silent")
        return ParseServices(value, &faults.silentUdp, &faults.silentTelnet, &faults.silentFtp);
    if (key == "refuse-login")
        return ParseServices(value, nullptr, &faults.refuseTelnet, &faults.refuseFtp);
    return false;
}

int ParseOptions(int argc, char** argv, SOptions& o)
{
    // Prints the reason and the usage to stderr and yields 2, so a caller can write return
    // bad(...).
    auto bad = [](const std::string& why) {
        fprintf(stderr, "kxsim: %s\n%s", why.c_str(), Usage().c_str());
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v;
        size_t eq = a.find('=');
        // Only arguments starting with "--" are split, at their first '='. "--ftp-user=a=b"
        // becomes the option "--ftp-user" with the value "a=b".
        bool inlineValue = a.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inlineValue) {
            v = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        auto flag = [&](const char* name) { return a == name; };
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = v;
                return true;
            }
            // Without an inline value the next argument is consumed by moving the loop's own
            // index, whatever it looks like: "--state --seed" makes "--seed" the folder name.
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        long long n = 0;
        if (flag("--help") || flag("-h")) {
            fputs(Usage().c_str(), stdout);
            return 1;
        }
        if (flag("--version")) {
            printf("kxsim %s\n", KXSIM_VERSION);
            return 1;
        }
        if (flag("--no-extended")) {
            o.faults.extended = false;
            continue;
        }
        if (flag("--watch-stdin")) {
            o.watchStdin = true;
            continue;
        }
        // Options without a value must be recognised before value() runs below, or they would
        // swallow the argument that follows them.
        if (ParseRv05Flag(a, o.rv05))
            continue;
        if (flag("--bootloader")) {
            o.boot.enabled = true;
            continue;
        }
        if (!value(v))
            return bad(a.rfind("--", 0) == 0 ? "missing value for " + a : "unknown argument " + a);
        if (flag("--kx16") || flag("--kx160") || flag("--kx12")) {
            if (!ToInt(v, 0, 100000, n))
                return bad("bad count " + v);
            (flag("--kx16") ? o.kx16 : flag("--kx160") ? o.kx160 : o.kx12) = int(n);
        } else if (flag("--first-ip")) {
            if (!ParseIpv4(v, o.firstIp) || !IsLoopback(o.firstIp))
                return bad("--first-ip must be an address of 127.0.0.0/8");
        } else if (flag("--state")) {
            o.stateDir = v;
        } else if (flag("--seed")) {
            char* end = nullptr;
            // Base 0 takes the notation from the prefix: "16", "0x10" and "020" give the same
            // seed.
            o.seed = std::strtoull(v.c_str(), &end, 0);
            if (v.empty() || *end)
                return bad("bad seed " + v);
            o.haveSeed = true;
        } else if (flag("--telnet-port") || flag("--ftp-port") || flag("--locator-port") || flag("--kx12-port")) {
            if (!ToInt(v, 1, 65535, n))
                return bad("bad port " + v);
            (flag("--telnet-port")   ? o.telnetPort
             : flag("--ftp-port")    ? o.ftpPort
             : flag("--kx12-port")   ? o.kx12Port
                                     : o.locatorPort) = uint16_t(n);
        } else if (flag("--ftp-user")) {
            o.ftpUser = v;
        } else if (flag("--ftp-password")) {
            o.ftpPassword = v;
        } else if (flag("--default-login")) {
            o.defaultLogin = v;
        } else if (flag("--journal")) {
            if (v.empty())
                return bad("--journal needs a file name");
            o.journal = v;
        } else if (flag("--chip-ini")) {
            o.chipIniTemplate = v;
        } else if (flag("--boot-ms")) {
            if (!ToInt(v, 0, 600000, n))
                return bad("bad --boot-ms " + v);
            o.bootMs = int(n);
        } else if (flag("--loss") || flag("--slow") || flag("--silent") || flag("--refuse-login") ||
                   flag("--ftp-cut") || flag("--ftp-rename") || flag("--kx12-error")) {
            // Dropping the two dashes turns the option into the fault key, "--ftp-cut" into
            // "ftp-cut".
            if (!ApplyFaultKey(o.faults, a.substr(2), v))
                return bad("bad value for " + a + ": " + v);
        } else if (int r5 = ParseRv05Option(a, v, o.rv05)) {
            // The three outside parsers share one convention: 0 means the option is not theirs and
            // the next one is tried, a negative result means a bad value, and a positive one means
            // it was taken.
            if (r5 < 0)
                return bad("bad value for " + a + ": " + v);
        } else if (int c = ParseChipOption(a, v, o.chip)) {
            if (c < 0)
                return bad("bad value for " + a + ": " + v);
        } else if (int b = ParseBootOption(a, v, o.boot)) {
            if (b < 0)
                return bad("bad value for " + a + ": " + v);
        } else {
            return bad("unknown option " + a);
        }
    }
    long long total = (long long)o.kx16 + o.kx160 + o.kx12 + o.rv05.count + (o.rv05.unlisted ? 1 : 0);
    if ((long long)(o.firstIp & 0x00FFFFFF) + total > 0x00FFFFFE)
        return bad("the devices do not fit into 127.0.0.0/8 from --first-ip");
    return 0;
}

} // namespace kxsim
