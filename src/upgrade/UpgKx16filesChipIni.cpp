// chip.ini handling of the KX16 family: putting the fetched copy back, composing a new file from a
// template, the adapter's network settings and the device defaults.
#include "upgrade/UpgKx16files.h"

#include "app/CtrlInfoLog.h"
#include "base/IniFile.h"
#include "base/TmpFile.h"
#include "base/TmpFileManager.h"
#include "archive/tpack/TPack.h"
#include "links/ConnTimeoutsStore.h"
#include "links/TelConnection.h"

#include <string>
#include <vector>

namespace {

const char* const kChipNotRead = "The adapter's own chip.ini could not be read: no new chip.ini was put";

constexpr unsigned kNetValueSize = 80;     // at most 79 characters
constexpr unsigned kDefaultValueSize = 50; // at most 49 characters

const char* const kNetworkKeys[] = {"DHCP", "ADDRESS", "NETMASK", "GATEWAY", "DNSIP"};
const char* const kSerialKeys[] = {"TYPE", "BAUDRATE", "POOLING", "BADPACKETS", "TIMEOUT"};
const char* const kDeviceKeys[] = {"PROT", "ADDR", "TYPE", "DESCR"};

std::string ReadValue(const char* file, const std::string& section, const char* key, unsigned size)
{
    std::vector<char> buf(size, '\0');
    GetPrivateProfileStringA(section.c_str(), key, "", buf.data(), size, file);
    return std::string(buf.data());
}

bool SectionHasEntries(const char* file, const std::string& section)
{
    char buf[4] = {};
    return GetPrivateProfileSectionA(section.c_str(), buf, sizeof buf, file) > 0;
}

} // namespace

void CUpgKx16files::CopyNetworkKeys(const char* adapterChip, const char* newFile)
{
    if (!adapterChip || !*adapterChip || !newFile || !*newFile) return;
    std::vector<ini::Entry> entries;
    for (const char* key : kNetworkKeys) {
        std::string value = ReadValue(adapterChip, "IP", key, kNetValueSize);
        if (!value.empty()) entries.push_back({key, std::move(value)});
    }
    if (!entries.empty()) ini::WriteMany(newFile, "IP", entries);
}

int CUpgKx16files::WriteDeviceDefaults(const char* defaultsIni, const char* file, const char* deviceName)
{
    const std::string device = deviceName ? deviceName : "";
    const std::string serialSection = device + "_SERIAL";
    if (!defaultsIni || !file || !SectionHasEntries(defaultsIni, serialSection)) return -1;

    std::vector<ini::Entry> serial;
    for (const char* key : kSerialKeys) {
        std::string value = ReadValue(defaultsIni, serialSection, key, kDefaultValueSize);
        if (!value.empty()) serial.push_back({key, std::move(value)});
    }
    if (!serial.empty()) ini::WriteMany(file, "SERIAL", serial);

    const std::string devSection = device + "_DEV";
    std::vector<ini::Entry> dev{{"ACTIVE", "1"}};
    for (const char* key : kDeviceKeys) {
        std::string value = ReadValue(defaultsIni, devSection, key, kDefaultValueSize);
        if (!value.empty()) dev.push_back({key, std::move(value)});
    }
    ini::WriteMany(file, "DEVICE01", dev);
    return 0;
}

int CUpgKx16files::PutChipIni(int label)
{
    SetTelnetTimeout(0);
    if (OpenFtp() != 0) return label;
    const int r = PutChipFile(kChipIniPath, CTmpFile::PathOf(m_nChipCopy));
    CloseFtp();
    return r;
}

int CUpgKx16files::ApplyDeviceDefaults(const char* file, const char* deviceName)
{
    CTmpFile defaults("df");
    if (!defaults.Valid() || !TPack_GetArchiveFile(defaults.Path(), "defaults.ini")) return -2;
    return WriteDeviceDefaults(defaults.Path(), file, deviceName);
}

int CUpgKx16files::UploadChipIni(const char* source, const char* deviceName, bool fromArchive)
{
    if (!source || !*source || !theTmpFiles) return fromArchive ? -2 : -1;
    CTmpFile fromArc;
    std::string newFile = source;
    if (fromArchive) {
        fromArc = CTmpFile("nc");
        if (!fromArc.Valid() || !TPack_GetArchiveFile(fromArc.Path(), source)) return -2;
        newFile = fromArc.Path();
    }

    // The adapter's own file is the source of its present network settings: without it the new
    // file would carry the template's address, and the adapter would leave its network.
    if (m_nChipCopy < 0) PrepareTelnet(-2, nullptr);
    if (!m_bChipFetched) {
        LogLine(kLogError, kChipNotRead);
        return -1;
    }
    CopyNetworkKeys(CTmpFile::PathOf(m_nChipCopy), newFile.c_str());

    if (fromArchive && ApplyDeviceDefaults(newFile.c_str(), deviceName) < 0)
        LogLine(kLogError, IDS_DEVICE_NOT_CHANGED);

    // Every INI write above replaced the file whole before it returned: nothing is left to flush.
    // A put that fails is a failed step, whatever the device defaults gave.
    return PutChipFile(kChipIniPath, newFile.c_str()) == 0 ? 0 : -1;
}
