// Command line of kxsim.
#pragma once

#include "BootLoader.h"
#include "ChipReceiver.h"
#include "Rv05Options.h"

#include <cstdint>
#include <string>

namespace kxsim {

// Faults that a device shows on demand (command line for all devices, control file per device).
struct SFaults {
    int lossPercent = 0;       // share of datagrams the adapter does not hear
    int slowMs = 0;            // delay before every answer
    bool silentUdp = false;    // no locator answers
    bool silentTelnet = false; // telnet accepts and never answers
    bool silentFtp = false;    // FTP accepts and never answers
    bool refuseTelnet = false; // every telnet login fails
    bool refuseFtp = false;    // every FTP login fails
    int64_t ftpCutBytes = -1;  // data connection closed after this many bytes (-1: never)
    bool extended = true;      // locator replies carry part B
    int kx12Error = -1;        // KX12: every data block answered with status 250 and this code (-1: never)
    bool ftpRename = true;     // FTP knows RNFR/RNTO (false: answered as unknown commands)
    std::string rtos;          // the RTOS version the locator reports (empty: the adapter's own)
};

struct SOptions {
    int kx16 = 0;
    int kx160 = 0;
    int kx12 = 0;
    uint32_t firstIp = 0x7F00000A; // 127.0.0.10
    std::string stateDir;          // empty: a temporary folder removed at exit
    bool haveSeed = false;
    uint64_t seed = 0;
    uint16_t telnetPort = 23;
    uint16_t ftpPort = 21;
    uint16_t locatorPort = 8001;
    uint16_t kx12Port = 30000;     // the KX12 file protocol (UDP)
    std::string ftpUser = "ftp";
    std::string ftpPassword = "wvk";
    std::string defaultLogin = "qxj"; // telnet user name and password when chip.ini names none
    std::string chipIniTemplate;      // file whose text starts every adapter's chip.ini
    int bootMs = 300;                 // how long a reboot keeps the adapter away
    bool watchStdin = false;          // end when standard input closes (the starter is gone)
    std::string journal;              // file of one line per command an adapter receives; empty: none
    SFaults faults;
    SChipOptions chip;                // the flash loader of the BIOS upgrade
    SRv05Options rv05;                // the simulated RV05 converters
    SBootOptions boot;                // the RV05 boot loader on a pseudo-terminal
};

// Answers 0 and fills options; prints the reason to stderr and answers 2 on a bad command line,
// 1 after printing the usage for --help.
int ParseOptions(int argc, char** argv, SOptions& options);

// Parses a fault key of the control file or the command line ("loss", "slow", "silent",
// "refuse-login", "ftp-cut", "ftp-rename", "extended", "kx12-error"); false for an unknown key or a bad value.
bool ApplyFaultKey(SFaults& faults, const std::string& key, const std::string& value);

} // namespace kxsim
