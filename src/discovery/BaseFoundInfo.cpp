/*
 * Holds the plain data of a found adapter: the text setters go through one cutting copy, which
 * keeps the fixed fields NUL-terminated, and ListText builds the row text from two of them.
 */
#include "discovery/BaseFoundInfo.h"

#include <cstring>

CBaseFoundInfo::CBaseFoundInfo()
    : m_hasInfo(0), m_serial(), m_name(), m_dhcp(0), m_ip(), m_netmask(), m_gateway()
{
}

CBaseFoundInfo::~CBaseFoundInfo() = default;

void CBaseFoundInfo::CopyCut(char* dest, size_t size, const char* text)
{
    if (!dest || size == 0) return;
    size_t n = 0;
    // Stops one short of size to keep room for the NUL: size 4 and "abcdef" give "abc".
    if (text)
        while (n + 1 < size && text[n]) ++n;
    // memcpy must not get a null text, which leaves n at 0.
    if (n) std::memcpy(dest, text, n);
    dest[n] = '\0';
}

void CBaseFoundInfo::SetSerial(const char* text) { CopyCut(m_serial, sizeof m_serial, text); }
void CBaseFoundInfo::SetName(const char* text) { CopyCut(m_name, sizeof m_name, text); }
void CBaseFoundInfo::SetIp(const char* text) { CopyCut(m_ip, sizeof m_ip, text); }
void CBaseFoundInfo::SetNetmask(const char* text) { CopyCut(m_netmask, sizeof m_netmask, text); }
void CBaseFoundInfo::SetGateway(const char* text) { CopyCut(m_gateway, sizeof m_gateway, text); }
void CBaseFoundInfo::SetDhcp(int value) { m_dhcp = value; }
bool CBaseFoundInfo::SaveConfigFile(const char*) { return false; }
bool CBaseFoundInfo::LoadConfigFile(const char*) { return false; }

std::string CBaseFoundInfo::ListText() const
{
    return std::string(m_ip) + " - " + m_serial;
}
