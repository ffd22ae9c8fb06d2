#pragma once
// One found adapter: what the found list shows and identifies it by (the serial number).
#include <cstddef>
#include <string>

class CBaseFoundInfo
{
public:
    static constexpr size_t kSerialSize = 16;
    static constexpr size_t kNameSize = 40;
    static constexpr size_t kAddressSize = 20;

    CBaseFoundInfo();
    virtual ~CBaseFoundInfo();
    CBaseFoundInfo(const CBaseFoundInfo&) = default;
    CBaseFoundInfo& operator=(const CBaseFoundInfo&) = default;

    virtual void SetSerial(const char* text);
    virtual void SetName(const char* text);
    virtual void SetIp(const char* text);
    virtual void SetNetmask(const char* text);
    virtual void SetGateway(const char* text);
    virtual void SetDhcp(int value);
    // Only a converter's record has a configuration file.
    virtual bool SaveConfigFile(const char* path);
    virtual bool LoadConfigFile(const char* path);

    // The found list's row text: "IP - SERIAL".
    std::string ListText() const;

    // Copies at most size-1 characters of text (none when null) and always ends with a NUL.
    static void CopyCut(char* dest, size_t size, const char* text);

    int m_hasInfo;
    char m_serial[kSerialSize];
    char m_name[kNameSize];
    int m_dhcp;
    char m_ip[kAddressSize];
    char m_netmask[kAddressSize];
    char m_gateway[kAddressSize];
};
