#include "discovery/Rv05FoundInfo.h"

#include <cstdio>
#include <cstring>

namespace {

// Built byte by byte, so p needs no alignment and the host's byte order doesn't matter.
uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t ReadLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Each half of the byte is one decimal digit: 0x12 gives 1 * 10 + 2 = 12.
int Bcd(unsigned byte) { return int((byte >> 4) * 10 + (byte & 0x0F)); }

// A converter's own date may be anything; only a day that exists is shown as one.
bool IsRealDate(int year, int month, int day, int hour, int minute)
{
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    constexpr int kLastYear = 9999;
    if (year < 1 || year > kLastYear || month < 1 || month > 12 || hour > 23 || minute > 59) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day >= 1 && day <= days;
}

} // namespace

CRv05FoundInfo::CRv05FoundInfo()
    : m_modeFlag(0), m_subnetCheck(1), m_firmwareVersion(), m_biosVersion(), m_appName(), m_appVersion(),
      m_appId(), m_createDate(), m_appSize(0), m_running(0), m_appVersionNumber(0), m_modelName(), m_macText(),
      m_kernelId(), m_ipMode(0), m_ipValue(0), m_netmaskValue(0), m_gatewayValue(0), m_deviceEntry(),
      m_port1(), m_port2(), m_handle(-1), m_loggedIn(0), m_userConfig(), m_changed(0), m_interfaceTable(), m_read(0)
{
}

CRv05FoundInfo::~CRv05FoundInfo() = default;

void CRv05FoundInfo::SetDhcp(int value)
{
    // The configuration file stores these two fields separately, so they are kept equal here.
    m_dhcp = value;
    m_ipMode = value;
}

void CRv05FoundInfo::FormatAddress(uint32_t value, char* text, size_t size)
{
    // The lowest byte is printed first: 0x0100A8C0 gives 192.168.0.1.
    std::snprintf(text, size, "%u.%u.%u.%u", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                  (value >> 24) & 0xFF);
}

void CRv05FoundInfo::SetIpValue(uint32_t value)
{
    m_ipValue = value;
    FormatAddress(value, m_ip, sizeof m_ip);
}

void CRv05FoundInfo::SetNetmaskValue(uint32_t value)
{
    m_netmaskValue = value;
    FormatAddress(value, m_netmask, sizeof m_netmask);
}

void CRv05FoundInfo::SetGatewayValue(uint32_t value)
{
    m_gatewayValue = value;
    FormatAddress(value, m_gateway, sizeof m_gateway);
}

const char* CRv05FoundInfo::ModelName(uint16_t code)
{
    switch (code) {
    case 0xC109: return "NE4100TP";
    case 0xC118: return "NE4110AP";
    case 0xC119: return "NE4110SP";
    case 0xC128: return "NE4120AP";
    case 0xC129: return "NE4120SP";
    default: return "Unknown";
    }
}

uint32_t CRv05FoundInfo::EntryWord0() const { return ReadLe32(m_deviceEntry); }
uint16_t CRv05FoundInfo::EntryModelCode() const { return ReadLe16(m_deviceEntry + 4); }
uint32_t CRv05FoundInfo::EntryAddress() const { return ReadLe32(m_deviceEntry + 8); }
uint32_t CRv05FoundInfo::EntryIpValue() const { return ReadLe32(m_deviceEntry + 12); }

void CRv05FoundInfo::FillFromDeviceEntry(const uint8_t* entry)
{
    if (!entry) return;
    // The copy comes first because EntryModelCode and EntryMac read m_deviceEntry, not the
    // argument. The caller must supply 26 bytes, of which the MAC takes the last six.
    std::memcpy(m_deviceEntry, entry, sizeof m_deviceEntry);
    CopyCut(m_modelName, sizeof m_modelName, ModelName(EntryModelCode()));
    const uint8_t* mac = EntryMac();
    std::snprintf(m_macText, sizeof m_macText, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    // The serial number is the MAC without its first byte.
    std::snprintf(m_serial, sizeof m_serial, "%02X%02X%02X%02X%02X", mac[1], mac[2], mac[3], mac[4], mac[5]);
}

uint16_t CRv05FoundInfo::FormatVersion(uint32_t word, char* text, size_t size)
{
    int major, minor;
    // Any of these bits selects the packed form in the upper two bytes: 0x12340000 gives 12.34 and
    // answers 12 * 256 + 34 = 3106. Otherwise the numbers are plain binary: 0x00010002 gives 01.02
    // and answers 258.
    if (word & 0xFF00FF00u) {
        major = Bcd((word >> 24) & 0xFF);
        minor = Bcd((word >> 16) & 0xFF);
    } else {
        major = int((word >> 16) & 0xFF);
        minor = int(word & 0xFF);
    }
    if (text && size) std::snprintf(text, size, "%02d.%02d", major, minor);
    return uint16_t(major * 256 + minor);
}

void CRv05FoundInfo::SetKernelInfo(uint32_t firmware, uint32_t bios, uint32_t kernelId)
{
    FormatVersion(firmware, m_firmwareVersion, sizeof m_firmwareVersion);
    FormatVersion(bios, m_biosVersion, sizeof m_biosVersion);
    std::snprintf(m_kernelId, sizeof m_kernelId, "%08X", kernelId);
}

void CRv05FoundInfo::SetApplicationInfo(const uint8_t* info, uint32_t entryWord0)
{
    std::snprintf(m_appId, sizeof m_appId, "%08X", entryWord0);
    if (!info) return;
    // The name need not end inside its 40 bytes.
    char name[sizeof m_appName];
    std::memcpy(name, info, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    CopyCut(m_appName, sizeof m_appName, name);
    m_appVersionNumber = FormatVersion(ReadLe32(info + 40), m_appVersion, sizeof m_appVersion);
    char date[40];
    const int year = int(ReadLe16(info + 44)), month = info[46], day = info[47], hour = info[48], minute = info[49];
    if (IsRealDate(year, month, day, hour, minute))
        std::snprintf(date, sizeof date, "%02d/%02d/%d %02d:%02d", day, month, year, hour, minute);
    else
        std::snprintf(date, sizeof date, "invalid");
    CopyCut(m_createDate, sizeof m_createDate, date);
    m_appSize = int(ReadLe32(info + 52));
}

void CRv05FoundInfo::SetPortSettings(int port, uint32_t baudRate, uint8_t mode, uint8_t flow)
{
    tagRVPORTSETTINGS* p = GetPortSettings(port);
    if (!p) return;
    p->baudRate = baudRate;
    // Mode 0x1F gives parity 0x18 (not shifted down), 3 + 5 = 8 data bits and, with bit 2 set, 2
    // stop bits.
    p->parity = uint8_t(mode & 0x38);
    p->dataBits = uint8_t((mode & 3) + 5);
    p->stopBits = (mode & 4) ? 2 : 1;
    p->flow = flow;
}

tagRVPORTSETTINGS* CRv05FoundInfo::GetPortSettings(int port)
{
    // Ports count from 1. Any other number gives null, on which SetPortSettings does nothing.
    return port == 1 ? &m_port1 : port == 2 ? &m_port2 : nullptr;
}

const tagRVPORTSETTINGS* CRv05FoundInfo::GetPortSettings(int port) const
{
    return port == 1 ? &m_port1 : port == 2 ? &m_port2 : nullptr;
}

void CRv05FoundInfo::SetConnection(int loggedIn, int handle)
{
    m_loggedIn = loggedIn;
    m_handle = handle;
}

int CRv05FoundInfo::IsLoggedIn(bool* attached) const
{
    // Attached follows from the handle alone and is independent of the login state returned.
    if (attached) *attached = m_handle >= 0;
    return m_loggedIn;
}
