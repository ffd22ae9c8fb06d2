#include "Device.h"

#include "IniText.h"
#include "Net.h"

namespace kxsim {

// Members are initialised in the order of their declaration, so m_id is complete before m_drives
// takes its folder; id itself has been moved from by then.
CDevice::CDevice(SIdentity id, const SNetConfig& net, std::string defaultLogin)
    : m_id(std::move(id)), m_drives(m_id.folder), m_defaultLogin(std::move(defaultLogin)), m_net(net),
      m_bindIp(net.ip)
{
    m_telnet.user = m_defaultLogin;
    m_telnet.password = m_defaultLogin;
}

static void WriteIp(CIniText& ini, const SNetConfig& n)
{
    ini.Set("IP", "ADDRESS", FormatIpv4(n.ip));
    ini.Set("IP", "NETMASK", FormatIpv4(n.netmask));
    ini.Set("IP", "GATEWAY", FormatIpv4(n.gateway));
    ini.Set("IP", "DHCP", std::to_string(n.dhcp));
}

// The drives come first because the ini file lies inside one of them. WriteIp runs after the
// parse, so this adapter's addresses replace those in the template.
bool CDevice::Install(const std::string& chipIniTemplate, std::string& error)
{
    if (!m_drives.Create()) {
        error = "cannot make the drives under " + m_id.folder;
        return false;
    }
    CIniText ini;
    ini.Parse(chipIniTemplate);
    WriteIp(ini, Net());
    if (!ini.Save(ChipIniPath())) {
        error = "cannot write " + ChipIniPath();
        return false;
    }
    return true;
}

std::string CDevice::ChipIniPath() const
{
    // p serves as both current folder and result, which Parse allows because it assigns the result
    // last.
    SAdapterPath p;
    std::string host;
    if (CDrives::Parse("a:\\chip.ini", p, p) && m_drives.HostPath(p, host))
        return host;
    return m_drives.DriveFolder('a') + "/chip.ini";
}

// Telnet settings start afresh at each boot, so a key gone from the file falls back to its
// default. An address that does not parse keeps its previous value instead. The bound address is
// left to the caller.
uint32_t CDevice::Boot()
{
    CIniText ini;
    bool have = ini.Load(ChipIniPath());
    std::lock_guard<std::mutex> g(m_lock);
    STelnetConfig t;
    t.user = m_defaultLogin;
    t.password = m_defaultLogin;
    if (have) {
        uint32_t a = 0;
        if (ParseIpv4(ini.Get("IP", "ADDRESS"), a))
            m_net.ip = a;
        if (ParseIpv4(ini.Get("IP", "NETMASK"), a))
            m_net.netmask = a;
        if (ParseIpv4(ini.Get("IP", "GATEWAY"), a))
            m_net.gateway = a;
        m_net.dhcp = ini.GetInt("IP", "DHCP", m_net.dhcp);
        t.enabled = ini.GetInt("TELNET", "ENABLE", 1) != 0;
        t.user = ini.Get("TELNET", "USER0", m_defaultLogin);
        t.password = ini.Get("TELNET", "PASSWORD0", m_defaultLogin);
        // A missing key or a word other than APPL gives the shell the focus.
        t.focusShell = !EqualNoCase(ini.Get("STDIO", "FOCUS", "SHELL"), "APPL");
        t.focusKey = ini.GetInt("STDIO", "FOCUSKEY", 0);
    }
    m_telnet = t;
    return m_net.ip;
}

void CDevice::ApplyAddressChange(const SNetConfig& net)
{
    {
        // The inner block ends the lock before the file work. Loading the file before WriteIp
        // keeps its other settings.
        std::lock_guard<std::mutex> g(m_lock);
        m_net = net;
    }
    CIniText ini;
    ini.Load(ChipIniPath());
    WriteIp(ini, net);
    ini.Save(ChipIniPath());
}

SNetConfig CDevice::Net() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_net;
}

STelnetConfig CDevice::Telnet() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_telnet;
}

std::string CDevice::LocatorReply(bool extended, const std::string& rtos) const
{
    SNetConfig n = Net();
    // The firmware sends the serial number with a leading "0".
    std::string r = "0" + m_id.serial + " " + std::to_string(n.dhcp) + " " + FormatIpv4(n.ip) + " " +
                    FormatIpv4(n.netmask) + " " + FormatIpv4(n.gateway) + " " + m_id.name;
    r += '\0';
    if (extended) {
        r += "2 " + (rtos.empty() ? m_id.rtosVersion : rtos) + " " + m_id.model + " " + m_id.bootLoader + " " + m_id.hwRevision + " " +
             m_id.identification + " 2 0 " + m_id.mac + " " + m_id.target;
        r += '\0';
    }
    if (r.size() > 255)
        r.resize(255);
    return r;
}

std::string CDevice::VerText() const
{
    const char* chip = m_id.kind == EKind::Kx16 ? "SC12" : "SC143";
    // The build number takes the first character of the version: "1.30" gives "Build 0142".
    return std::string("\r\nIPC@CHIP ") + chip + " @CHIP-RTOS V" + m_id.rtosVersion + "  Build 0" +
           m_id.rtosVersion.substr(0, 1) + "42\r\n" + "Bootstrap V" + m_id.bootLoader + "  Hardware " +
           m_id.hwRevision + "\r\n" + "IPC@CHIP serial = " + m_id.serial + "\r\n";
}

} // namespace kxsim
