// The script's "upgrade bios": the image from the inner archive, personalised with the adapter's
// network settings when asked, loaded by the IPC@CHIP tool.
#include "upgrade/UpgKx16files.h"

#include "app/CtrlInfoLog.h"
#include "base/IniFile.h"
#include "base/TmpFile.h"
#include "base/TmpFileManager.h"
#include "archive/tpack/TPack.h"
#include "upgrade/UpgKx16bios.h"
#include "upgrade/UpgPlan.h"

#include <string>

namespace {

// Network texts are kept to 19 characters, the serial number to 27.
constexpr size_t kNetText = 19;
constexpr size_t kSerialText = 27;

std::string Cut(std::string s, size_t n)
{
    if (s.size() > n) s.resize(n);
    return s;
}

// The buffer is one longer than kNetText, so a longer value arrives cut to 19 characters plus its
// terminator. A missing key gives def.
std::string ChipValue(const char* chip, const char* key, const char* def)
{
    char buf[kNetText + 1] = {};
    GetPrivateProfileStringA("IP", key, def, buf, sizeof buf, chip);
    return buf;
}

// The serial-number request of the user interface; 1 when the network settings are known.
int Ask(int mode, const std::string& address, std::string& serial, std::string& netmask, std::string& gateway,
        int& dhcp)
{
    // With no user interface there is nobody to ask: the cleared serial and the 0 make the caller
    // stop with a reason instead of loading.
    if (!theInfoLog) {
        serial.clear();
        return 0;
    }
    int known = theInfoLog->AskSerialNumber(mode, address, serial, netmask, gateway, dhcp);
    serial = Cut(serial, kSerialText);
    netmask = Cut(netmask, kNetText);
    gateway = Cut(gateway, kNetText);
    return known;
}

// Why the BIOS was not loaded, before the result line.
void Why(const char* reason)
{
    LogTextF(kLogError, "BIOS not loaded: %s", reason);
}

} // namespace

int CUpgKx16files::UpgradeBios(const char* fileName, bool modified, const char* serialNumber)
{
    if (!theTmpFiles) return -2;
    CTmpFile image("h");
    if (!image.Valid() || !fileName || !TPack_GetArchiveFile(image.Path(), fileName)) {
        char err[50] = {};
        TPack_GetLastError(err, sizeof err);
        LogLine(kLogError, err);
        return -2;
    }
    if (theInfoLog) theInfoLog->SetStatusText(IDS_BIOS_UPGRADE_STATUS);

    std::string address, netmask, gateway, serial;
    int dhcp = 0, memory = 60;
    const std::string given = Cut(serialNumber ? serialNumber : "", kSerialText);
    const char* chip = m_nChipCopy >= 0 ? theTmpFiles->GetName(m_nChipCopy) : nullptr;
    const bool haveChip = m_nChipCopy >= 0;

    // Without the adapter's chip.ini the found list is the other source of its network settings.
    bool answered = true;
    if (!haveChip) {
        address = Cut(GetAddress(), kNetText);
        answered = theInfoLog && theInfoLog->GetFoundAdapterNet(given, netmask, gateway, dhcp) == 1;
        netmask = Cut(netmask, kNetText);
        gateway = Cut(gateway, kNetText);
    }
    const bool found = answered;

    int r = -3;
    int personalised = -1;
    do {
        if (modified) {
            if (given.empty() && m_szSerial[0] == '\0') {
                // Mode 1 asks only the serial; mode 3 the network settings as well.
                int known = Ask(found ? 1 : 3, address.empty() ? GetAddress() : address, serial, netmask,
                                gateway, dhcp);
                if (!found) answered = known == 1;
                if (serial.empty()) {
                    Why("no serial number of the adapter is known (none given, none read from its shell)");
                    break;
                }
            } else {
                serial = given.empty() ? Cut(m_szSerial, kSerialText) : given;
            }
        }
        if (haveChip) address = chip ? ChipValue(chip, "ADDRESS", "") : std::string();
        if (address.empty()) {
            Why(m_bChipFetched ? "the adapter's chip.ini names no address"
                               : "the adapter's address is not known: its chip.ini could not be read");
            break;
        }

        CUpgKx16bios bios;
        // The one place the flash is written: a dry run checks all before it and loads nothing.
        auto load = [&](int number, const char* withSerial) {
            if (!m_plan) return bios.LoadBios(number, withSerial, address.c_str());
            const std::string what = std::string("load the BIOS ") + fileName + (modified ? " personalised" : "") +
                                     " into the adapter at " + address;
            m_plan->Step(what);
            m_plan->Bios("would be loaded (" + std::string(fileName) + (modified ? ", personalised" : "") + ")");
            return 0;
        };
        if (!modified) {
            r = load(image.Number(), nullptr);
            break;
        }
        if (haveChip && chip) {
            netmask = ChipValue(chip, "NETMASK", "");
            gateway = ChipValue(chip, "GATEWAY", "0.0.0.0");
            dhcp = GetPrivateProfileIntA("IP", "DHCP", 0, chip);
            memory = GetPrivateProfileIntA("IP", "TCPIPMEM", 60, chip);
        }
        if (netmask.empty()) {
            std::string unused;   // mode 2 asks nothing of the serial
            answered = Ask(2, address, unused, netmask, gateway, dhcp) == 1;
        }
        if (!answered || serial.empty()) {
            Why("the adapter's network settings are not known");
            break;
        }

        if (bios.PrepareImage(image.Number(), personalised, address.c_str(), netmask.c_str(), gateway.c_str(), dhcp,
                              memory) == 1)
            r = load(personalised, serial.c_str());
        else
            Why("the image could not be personalised with the adapter's settings");
    } while (false);

    if (m_plan && r != 0) m_plan->Bios("the load would fail before it starts (the reason is logged above)");
    // A dry run's BIOS was not loaded: no "OK" may say it was.
    if (!(m_plan && r == 0))
        LogLineF(r == 0 ? kLogProgress : kLogError, IDS_UPGRADING_BIOS, GetAddress().c_str(),
                 r == 0 ? "OK" : "ERROR");
    theTmpFiles->Delete(personalised);
    return r;
}
