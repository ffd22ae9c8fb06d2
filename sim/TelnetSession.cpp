/*
 * Drives one telnet connection from login to close. Run reads chunks of bytes and gives them
 * singly to OnByte, which strips telnet commands, handles line ends and editing, and passes each
 * finished line to OnLine. OnLine treats the line by m_state: user name, password or shell
 * command, the last going to Execute. Paths typed in the shell pass through Resolve, which starts
 * from m_cwd and yields a host path. Setting m_state to Closed ends the session: Out sends nothing
 * more and Run leaves its loop.
 */
#include "TelnetSession.h"

#include "Device.h"
#include "Fleet.h"
#include "IniText.h"
#include "Journal.h"
#include "Net.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace kxsim {

CTelnetSession::CTelnetSession(CFleet& fleet, CDevice& device, CFd fd) : m_io(fleet, device, std::move(fd)) {}

// A failed send closes the session, so callers need not check. A farewell has to be sent before
// m_state becomes Closed, or it is dropped here.
void CTelnetSession::Out(const std::string& text)
{
    if (m_state != EState::Closed && !m_io.Send(text))
        m_state = EState::Closed;
}

std::string CTelnetSession::Prompt() const
{
    std::string p = CDrives::Display(m_cwd);
    // The cast is needed because toupper is undefined for a negative char. If Display gives "a:\",
    // the prompt reads "A:\>".
    p[0] = char(toupper(static_cast<unsigned char>(p[0])));
    return p + ">";
}

void CTelnetSession::Run()
{
    CDevice& dev = m_io.Device();
    char buf[4096];
    // With this fault the client gets a connection that accepts input but never answers, not even
    // with a login prompt.
    if (m_io.Fleet().FaultsOf(dev).silentTelnet) {
        while (m_io.Read(buf, sizeof buf, -1) > 0) {
        }
        return;
    }
    Out("\r\n" + dev.Id().model + " " + dev.Id().target + " telnet\r\nUsername: ");
    while (m_state != EState::Closed) {
        int n = m_io.Read(buf, sizeof buf, -1);
        if (n <= 0)
            break;
        // The state is tested for each byte, so whatever follows "exit" in the same chunk is
        // ignored.
        for (int i = 0; i < n && m_state != EState::Closed; ++i)
            OnByte(static_cast<unsigned char>(buf[i]));
    }
    m_io.Close();
    // The restart is requested only after the connection is closed, so "Rebooting ..." has been
    // sent by then.
    if (m_reboot)
        m_io.Fleet().Reboot({&dev});
}

// Takes one byte at a time and keeps all progress in members, so a telnet command, a CR LF pair or
// a line may be split across two reads.
void CTelnetSession::OnByte(unsigned char c)
{
    // Drop telnet commands (IAC ...): the adapter negotiates nothing.
    if (m_inSub) {
        // Inside a subnegotiation m_iac is 1 when the previous byte was 255. Only 255 240 ends the
        // block: in 255 250 24 1 255 240 all six bytes are dropped, while a doubled 255 resets
        // m_iac and the block goes on.
        if (m_iac == 1) {
            m_iac = 0;
            if (c == 240)
                m_inSub = false;
        } else if (c == 255) {
            m_iac = 1;
        }
        return;
    }
    if (m_iac > 0) {
        if (m_iac == 2 && c == 250) {
            m_inSub = true;
            m_iac = 0;
            return;
        }
        // 251 to 254 carry one option byte, so 255 253 1 sets m_iac to 2, then 1, then 0, and none
        // of the three reaches the line.
        if (m_iac == 2 && c >= 251 && c <= 254) {
            m_iac = 1; // option byte follows
            return;
        }
        m_iac = 0;
        if (c != 255)
            return; // IAC IAC is a data byte 255, dropped below as unprintable
    }
    if (c == 255) {
        m_iac = 2;
        return;
    }

    // CR LF counts as one line end: the CR has already finished the line, so its LF is dropped.
    // Clearing the flag lets a second LF count as an empty line.
    if (c == '\n' && m_lastCr) {
        m_lastCr = false;
        return;
    }
    // This comes before the test for 0, so CR NUL is also one line end and an LF after it counts
    // as a new one.
    m_lastCr = c == '\r';
    if (c == 0)
        return;

    switch (m_state) {
    case EState::Application: {
        int key = m_io.Device().Telnet().focusKey;
        // A focusKey of 0 or less never matches, which leaves the client in the application state
        // until the connection ends.
        if (key > 0 && c == static_cast<unsigned char>(key)) {
            // The state is set before Out, because a failed send sets Closed and a later
            // assignment would undo that.
            m_state = EState::Shell;
            // A client that sends whole lines adds a line end to the focus key; without this flag
            // the shell would take it as an empty command and prompt twice.
            m_swallowLineEnd = true;
            m_line.clear();
            Out("\r\n" + Prompt());
        }
        return; // everything else belongs to the application
    }
    case EState::Shell:
        // Escape discards the line typed so far and prompts again.
        if (c == 27) {
            m_line.clear();
            Out("\r\n" + Prompt());
            return;
        }
        break;
    default:
        break;
    }
    if (c == '\r' || c == '\n') {
        if (m_swallowLineEnd) {
            m_swallowLineEnd = false;
            return;
        }
        // The line is copied and m_line emptied first, so the next input starts fresh whatever
        // OnLine does.
        std::string line = m_line;
        m_line.clear();
        OnLine(line);
        return;
    }
    // Any other byte that gets here means no line end directly followed the focus key, so the next
    // one counts as real.
    m_swallowLineEnd = false;
    if (c == 8 || c == 127) {
        if (!m_line.empty())
            m_line.pop_back();
        return;
    }
    // Only printable ASCII is kept. From the 513th character on, input is dropped silently and the
    // line still runs when it ends.
    if (c >= 0x20 && c < 0x7F && m_line.size() < 512)
        m_line += char(c);
}

void CTelnetSession::OnLine(const std::string& line)
{
    CDevice& dev = m_io.Device();
    // What the login takes as the password never reaches the journal.
    CJournal::Write(dev.BindIp(), "TEL", m_state == EState::Password ? CJournal::kMasked : line);
    switch (m_state) {
    case EState::User:
        m_user = line;
        m_state = EState::Password;
        Out("\r\nPassword: ");
        return;
    case EState::Password: {
        // One local copy serves the whole login, so name, password and focus come from the same
        // settings.
        STelnetConfig t = dev.Telnet();
        // The finder sends the names it read from chip.ini in lower case.
        bool ok = !m_io.Fleet().FaultsOf(dev).refuseTelnet && EqualNoCase(Trim(m_user), t.user) &&
                  EqualNoCase(Trim(line), t.password);
        if (!ok) {
            Out("\r\nLogin failed\r\n");
            // m_failures is not reset: the first and second wrong password lead back to the user
            // name, the third closes the session.
            if (++m_failures >= 3) {
                m_state = EState::Closed;
                return;
            }
            m_state = EState::User;
            Out("\r\nUsername: ");
            return;
        }
        Out("\r\nUser logged in\r\n");
        if (t.focusShell) {
            m_state = EState::Shell;
            Out("\r\n" + Prompt());
        } else {
            m_state = EState::Application;
            Out("\r\n[console focus: application]\r\n");
        }
        return;
    }
    case EState::Shell:
        Execute(line);
        return;
    default:
        return;
    }
}

// Turns a typed path, relative to m_cwd, into a host path. The caller's path is written only when
// both steps succeed, so a failed call leaves it as it was.
bool CTelnetSession::Resolve(const std::string& arg, std::string& host, SAdapterPath* path)
{
    SAdapterPath p;
    if (!CDrives::Parse(arg, m_cwd, p) || !m_io.Device().Drives().HostPath(p, host))
        return false;
    if (path)
        *path = p;
    return true;
}

static std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> w;
    std::istringstream in(line);
    std::string s;
    while (in >> s)
        w.push_back(s);
    return w;
}

std::string CTelnetSession::Dir(const std::string& arg)
{
    std::string host;
    SAdapterPath p;
    if (!Resolve(arg.empty() ? "." : arg, host, &p))
        return "Path not found\r\n";
    CDrives::Listing entries;
    if (!CDrives::List(host, entries))
        return "Path not found\r\n";
    std::string out = "\r\n Directory of " + CDrives::Display(p) + "\r\n\r\n";
    long long files = 0, bytes = 0;
    // A negative size marks a folder, which adds to neither the file count nor the byte total.
    for (auto& [n, size] : entries) {
        char line[400];
        if (size < 0) {
            snprintf(line, sizeof line, "%-24s <DIR>\r\n", n.c_str());
        } else {
            snprintf(line, sizeof line, "%-24s %10lld\r\n", n.c_str(), size);
            ++files;
            bytes += size;
        }
        out += line;
    }
    out += "   " + std::to_string(files) + " file(s)   " + std::to_string(bytes) + " bytes\r\n";
    return out;
}

// Shows at most the first 65536 bytes of a regular file; a longer one is cut without notice.
std::string CTelnetSession::Type(const std::string& arg)
{
    std::string host;
    struct stat st {};
    if (!Resolve(arg, host) || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "File not found\r\n";
    std::ifstream in(host, std::ios::binary);
    std::string text(std::min<size_t>(size_t(st.st_size), 65536), '\0');
    in.read(text.data(), std::streamsize(text.size()));
    // The file may have shrunk since stat, so the text is cut to what was really read; if it can't
    // be opened, that is nothing.
    text.resize(size_t(in.gcount()));
    std::string out = "\r\n";
    for (size_t i = 0; i < text.size(); ++i) {
        // A bare LF gets a CR for the terminal: "a\nb" is sent as "a\r\nb", while an existing CR
        // LF stays as it is.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out + "\r\n";
}

std::string CTelnetSession::Copy(const std::string& from, const std::string& to)
{
    std::string src, dst;
    struct stat st {};
    if (!Resolve(from, src) || ::stat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "File not found\r\n";
    SAdapterPath target;
    if (!Resolve(to, dst, &target))
        return "Path not found\r\n";
    struct stat dt {};
    // When the target is a folder the source keeps its name, taken from the end of its host path.
    // Otherwise dst is itself the file to write, and an existing one is overwritten.
    if (::stat(dst.c_str(), &dt) == 0 && S_ISDIR(dt.st_mode)) {
        // The name inside the folder is resolved as every other path (no symbolic link).
        target.parts.push_back(src.substr(src.rfind('/') + 1));
        if (!m_io.Device().Drives().HostPath(target, dst))
            return "Path not found\r\n";
    }
    std::ifstream in(src, std::ios::binary);
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    if (!out || !(out << in.rdbuf()))
        return "Copy failed\r\n";
    return "        1 file(s) copied\r\n";
}

void CTelnetSession::Execute(const std::string& lineIn)
{
    std::string line = Trim(lineIn);
    std::vector<std::string> w = Words(line);
    if (w.empty()) {
        Out("\r\n" + Prompt());
        return;
    }
    CDevice& dev = m_io.Device();
    std::string cmd = Lower(w[0]);
    // The argument is the whole rest of the line, so "cd my dir" looks for "my dir". The commands
    // that take two names, ren and copy, use the split words instead and so accept no blanks in a
    // name.
    std::string arg = w.size() > 1 ? Trim(line.substr(line.find(w[0]) + w[0].size())) : "";
    std::string out;
    std::string host;
    SAdapterPath p;

    // "cd.." and "cd\" as DOS takes them
    if (cmd.rfind("cd", 0) == 0 && cmd.size() > 2 && (cmd[2] == '.' || cmd[2] == '\\' || cmd[2] == '/')) {
        // Cut from w[0], not from cmd, so the path keeps the case it was typed in: "cd.." becomes
        // cd with "..".
        arg = w[0].substr(2);
        cmd = "cd";
    }
    if (cmd.size() == 2 && cmd[1] == ':' && w.size() == 1) {
        // Parse alone decides whether the drive is valid; no host folder is looked up here.
        if (CDrives::Parse(cmd, m_cwd, p))
            m_cwd = p;
        else
            out = "Invalid drive\r\n";
    } else if (cmd == "ver") {
        out = dev.VerText();
    } else if (cmd == "help" || cmd == "?") {
        out = "\r\nver dir cd md rd del type ren copy ipcfg mem reboot exit\r\n";
    } else if (cmd == "dir") {
        out = Dir(arg);
    } else if (cmd == "cd" || cmd == "chdir") {
        struct stat st {};
        if (arg.empty())
            out = "\r\n" + CDrives::Display(m_cwd) + "\r\n";
        else if (Resolve(arg, host, &p) && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            m_cwd = p;
        else
            out = "Path not found\r\n";
    } else if (cmd == "md" || cmd == "mkdir") {
        if (arg.empty() || !Resolve(arg, host) || ::mkdir(host.c_str(), 0755) != 0)
            out = "Unable to create directory\r\n";
    } else if (cmd == "rd" || cmd == "rmdir") {
        // a drive's root stays, even when empty
        if (arg.empty() || !Resolve(arg, host, &p) || p.parts.empty() || ::rmdir(host.c_str()) != 0)
            out = "Unable to remove directory\r\n";
    } else if (cmd == "del" || cmd == "erase") {
        struct stat st {};
        // lstat doesn't follow a symbolic link, so a link is refused here along with folders.
        if (arg.empty() || !Resolve(arg, host) || ::lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::unlink(host.c_str()) != 0)
            out = "File not found\r\n";
    } else if (cmd == "type") {
        out = Type(arg);
    } else if (cmd == "ren" || cmd == "rename") {
        std::string dst;
        SAdapterPath from;
        // the new name stays in the file's folder
        if (w.size() != 3 || !Resolve(w[1], host, &from) || from.parts.empty() || w[2] == "." || w[2] == ".." ||
            w[2].find_first_of("\\/:") != std::string::npos)
            out = "Syntax error\r\n";
        else {
            // Only the last part changes, and the result goes through HostPath like any typed
            // path. A file that already has the new name is replaced, as rename does on POSIX.
            from.parts.back() = w[2];
            if (!dev.Drives().HostPath(from, dst) || ::rename(host.c_str(), dst.c_str()) != 0)
                out = "File not found\r\n";
        }
    } else if (cmd == "copy") {
        out = w.size() == 3 ? Copy(w[1], w[2]) : "Syntax error\r\n";
    } else if (cmd == "ipcfg") {
        SNetConfig n = dev.Net();
        out = "\r\nIP address : " + FormatIpv4(n.ip) + "\r\nNetmask    : " + FormatIpv4(n.netmask) +
              "\r\nGateway    : " + FormatIpv4(n.gateway) + "\r\nDHCP       : " + std::to_string(n.dhcp) +
              "\r\nMAC        : " + dev.Id().mac + "\r\n";
    } else if (cmd == "mem") {
        out = "\r\nFree memory: 262144 bytes\r\n";
    } else if (cmd == "reboot" || cmd == "reset") {
        Out("\r\nRebooting ...\r\n");
        // Only a note for Run, which restarts the device once the session's connection is closed.
        m_reboot = true;
        m_state = EState::Closed;
        return;
    } else if (cmd == "exit" || cmd == "quit" || cmd == "bye" || cmd == "close") {
        Out("\r\nBye\r\n");
        m_state = EState::Closed;
        return;
    } else {
        out = "Command not found: " + w[0] + "\r\n";
    }
    // Gives every answer a leading line break, as the client's cursor still stands on the command
    // line. A command without output, such as a successful cd, leaves out empty and gets just the
    // prompt.
    if (!out.empty() && out.rfind("\r\n", 0) != 0)
        out = "\r\n" + out;
    Out(out + "\r\n" + Prompt());
}

} // namespace kxsim
