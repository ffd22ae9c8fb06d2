#pragma once
// The BIOS load of a KX16-family adapter: personalising the image's start-up template with the
// adapter's network settings, and running the IPC@CHIP tool on it.
#include "upgrade/BiosData.h"

#include <string>

class CUpgKx16bios
{
public:
    static constexpr const char* kToolName = "chtl.dl_";

    CUpgKx16bios();
    virtual ~CUpgKx16bios();
    CUpgKx16bios(const CUpgKx16bios&) = delete;
    CUpgKx16bios& operator=(const CUpgKx16bios&) = delete;

    // Writes address, netmask, gateway, DHCP and TCP/IP memory into the template fields of the image
    // (a temporary-file number) and saves the result as a new temporary file "mh" (outNumber).
    // 1 when done; 0 when the image cannot be read, has no complete template, or a value does not
    // fit its field (an address of more than 15 characters, a memory value outside 0 to 999).
    int PrepareImage(int image, int& outNumber, const char* address, const char* netmask,
                     const char* gateway, int dhcp, int memory);

    // Runs the tool on the image (a temporary-file number) for the adapter at address, with the
    // chip's serial number when one is given, then copies the tool's log into the event log.
    // 0 done; 1 the transfer failed or was aborted; -1 the tool is missing or could not start.
    int LoadBios(int image, const char* serial, const char* address);

    // Where the tool is looked for; the program's own folder unless set.
    void SetToolFolder(const std::string& folder) { m_toolFolder = folder; }
    std::string GetToolPath() const;

private:
    CBiosData m_bios;
    std::string m_toolFolder;
};
