// Command line of the simulated RV05 converters (kxsim --rv05 N and its options).
#pragma once

#include <cstdint>
#include <string>

namespace kxsim {

struct SRv05Options {
    int count = 0;                 // converters with the listed model codes
    bool unlisted = false;         // one more converter with the unlisted model code 0xC110
    bool havePassword = false;     // --rv05-password given: every converter has it
    std::string password;
    uint16_t port = 4810;
    int bootMs = 500;              // how long a restart keeps a converter silent
    uint32_t appVersion = 0x00020001; // application version word (2.01)
    bool silent = false;           // no answers at all
    bool loseRestart = false;      // the answer to save-and-restart is never sent
    bool refuseLogin = false;      // every login fails as with a wrong password
    int slowMs = 0;                // delay before every answer (also the adapters' --slow)
};

// The faults in force for one converter (command line, then <state>/faults.ini).
struct SRv05Faults {
    int lossPercent = 0;
    bool silent = false;
    bool loseRestart = false;
    bool ignoreRestart = false; // save-and-restart never arrives: no answer, no restart
    bool failProgram = false;   // a firmware's programming ends in state 3
    bool restartForgets = false; // save-and-restart comes back with the factory configuration block
    bool refuseLogin = false;
    int refuseSerialPort = 0;  // 1 or 2: writing that port's settings is refused (faults.ini only)
    int slowMs = 0;
    int unansweredOp = 0;  // requests of this opcode are taken but never answered (faults.ini only)
};

extern const char* kRv05Usage;

// An option of a value: 1 taken, 0 not an RV05 option, -1 bad value.
int ParseRv05Option(const std::string& name, const std::string& value, SRv05Options& o);
// An option without a value: true when taken.
bool ParseRv05Flag(const std::string& name, SRv05Options& o);

} // namespace kxsim
