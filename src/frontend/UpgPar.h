#pragma once
// One planned upgrade of one adapter, a row of the actions list: everything the interpreter needs
// for that adapter. A plain record copied by value; the fields in this order.
#include <cstdint>
#include <string>

struct tagUPGPAR
{
    char szArchive[256];  // the upgrade archive
    char szVersion[256];  // version text of the inner archive when the action was added
    char szAddress[20];   // dotted IPv4 address
    char szDevice[32];    // device name, or "ALL"
    char szModel[5];      // model code: one letter
    char szParams[256];   // upgrade parameter text ("BIOS"/"NOBIOS", "CONFIG:", "DISC:")
    char szBios[128];     // current system version as "CRTOS:..." (KX160 only)
    char szSerial[20];    // serial number text
    uint32_t nPort;       // UDP port of the adapter
    int32_t nType;        // adapter type of the archive
};

// Copies text into one of the record's fields: false (field emptied) when it does not fit, so that
// a value is never cut silently.
template <size_t N> bool SetUpgParField(char (&field)[N], const std::string& text)
{
    if (text.size() >= N || text.find('\0') != std::string::npos) {
        field[0] = '\0';
        return false;
    }
    text.copy(field, N - 1);
    field[text.size()] = '\0';
    return true;
}
