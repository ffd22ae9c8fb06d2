#include "FtpSession.h"

#include "Device.h"
#include "Fleet.h"
#include "IniText.h"
#include "Journal.h"
#include "StoreWrong.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

namespace kxsim {

// Limit for one wait on a data connection, not for a whole transfer: each wait starts anew, so a
// slow transfer that keeps moving is not ended by it.
static const int kDataWaitMs = 20000;
// Receive buffer of an upload. Stor puts it in a vector, so it does not take 256 KiB of the
// thread's stack.
static const size_t kBuffer = 256 * 1024;

// Keeps both addresses in host byte order, so m_localIp >> 24 is the first octet. Data connections
// bind to m_localIp and PASV announces it; m_peerIp is the one address PORT and EPRT accept. An
// address whose lookup fails stays 0.
CFtpSession::CFtpSession(CFleet& fleet, CDevice& device, CFd fd) : m_io(fleet, device, std::move(fd))
{
    sockaddr_in a{};
    socklen_t l = sizeof a;
    if (::getsockname(m_io.Fd(), reinterpret_cast<sockaddr*>(&a), &l) == 0)
        m_localIp = ntohl(a.sin_addr.s_addr);
    // The call above wrote the length it used into l, so it is set again.
    l = sizeof a;
    if (::getpeername(m_io.Fd(), reinterpret_cast<sockaddr*>(&a), &l) == 0)
        m_peerIp = ntohl(a.sin_addr.s_addr);
}

// Ends every piece between newlines with CRLF, so the FEAT text goes out as seven lines in one
// send. Callers give no line end of their own; it would add an empty line.
void CFtpSession::Reply(const std::string& text)
{
    std::string out;
    size_t start = 0;
    // After the last piece start is size() + 1, which ends the loop. With <= an empty text still
    // yields one CRLF.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        out += text.substr(start, nl - start) + "\r\n";
        start = nl + 1;
    }
    // A failed send only sets the flag: the running handler goes on to its end, and Run leaves at
    // its next check.
    if (!m_io.Send(out))
        m_quit = true;
}

// One read may bring half a command or several. Whatever follows the first newline stays in
// pending and is served before the socket is read again.
void CFtpSession::Run()
{
    CDevice& dev = m_io.Device();
    char buf[4096];
    // The client gets its connection but no greeting, and its input is dropped until Read returns
    // 0 or less. The fault is looked at once, so clearing it later does not wake a session already
    // in this loop.
    if (m_io.Fleet().FaultsOf(dev).silentFtp) {
        while (m_io.Read(buf, sizeof buf, -1) > 0) {
        }
        return;
    }
    Reply("220 " + dev.Id().model + " FTP server (" + dev.Id().target + ") ready");
    std::string pending;
    while (!m_quit) {
        size_t eol = pending.find('\n');
        if (eol == std::string::npos) {
            // An unfinished line may not grow without limit. The check comes before the read, so
            // pending holds at most 8192 + 4096 bytes.
            if (pending.size() > 8192)
                break;
            int n = m_io.Read(buf, sizeof buf, 600000);
            if (n <= 0)
                break;
            pending.append(buf, size_t(n));
            continue;
        }
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        // Lines are cut at LF alone, so clients that send no CR are served too.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Telnet interrupt bytes some clients put before ABOR.
        while (!line.empty() && static_cast<unsigned char>(line[0]) >= 0xF0)
            line.erase(0, 1);
        // Only the first space separates: "stor My File.txt" gives the verb STOR and the argument
        // "My File.txt" with its case kept. An empty line gives an empty verb, which Command
        // answers like an unknown one.
        size_t sp = line.find(' ');
        std::string verb = line.substr(0, sp);
        for (char& c : verb)
            c = char(toupper(static_cast<unsigned char>(c)));
        std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
        Command(verb, arg);
    }
}

// Fails when the text does not parse or has no host path; path is then left untouched and host
// must not be used. Callers check for themselves that the target exists and is of the right kind.
bool CFtpSession::ResolveArg(const std::string& arg, std::string& host, SAdapterPath* path)
{
    SAdapterPath p;
    if (!CDrives::Parse(arg, m_cwd, p) || !m_io.Device().Drives().HostPath(p, host))
        return false;
    if (path)
        *path = p;
    return true;
}

// Doubles each quote for the 257 replies, so a"b becomes a""b and the client can tell where the
// quoted path ends.
static std::string Quote(const std::string& s)
{
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out;
}

// Names must be in upper case, because Run raises the verb and FindVerb compares exactly. The X
// forms share the handler of the plain verb. A new verb needs a row here and a handler in the
// class; the list in OnHelp is separate text and does not follow this table.
const CFtpSession::SVerb CFtpSession::kVerbs[] = {
    {"USER", false, &CFtpSession::OnUser}, {"PASS", false, &CFtpSession::OnPass},
    {"QUIT", false, &CFtpSession::OnQuit}, {"NOOP", false, &CFtpSession::OnNoop},
    {"FEAT", false, &CFtpSession::OnFeat}, {"SYST", false, &CFtpSession::OnSyst},
    {"PWD", true, &CFtpSession::OnPwd},    {"XPWD", true, &CFtpSession::OnPwd},
    {"CWD", true, &CFtpSession::OnCwd},    {"XCWD", true, &CFtpSession::OnCwd},
    {"CDUP", true, &CFtpSession::OnCdup},  {"XCUP", true, &CFtpSession::OnCdup},
    {"MKD", true, &CFtpSession::OnMkd},    {"XMKD", true, &CFtpSession::OnMkd},
    {"RMD", true, &CFtpSession::OnRmd},    {"XRMD", true, &CFtpSession::OnRmd},
    {"DELE", true, &CFtpSession::OnDele},  {"RNFR", true, &CFtpSession::OnRnfr},
    {"RNTO", true, &CFtpSession::OnRnto},  {"SIZE", true, &CFtpSession::OnSize},
    {"MDTM", true, &CFtpSession::OnMdtm},  {"TYPE", true, &CFtpSession::OnType},
    {"MODE", true, &CFtpSession::OnMode},  {"STRU", true, &CFtpSession::OnStru},
    {"OPTS", true, &CFtpSession::OnOpts},  {"ALLO", true, &CFtpSession::OnAllo},
    {"REST", true, &CFtpSession::OnRest},  {"PASV", true, &CFtpSession::OnPasv},
    {"EPSV", true, &CFtpSession::OnEpsv},  {"PORT", true, &CFtpSession::OnPort},
    {"EPRT", true, &CFtpSession::OnEprt},  {"RETR", true, &CFtpSession::OnRetr},
    {"STOR", true, &CFtpSession::OnStor},  {"APPE", true, &CFtpSession::OnAppe},
    {"LIST", true, &CFtpSession::OnList},  {"NLST", true, &CFtpSession::OnNlst},
    {"ABOR", true, &CFtpSession::OnAbor},  {"STAT", true, &CFtpSession::OnStat},
    {"HELP", true, &CFtpSession::OnHelp},
};

// Null means an unknown verb. A found row is static, so the pointer stays valid.
const CFtpSession::SVerb* CFtpSession::FindVerb(const std::string& verb)
{
    for (const SVerb& v : kVerbs)
        if (verb == v.name)
            return &v;
    return nullptr;
}

// Called before the verb is looked up, so refused and unknown commands are written too.
void CFtpSession::Journal(const std::string& verb, const std::string& arg) const
{
    if (!CJournal::Enabled())
        return;
    // The password never reaches the journal.
    std::string shown = verb == "PASS" ? CJournal::kMasked : arg;
    CJournal::Write(m_localIp, "FTP", shown.empty() ? verb : verb + " " + shown);
}

void CFtpSession::Command(const std::string& verb, const std::string& arg)
{
    Journal(verb, arg);
    const SVerb* v = FindVerb(verb);
    // Before the login every verb that needs it, known or not, is answered alike.
    if ((!v || v->needsLogin) && !m_loggedIn) {
        Reply("530 Please login with USER and PASS");
        return;
    }
    // An adapter whose server has no renaming knows these verbs no more than any unknown one.
    const bool renaming = verb == "RNFR" || verb == "RNTO";
    if (!v || (renaming && !m_io.Fleet().FaultsOf(m_io.Device()).ftpRename)) {
        Reply("502 " + verb + " not implemented");
        return;
    }
    (this->*v->handler)(arg);
}

// Any name gets 331; OnPass judges name and password together, so this reply does not tell whether
// the name is right. A new USER also ends an existing login.
void CFtpSession::OnUser(const std::string& arg)
{
    m_user = arg;
    m_loggedIn = false;
    Reply("331 Password required for " + arg);
}

// The refuseFtp fault gives right credentials the same 530 as wrong ones. A failed PASS also ends
// a login that was in force.
void CFtpSession::OnPass(const std::string& arg)
{
    const SOptions& o = m_io.Fleet().Options();
    if (!m_io.Fleet().FaultsOf(m_io.Device()).refuseFtp && m_user == o.ftpUser && arg == o.ftpPassword) {
        m_loggedIn = true;
        Reply("230 User logged in");
    } else {
        m_loggedIn = false;
        Reply("530 Login incorrect");
    }
}

void CFtpSession::OnQuit(const std::string&)
{
    Reply("221 Goodbye");
    // Commands still waiting in pending are not run after this.
    m_quit = true;
}

void CFtpSession::OnNoop(const std::string&) { Reply("200 NOOP command successful"); }

void CFtpSession::OnFeat(const std::string&)
{
    Reply("211-Features:\n SIZE\n MDTM\n REST STREAM\n EPSV\n EPRT\n211 End");
}

void CFtpSession::OnSyst(const std::string&) { Reply("215 UNIX Type: L8"); }

void CFtpSession::OnPwd(const std::string&)
{
    Reply("257 \"" + Quote(CDrives::Display(m_cwd)) + "\" is current directory");
}

// m_cwd changes only after the directory was found, so a failed CWD leaves the session where it
// was.
void CFtpSession::OnCwd(const std::string& arg)
{
    std::string host;
    SAdapterPath p;
    struct stat st {};
    if (ResolveArg(arg, host, &p) && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        m_cwd = p;
        Reply("250 CWD command successful");
    } else {
        Reply("550 " + arg + ": No such directory");
    }
}

void CFtpSession::OnCdup(const std::string&)
{
    // At a drive's root there is nothing to remove; the directory stays and the answer is still
    // 250.
    if (!m_cwd.parts.empty())
        m_cwd.parts.pop_back();
    Reply("250 CWD command successful");
}

// The first test that hits gives the reply. lstat does not follow links, so a link that leads
// nowhere also counts as existing. An empty parts list is a drive's root, which cannot be created.
void CFtpSession::OnMkd(const std::string& arg)
{
    std::string host;
    SAdapterPath p;
    struct stat st {};
    if (!ResolveArg(arg, host, &p) || p.parts.empty())
        Reply("550 " + arg + ": Cannot create directory");
    else if (::lstat(host.c_str(), &st) == 0)
        Reply("550 " + arg + ": Directory already exists");
    else if (::mkdir(host.c_str(), 0755) != 0)
        Reply("550 " + arg + ": Cannot create directory");
    else
        Reply("257 \"" + Quote(CDrives::Display(p)) + "\" directory created");
}

// rmdir takes only empty directories, so one with files in it gets 550, as does a drive's root.
void CFtpSession::OnRmd(const std::string& arg)
{
    std::string host;
    SAdapterPath p;
    if (ResolveArg(arg, host, &p) && !p.parts.empty() && ::rmdir(host.c_str()) == 0)
        Reply("250 RMD command successful");
    else
        Reply("550 " + arg + ": Cannot remove directory");
}

// Removes regular files only; lstat sees a link as a link, so links and directories get 550.
void CFtpSession::OnDele(const std::string& arg)
{
    std::string host;
    struct stat st {};
    if (ResolveArg(arg, host) && ::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(host.c_str()) == 0)
        Reply("250 DELE command successful");
    else
        Reply("550 " + arg + ": No such file");
}

void CFtpSession::OnRnfr(const std::string& arg)
{
    std::string host;
    SAdapterPath p;
    struct stat st {};
    // A drive's root is no file: renaming it would take the whole drive away.
    if (ResolveArg(arg, host, &p) && !p.parts.empty() && ::lstat(host.c_str(), &st) == 0) {
        // The host path is kept, so a CWD between RNFR and RNTO does not change which file is
        // renamed.
        m_renameFrom = host;
        Reply("350 File exists, ready for destination name");
    } else {
        Reply("550 " + arg + ": No such file or directory");
    }
}

// rename replaces an existing destination file without asking.
void CFtpSession::OnRnto(const std::string& arg)
{
    std::string host;
    SAdapterPath p;
    if (m_renameFrom.empty())
        Reply("503 Bad sequence of commands");
    else if (ResolveArg(arg, host, &p) && !p.parts.empty() && ::rename(m_renameFrom.c_str(), host.c_str()) == 0)
        Reply("250 Rename successful");
    else
        Reply("550 " + arg + ": Rename failed");
    // Cleared after success and failure alike: every RNTO needs an RNFR of its own before it.
    m_renameFrom.clear();
}

void CFtpSession::OnSize(const std::string& arg)
{
    std::string host;
    struct stat st {};
    if (ResolveArg(arg, host) && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        Reply("213 " + std::to_string((long long)st.st_size));
    else
        Reply("550 " + arg + ": No such file");
}

// The time is given in UTC: 31 January 2024, 12:05:00 becomes 20240131120500.
void CFtpSession::OnMdtm(const std::string& arg)
{
    std::string host;
    struct stat st {};
    if (ResolveArg(arg, host) && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        char t[32];
        struct tm tm {};
        gmtime_r(&st.st_mtime, &tm);
        strftime(t, sizeof t, "%Y%m%d%H%M%S", &tm);
        Reply(std::string("213 ") + t);
    } else {
        Reply("550 " + arg + ": No such file");
    }
}

// The type is checked but not stored, as transfers send the same bytes for each. The reply names
// only the first letter, so "a n" gives A and "l 8" gives L.
void CFtpSession::OnType(const std::string& arg)
{
    std::string t = Lower(Trim(arg));
    if (t == "i" || t == "a" || t == "l 8" || t == "a n")
        Reply("200 Type set to " + std::string(1, char(toupper(t[0]))));
    else
        Reply("504 Type not supported");
}

void CFtpSession::OnMode(const std::string& arg)
{
    Reply(Lower(Trim(arg)) == "s" ? "200 Mode set to S" : "504 Mode not supported");
}

void CFtpSession::OnStru(const std::string& arg)
{
    Reply(Lower(Trim(arg)) == "f" ? "200 Structure set to F" : "504 Structure not supported");
}

void CFtpSession::OnOpts(const std::string&) { Reply("200 OK"); }

void CFtpSession::OnAllo(const std::string&) { Reply("202 ALLO command ignored"); }

// The whole argument must be a number: "100x" leaves end at the x and gets 501. An empty one is
// tested apart, since strtoll would read it as 0. The offset waits for the next RETR, STOR or
// APPE, which clears it.
void CFtpSession::OnRest(const std::string& arg)
{
    char* end = nullptr;
    long long n = std::strtoll(arg.c_str(), &end, 10);
    if (arg.empty() || *end || n < 0) {
        Reply("501 Bad restart position");
    } else {
        m_rest = n;
        Reply("350 Restarting at " + arg);
    }
}

void CFtpSession::OnPasv(const std::string&) { Pasv(false); }

// Only protocol 1, IPv4, is served; a request for 2 gets the 522 that names the one to use.
void CFtpSession::OnEpsv(const std::string& arg)
{
    if (Lower(Trim(arg)) == "all" || Trim(arg).empty() || Trim(arg) == "1")
        Pasv(true);
    else
        Reply("522 Network protocol not supported, use (1)");
}

void CFtpSession::OnPort(const std::string& arg) { Port(arg, false); }
void CFtpSession::OnEprt(const std::string& arg) { Port(arg, true); }
void CFtpSession::OnRetr(const std::string& arg) { Retr(arg); }
void CFtpSession::OnStor(const std::string& arg) { Stor(arg, false); }
void CFtpSession::OnAppe(const std::string& arg) { Stor(arg, true); }
void CFtpSession::OnList(const std::string& arg) { List(arg, false); }
void CFtpSession::OnNlst(const std::string& arg) { List(arg, true); }

// Commands run one after another, so a transfer's handler has returned by the time ABOR is
// handled. What is left to drop is a listener or target no transfer has used yet.
void CFtpSession::OnAbor(const std::string&)
{
    m_pasv.Reset();
    m_active.sin_port = 0;
    Reply("226 ABOR command successful");
}

void CFtpSession::OnStat(const std::string&)
{
    Reply("211 " + m_io.Device().Id().model + " FTP server status OK");
}

void CFtpSession::OnHelp(const std::string&)
{
    Reply("214 USER PASS PWD CWD CDUP MKD RMD DELE RNFR RNTO SIZE MDTM TYPE PASV EPSV PORT EPRT REST RETR STOR APPE LIST NLST QUIT");
}

// Clears the PORT target and replaces an older listener, so the latest setup command wins. Port 0
// lets the system choose a free port, which getsockname then reads back.
void CFtpSession::Pasv(bool extended)
{
    m_active.sin_port = 0;
    std::string err;
    m_pasv = Listen(m_localIp, 0, 1, &err);
    sockaddr_in a{};
    socklen_t l = sizeof a;
    if (!m_pasv.Valid() || ::getsockname(m_pasv.Get(), reinterpret_cast<sockaddr*>(&a), &l) != 0) {
        m_pasv.Reset();
        Reply("425 Cannot open passive connection");
        return;
    }
    unsigned port = ntohs(a.sin_port);
    if (extended) {
        Reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
        return;
    }
    char buf[96];
    uint32_t ip = m_localIp;
    snprintf(buf, sizeof buf, "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)", ip >> 24, (ip >> 16) & 255,
             (ip >> 8) & 255, ip & 255, port >> 8, port & 255);
    Reply(buf);
}

// Both earlier setups are dropped before parsing, so after a refused command no data connection is
// prepared at all.
void CFtpSession::Port(const std::string& arg, bool extended)
{
    m_pasv.Reset();
    m_active.sin_port = 0;
    uint32_t ip = 0;
    unsigned port = 0;
    bool ok = false;
    if (extended) {
        // |1|127.0.0.1|5282|
        if (arg.size() > 3) {
            char d = arg[0];
            std::vector<std::string> f;
            size_t start = 1;
            for (size_t i = 1; i < arg.size(); ++i)
                if (arg[i] == d) {
                    f.push_back(arg.substr(start, i - start));
                    start = i + 1;
                }
            if (f.size() == 3 && f[0] != "1") {
                Reply("522 Network protocol not supported, use (1)");
                return;
            }
            char* end = nullptr;
            // The order matters: end is null until strtoul has run, so *end may be tested only
            // after the assignment to port. If an earlier test fails, port stays 0.
            ok = f.size() == 3 && ParseIpv4(f[1], ip) && !f[2].empty() &&
                 (port = unsigned(std::strtoul(f[2].c_str(), &end, 10)), *end == '\0');
        }
    } else {
        unsigned h[6];
        char tail = 0;
        // The extra %c catches trailing text: "127,0,0,1,20,162x" converts seven items, not six,
        // and is refused.
        ok = sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u%c", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5], &tail) == 6;
        for (unsigned v : h)
            ok = ok && v < 256;
        if (ok) {
            ip = (h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
            // High byte first: 20,162 gives 20 * 256 + 162 = 5282.
            port = h[4] * 256 + h[5];
        }
    }
    // Only back to the client itself, on this machine: no third-party connections.
    if (!ok || port == 0 || port > 65535 || ip != m_peerIp || !IsLoopback(ip)) {
        Reply("500 Illegal " + std::string(extended ? "EPRT" : "PORT") + " command");
        return;
    }
    m_active = MakeSockAddr(ip, uint16_t(port));
    Reply("200 " + std::string(extended ? "EPRT" : "PORT") + " command successful");
}

// Uses up the prepared setup whether or not the connection succeeds, so each transfer needs its
// own PASV or PORT. It answers 425 itself; callers just return when the result is invalid.
CFd CFtpSession::OpenData()
{
    int stop = m_io.Fleet().StopFd();
    if (m_pasv.Valid()) {
        // Moved into a local, the listener closes on leaving this block, so it takes one
        // connection at most. The stop descriptor is passed along so that a waiting session can
        // end with the simulator.
        CFd listener = std::move(m_pasv);
        if (WaitFd(listener.Get(), POLLIN, kDataWaitMs, stop) == 1) {
            CFd c(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (c.Valid())
                return c;
        }
    } else if (m_active.sin_port != 0) {
        sockaddr_in to = m_active;
        m_active.sin_port = 0;
        CFd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Binding to the local address makes the data connection come from the same address as the
        // control connection, and not from one the system picks.
        sockaddr_in from = MakeSockAddr(m_localIp, 0);
        if (c.Valid() && ::bind(c.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            ::connect(c.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
            return c;
    }
    Reply("425 Cannot open data connection");
    return CFd();
}

void CFtpSession::Retr(const std::string& arg)
{
    // Taken and cleared before anything can fail, so an old offset cannot slip into a later
    // transfer.
    int64_t rest = m_rest;
    m_rest = 0;
    std::string host;
    struct stat st {};
    CFd file;
    if (ResolveArg(arg, host))
        file.Reset(::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // fstat looks at the file already open, so what is checked is what will be sent. O_NOFOLLOW
    // makes open fail when the last part of the path is a link.
    if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // No transfer follows, so the setup is dropped here and is not left for the next command.
        m_pasv.Reset();
        m_active.sin_port = 0;
        Reply("550 " + arg + ": No such file");
        return;
    }
    // Sent before the data connection is opened, so a 425 may follow it. The size is that of the
    // whole file, even after REST.
    Reply("150 Opening BINARY mode data connection for " + arg + " (" + std::to_string((long long)st.st_size) + " bytes)");
    CFd data = OpenData();
    if (!data.Valid())
        return;
    SFaults f = m_io.Fleet().FaultsOf(m_io.Device());
    // An offset past the end becomes the file size: nothing is sent and the answer is 226.
    off_t off = off_t(std::min<int64_t>(rest, st.st_size));
    off_t end = st.st_size;
    // A negative value means no cut. With 10000 bytes, REST 2000 and a cut of 3000, 5000 < 10000
    // holds and sending ends at offset 5000. A file of just 3000 bytes sent from the start is not
    // cut.
    bool cut = f.ftpCutBytes >= 0 && off + f.ftpCutBytes < end;
    if (cut)
        end = off + off_t(f.ftpCutBytes);
    bool ok = true;
    int stop = m_io.Fleet().StopFd();
    ::fcntl(data.Get(), F_SETFL, ::fcntl(data.Get(), F_GETFL) | O_NONBLOCK);
    // The socket does not block, so waiting happens in WaitFd, which also gets the stop
    // descriptor, and the session is checked before each chunk of at most 4 MiB. sendfile itself
    // moves off forward.
    while (off < end && ok) {
        if (!m_io.Alive()) {
            ok = false;
            break;
        }
        ssize_t n = ::sendfile(data.Get(), file.Get(), &off, size_t(std::min<off_t>(end - off, 1 << 22)));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            ok = errno == EINTR || WaitFd(data.Get(), POLLOUT, kDataWaitMs, stop) == 1;
            continue;
        }
        // 0 here means the file ended before end, so it became shorter during the transfer; that
        // counts as a failure.
        ok = n > 0;
    }
    if (cut) {
        ::shutdown(data.Get(), SHUT_RDWR);
        data.Reset();
        Reply("426 Connection closed; transfer aborted");
        return;
    }
    // The closing of the data connection tells the client that the file is complete, so it comes
    // before the final reply.
    data.Reset();
    Reply(ok ? "226 Transfer complete" : "426 Connection closed; transfer aborted");
}

void CFtpSession::Stor(const std::string& arg, bool append)
{
    int64_t rest = m_rest;
    m_rest = 0;
    std::string host;
    SAdapterPath p;
    struct stat st {};
    CFd file;
    if (ResolveArg(arg, host, &p) && !p.parts.empty() && !(::lstat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
        if (append)
            flags |= O_APPEND;
        else if (rest == 0)
            flags |= O_TRUNC;
        file.Reset(::open(host.c_str(), flags, 0644));
        if (file.Valid() && rest > 0 && !append && ::lseek(file.Get(), off_t(rest), SEEK_SET) < 0)
            file.Reset();
    }
    if (!file.Valid()) {
        m_pasv.Reset();
        m_active.sin_port = 0;
        Reply("553 " + arg + ": Cannot create file");
        return;
    }
    Reply("150 Opening BINARY mode data connection for " + arg);
    CFd data = OpenData();
    if (!data.Valid())
        return;
    SFaults f = m_io.Fleet().FaultsOf(m_io.Device());
    int64_t left = f.ftpCutBytes >= 0 ? f.ftpCutBytes : INT64_MAX;
    std::vector<char> buf(kBuffer);
    bool ok = true, cut = false;
    int stop = m_io.Fleet().StopFd();
    for (;;) {
        if (left == 0) {
            cut = true;
            break;
        }
        int w = WaitFd(data.Get(), POLLIN, kDataWaitMs, stop);
        if (w != 1 || !m_io.Alive()) {
            ok = false;
            break;
        }
        ssize_t n = ::recv(data.Get(), buf.data(), size_t(std::min<int64_t>(left, int64_t(buf.size()))), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        left -= n;
        const char* q = buf.data();
        while (n > 0) {
            ssize_t m = ::write(file.Get(), q, size_t(n));
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0) {
                ok = false;
                break;
            }
            q += m;
            n -= m;
        }
        if (!ok)
            break;
    }
    file.Reset();
    if (cut)
        ::shutdown(data.Get(), SHUT_RDWR);
    data.Reset();
    if (ok && !cut)
        SpoilStored(host, arg, f.storeWrong);
    Reply(ok && !cut ? "226 Transfer complete" : "426 Connection closed; transfer aborted");
}

// Leading options are skipped, not obeyed: "-la sub" lists sub, and "-la" alone lists the current
// directory.
void CFtpSession::List(const std::string& argIn, bool namesOnly)
{
    std::string arg = Trim(argIn);
    while (!arg.empty() && arg[0] == '-') { // "-la" and the like
        size_t sp = arg.find(' ');
        arg = sp == std::string::npos ? "" : Trim(arg.substr(sp + 1));
    }
    std::string host;
    struct stat st {};
    if (!ResolveArg(arg.empty() ? "." : arg, host) || ::stat(host.c_str(), &st) != 0) {
        m_pasv.Reset();
        m_active.sin_port = 0;
        Reply("550 " + arg + ": No such file or directory");
        return;
    }
    std::vector<std::pair<std::string, struct stat>> entries;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(host.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                struct stat es {};
                // Links, names containing ".kxsim-tmp" and entries that vanished since readdir are
                // left out of the listing.
                if (n == "." || n == ".." || n.find(".kxsim-tmp") != std::string::npos ||
                    ::lstat((host + "/" + n).c_str(), &es) != 0 || S_ISLNK(es.st_mode))
                    continue;
                entries.push_back({n, es});
            }
            ::closedir(d);
        }
    } else {
        // A path to a file gives a listing with that one entry, named without its directory.
        entries.push_back({host.substr(host.rfind('/') + 1), st});
    }
    // readdir promises no order; sorting by name gives the same listing for the same content.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::string text;
    for (auto& [n, es] : entries) {
        if (namesOnly) {
            text += n + "\r\n";
            continue;
        }
        // Times are in UTC and carry no year, whatever the age of the file.
        char date[32];
        struct tm tm {};
        gmtime_r(&es.st_mtime, &tm);
        strftime(date, sizeof date, "%b %d %H:%M", &tm);
        char line[512];
        snprintf(line, sizeof line, "%s   1 owner    group    %10lld %s %s\r\n", S_ISDIR(es.st_mode) ? "drwxr-xr-x" : "-rw-r--r--",
                 (long long)es.st_size, date, n.c_str());
        text += line;
    }
    // The whole text is built before the connection opens. An empty directory still gets its
    // connection, no data and a 226.
    Reply("150 Opening ASCII mode data connection for file list");
    CFd data = OpenData();
    if (!data.Valid())
        return;
    bool ok = SendAll(data.Get(), text.data(), text.size());
    data.Reset();
    Reply(ok ? "226 Transfer complete" : "426 Connection closed; transfer aborted");
}

} // namespace kxsim
