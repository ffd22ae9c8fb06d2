#pragma once
// An RV05 converter: what its search and the converter itself report, and its NECI connection.
#include "discovery/BaseFoundInfo.h"

#include <cstdint>

// One serial port's settings as kept in the record and in the configuration file.
struct tagRVPORTSETTINGS
{
    uint32_t baudRate;  // 0xFFFFFFFF: not to be written
    uint8_t parity;     // mode bits 3 to 5 kept in place; 0xFF: not to be written
    uint8_t dataBits;   // 5 to 8
    uint8_t stopBits;   // 1 or 2
    uint8_t flow;       // 0xFF: not to be written
};
static_assert(sizeof(tagRVPORTSETTINGS) == 8, "port settings are 8 bytes in the configuration file");

class CRv05FoundInfo : public CBaseFoundInfo
{
public:
    static constexpr size_t kDeviceEntrySize = 26;
    static constexpr size_t kUserConfigSize = 7919;
    static constexpr size_t kInterfaceTableSize = 16;
    // Application information: name at 0, version word at 40, year at 44, date and time 46..49, size at 52.
    static constexpr size_t kApplicationInfoSize = 56;
    // What was read from the converter itself (m_read). A record made from a search answer holds its
    // entry alone (address, model, MAC); a read that failed leaves its part unread, and the sheet
    // shows that part as not read instead of as zeros.
    enum : unsigned {
        ReadSystem = 1,      // kernel and application information, name, mode flag, running state
        ReadNetwork = 2,     // interface table, IP mode, address, netmask, gateway
        ReadPorts = 4,       // both serial ports' settings
        ReadUserConfig = 8,  // the user configuration block
        ReadDevice = ReadSystem | ReadNetwork | ReadPorts,
    };

    CRv05FoundInfo();
    ~CRv05FoundInfo() override;
    CRv05FoundInfo(const CRv05FoundInfo&) = default;
    CRv05FoundInfo& operator=(const CRv05FoundInfo&) = default;

    void SetDhcp(int value) override;
    // The configuration file (Rv05FoundInfoFile.cpp): writes version 1.1, reads 1.0 and 1.1.
    bool SaveConfigFile(const char* path) override;
    bool LoadConfigFile(const char* path) override;
    // The user configuration block from the bytes the converter sent (up to 7919).
    void SetUserConfig(const uint8_t* bytes, size_t size);

    static constexpr size_t kBlockHeaderSize = 18;
    static constexpr size_t kBlockDataSize = 5309;
    static constexpr size_t kFileSize11 = 8039;
    static constexpr size_t kFileSize10 = 5429;

    void SetIpValue(uint32_t value);
    void SetNetmaskValue(uint32_t value);
    void SetGatewayValue(uint32_t value);
    void FillFromDeviceEntry(const uint8_t* entry);
    void SetKernelInfo(uint32_t firmware, uint32_t bios, uint32_t kernelId);
    void SetApplicationInfo(const uint8_t* info, uint32_t entryWord0);
    void SetPortSettings(int port, uint32_t baudRate, uint8_t mode, uint8_t flow);
    tagRVPORTSETTINGS* GetPortSettings(int port);
    const tagRVPORTSETTINGS* GetPortSettings(int port) const;
    void SetConnection(int loggedIn, int handle);
    int IsLoggedIn(bool* attached = nullptr) const;
    bool WasRead(unsigned parts) const { return (m_read & parts) == parts; }

    // The device entry's fields the program uses (little-endian as the library lays them out).
    uint32_t EntryWord0() const;
    uint16_t EntryModelCode() const;
    uint32_t EntryAddress() const;
    uint32_t EntryIpValue() const;
    const uint8_t* EntryMac() const { return m_deviceEntry + 20; }

    // "%02d.%02d" of a version word (two decimal digits per byte when any bit of 0xFF00FF00 is
    // set); answers major * 256 + minor.
    static uint16_t FormatVersion(uint32_t word, char* text, size_t size);
    // "NE4100TP" ... or "Unknown".
    static const char* ModelName(uint16_t code);
    // "%u.%u.%u.%u" of an address in network byte order (first octet in the lowest byte).
    static void FormatAddress(uint32_t value, char* text, size_t size);

    int m_modeFlag;
    int m_subnetCheck;
    char m_firmwareVersion[16];
    char m_biosVersion[16];
    char m_appName[40];
    char m_appVersion[16];
    char m_appId[16];
    char m_createDate[20];
    int m_appSize;
    int m_running;
    uint16_t m_appVersionNumber;
    char m_modelName[16];
    char m_macText[20];
    char m_kernelId[16];
    int m_ipMode;
    uint32_t m_ipValue;
    uint32_t m_netmaskValue;
    uint32_t m_gatewayValue;
    uint8_t m_deviceEntry[kDeviceEntrySize];
    tagRVPORTSETTINGS m_port1;
    tagRVPORTSETTINGS m_port2;
    int m_handle;
    int m_loggedIn;
    uint8_t m_userConfig[kUserConfigSize];
    int m_changed;
    uint8_t m_interfaceTable[kInterfaceTableSize];
    unsigned m_read;
};
