/*
 * Runs one telnet session of the KX12 console. Run reads chunks from the connection and gives each
 * byte to OnByte, which drops bytes that come too soon and builds m_line; a line end sends the
 * line to Execute, whose result goes back through Out. m_closed is the common stop signal: a
 * failed send, a leave command or a reset sets it, after which Out sends nothing and the loops
 * end. A reset also sets m_reboot, which Run acts on after closing the connection.
 */
#include "Kx12Shell.h"

#include "Device.h"
#include "Fleet.h"
#include "IniText.h"
#include "Journal.h"
#include "Net.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace kxsim {

CKx12Shell::CKx12Shell(CFleet& fleet, CDevice& device, CFd fd) : m_io(fleet, device, std::move(fd))
{
    m_cwd.drive = 'c';
}

// The first character is shown in upper case; the cast keeps toupper defined for bytes above 0x7F.
std::string CKx12Shell::Prompt() const
{
    std::string p = CDrives::Display(m_cwd);
    p[0] = char(toupper(static_cast<unsigned char>(p[0])));
    return p + ">";
}

void CKx12Shell::Out(const std::string& text)
{
    if (m_closed)
        return;
    // The fault's delay is taken once per call, on top of the pause after each character. Input is
    // not read meanwhile.
    int slow = m_io.Fleet().FaultsOf(m_io.Device()).slowMs;
    if (slow > 0 && !SleepUnlessStopped(slow, m_io.Fleet().StopFd())) {
        m_closed = true;
        return;
    }
    for (char c : text) {
        if (!m_io.Alive() || !SendAll(m_io.Fd(), &c, 1) || !SleepUnlessStopped(kOutCharMs, m_io.Fleet().StopFd())) {
            m_closed = true;
            return;
        }
    }
}

void CKx12Shell::Run()
{
    CDevice& dev = m_io.Device();
    char buf[512];
    if (m_io.Fleet().FaultsOf(dev).silentTelnet) {
        // A silent console still reads and discards input, so the session lasts until the read
        // reports an end or an error.
        while (m_io.Read(buf, sizeof buf, -1) > 0) {
        }
        return;
    }
    Out("\r\n" + dev.Id().model + " V" + dev.Id().rtosVersion + " shell\r\n" + Prompt());
    while (!m_closed) {
        int n = m_io.Read(buf, sizeof buf, -1);
        if (n <= 0)
            break;
        // One time stamp serves the whole chunk. If "dir" arrives in one read, "d" can be kept,
        // but "i" and "r" are 0 ms behind it and are lost.
        int64_t now = NowMs();
        for (int i = 0; i < n && !m_closed; ++i)
            OnByte(static_cast<unsigned char>(buf[i]), now);
    }
    m_io.Close();
    // Left until the connection is closed, so the reboot never starts from inside a command.
    if (m_reboot)
        m_io.Fleet().Reboot({&dev});
}

void CKx12Shell::OnByte(unsigned char c, int64_t now)
{
    // CR LF is one line end.
    if (c == '\n' && m_lastCr) {
        m_lastCr = false;
        return;
    }
    // The console takes one character at a time: one that comes too soon is lost.
    bool tooSoon = now - m_lastByteMs < kCharGapMs;
    // Lost characters move the clock too: typed every 20 ms, everything after the first is lost.
    // m_lastCr is likewise set for a lost CR, so its LF is swallowed with it.
    m_lastByteMs = now;
    m_lastCr = c == '\r';
    if (tooSoon)
        return;
    if (c == 27) {
        // The escape is journaled as the line it ends: what was typed before it is dropped.
        CJournal::Write(m_io.Device().BindIp(), "TEL", "\x1b");
        m_line.clear();
        Out("\r\n" + Prompt());
        return;
    }
    if (c == '\r' || c == '\n') {
        std::string line = m_line;
        m_line.clear();
        Execute(line);
        return;
    }
    if (c == 8 || c == 127) {
        if (!m_line.empty())
            m_line.pop_back();
        return;
    }
    // Characters past 256 are dropped, but the line can still be ended and executed.
    if (c >= 0x20 && c < 0x7F && m_line.size() < 256)
        m_line += char(c);
}

std::string CKx12Shell::Dir(const std::string& arg)
{
    SAdapterPath p;
    std::string host;
    if (!CDrives::Parse(arg.empty() ? "." : arg, m_cwd, p) || !m_io.Device().Drives().HostPath(p, host))
        return "Path not found\r\n";
    CDrives::Listing entries;
    if (!CDrives::List(host, entries))
        return "Path not found\r\n";
    std::string out = "\r\n Directory of " + CDrives::Display(p) + "\r\n";
    for (auto& [n, size] : entries) {
        char line[400];
        // A negative size marks a folder in the listing.
        if (size < 0)
            snprintf(line, sizeof line, "%-24s <DIR>\r\n", n.c_str());
        else
            snprintf(line, sizeof line, "%-24s %10lld\r\n", n.c_str(), size);
        out += line;
    }
    return out;
}

void CKx12Shell::Execute(const std::string& lineIn)
{
    // The line as the console took it: characters that came too soon are missing from it.
    CJournal::Write(m_io.Device().BindIp(), "TEL", lineIn);
    std::string line = Trim(lineIn);
    std::istringstream in(line);
    // Only the first two words count, so a path is cut at its first blank.
    std::string cmd, arg;
    in >> cmd >> arg;
    cmd = Lower(cmd);
    CDevice& dev = m_io.Device();
    std::string out;
    if (cmd.empty()) {
    } else if (cmd == "ver") {
        // The build number is made from the version's first character: "2.10" gives "Build 0240".
        out = dev.Id().model + " V" + dev.Id().rtosVersion + "  Build 0" + dev.Id().rtosVersion.substr(0, 1) + "40\r\n" +
              "serial = " + dev.Id().serial + "\r\n";
    } else if (cmd == "help" || cmd == "?") {
        out = "ver dir cd reset exit\r\n";
    } else if (cmd == "dir") {
        out = Dir(arg);
    } else if (cmd == "cd") {
        SAdapterPath p;
        std::string host;
        struct stat st {};
        // m_cwd changes only when the path parses, maps to the host and is an existing folder;
        // otherwise the old one stays.
        if (CDrives::Parse(arg, m_cwd, p) && dev.Drives().HostPath(p, host) && ::stat(host.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode))
            m_cwd = p;
        else
            out = "Path not found\r\n";
    } else if (cmd == "reset" || cmd == "reboot") {
        // Sent before m_closed is set, because Out is silent afterwards. No prompt follows.
        Out("\r\nRestarting ...\r\n");
        m_reboot = true;
        m_closed = true;
        return;
    } else if (cmd == "exit" || cmd == "quit") {
        Out("\r\nBye\r\n");
        m_closed = true;
        return;
    } else {
        out = "Bad command: " + cmd + "\r\n";
    }
    Out("\r\n" + out + Prompt());
}

} // namespace kxsim
