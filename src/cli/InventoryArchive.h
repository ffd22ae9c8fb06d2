#pragma once
// What an upgrade archive brings, as `dravist-cli inventory` holds the adapters against it: the
// adapter type of its manifest and, for the inner archive an adapter would be upgraded with (model
// code and device, as an upgrade chooses it), the version the adapter itself reports on a search.
// A KX16-family adapter reports its @CHIP-RTOS version; the archive's counterpart is the version its
// script loads the BIOS to ("check_bios_to:", which an upgrade compares the adapter with too). An
// RV05 converter reports its firmware version; an RV05 archive's version in the manifest is that
// of the firmware it loads.
#include "archive/VersionIni.h"
#include "base/TmpFile.h"
#include "upgrade/UpgradeArchive.h"

#include <map>
#include <string>

class CInventoryArchive
{
public:
    // Opens the archive (every member checked) and reads its manifest. False with why.
    bool Open(const std::string& path, std::string& why);
    const CVersionIni& Manifest() const { return m_manifest; }
    int Type() const { return m_type; }
    bool IsKx16Family() const;
    // Whether an adapter of that chip (the locator's target, "SC12-IPC") is one the archive is for.
    bool FitsChip(const std::string& target) const;

    struct tagInner
    {
        std::string name;     // the inner archive's member name
        std::string version;  // the version an adapter is held against; empty when the archive names none
    };
    // The inner archive for model code and device (empty ones take the manifest's defaults, which
    // are filled in). False with why when the manifest has none for them.
    bool InnerFor(std::string& model, std::string& device, tagInner& inner, std::string& why);

private:
    // The BIOS version the script of the inner archive name loads; "" when it names none.
    std::string BiosVersionOf(const std::string& name, std::string& why);

    CUpgradeArchive m_outer;
    CTmpFile m_file;
    CVersionIni m_manifest;
    int m_type = 0;
    std::map<std::string, std::string> m_bios;  // inner archive -> its script's BIOS version
};
