#pragma once
// The converter library: the dsc_* calls the RV05 operations use, over the program's own UDP
// protocol (docs/neci-protocol.md). This header is the whole surface; a library for real converters
// could take its place. Every call answers 1 for success or a negative code.
#include <cstdint>

enum : int {
    DSC_OK = 1,
    DSC_FAILED = -1,
    DSC_TIMEOUT = -2,
    DSC_CONNECT = -3,
    DSC_BREAK = -4,
    DSC_PARAM = -5,
    DSC_OPEN_FILE = -6,
    DSC_FORMAT = -9,
    DSC_TOO_MANY = -10,
    DSC_MEMORY = -11,
    DSC_NOT_LOGGED = -12,
    // Loads: what failed, beyond the converter's own status.
    DSC_PROGRAM_FAILED = -14,  // LOADSTATUS state 3: the converter could not program what it got
    DSC_BLOCK_ACK = -15,       // a block acknowledged with another block's index
    DSC_NOT_LOADED = -16,      // LOADSTATUS state 0 (or unknown) after LOADEND: nothing is being programmed
};

// Progress callback codes and phases.
constexpr uint32_t DSC_PROGRESS_SEND = 0x80000005;
constexpr uint32_t DSC_PROGRESS_PROGRAM = 0x80000008;
constexpr uint32_t DSC_PROGRESS_DONE = 0x8000000B;
constexpr int DSC_PHASE_CONFIG = 20;
constexpr int DSC_PHASE_FIRMWARE = 30;
constexpr int DSC_PHASE_PROGRAM = 40;

constexpr int DSC_ENTRY_SIZE = 26;
constexpr int DSC_IFTABLE_SIZE = 16;
constexpr int DSC_APINFO_SIZE = 56;
constexpr int DSC_NAME_SIZE = 40;
constexpr int DSC_CONFIG_SIZE = 7919;
constexpr int DSC_CONFIG_DATA_SIZE = 5309;
constexpr int DSC_MAX_DEVICES = 256;
// The interface identifiers GETNET and SETNET can carry (one byte; 0xFF means the first interface).
constexpr int DSC_FIRST_IFACE = 0xFF;
constexpr int DSC_MAX_IFACE = 0xFE;
// How long programming may take before a load gives up, and how often LOADSTATUS is asked.
constexpr int DSC_PROGRAM_LIMIT_MS = 120000;
constexpr int DSC_STATUS_POLL_MS = 20;

// Called once per converter found (entry) and at every tick (entry null); 0 stops the search.
using DscSearchProc = int (*)(const uint8_t* entry);
// Called during long writes with a code, a phase and a value; the answer is ignored.
using DscProgressProc = int (*)(uint32_t code, int phase, int value, void* user);

struct DscSerialIo
{
    uint32_t baudRate;
    uint8_t mode;
    uint8_t flow;
};

// The link options of this implementation: the converters' port, the wait for one answer and how
// many times a request is sent. Not part of the converters' interface.
void dsc_SetLinkOpt(int port, int answerTimeoutMs, int tries);
int dsc_GetPort();

int dsc_SetSearchOpt(int timeoutMs, int flags);
// address in network byte order (0xFFFFFFFF: the limited broadcast).
int dsc_EnumSearch(uint32_t address, DscSearchProc proc);
// One search request to each of count addresses (network byte order), at most perSecond a second;
// answers only from those addresses, until the search option's time after the last request.
int dsc_EnumSearchList(const uint32_t* addresses, int count, int perSecond, DscSearchProc proc);
int dsc_Attach(const uint8_t* entry, int* handle);
int dsc_Detach(int handle);
int dsc_Login(int handle, const char* password);
int dsc_Logout(int handle);
int dsc_GetKernelInfo(int handle, uint32_t words[3]);
int dsc_GetIfConfig(int handle, int maxCount, int* count, uint8_t* table);
int dsc_GetIP(int handle, int iface, uint32_t* value);
int dsc_GetNetmask(int handle, int iface, uint32_t* value);
int dsc_GetGateway(int handle, int iface, uint32_t* value);
int dsc_GetIPConfig(int handle, int iface, int* mode);
int dsc_GetName(int handle, char* name);  // DSC_NAME_SIZE bytes
int dsc_GetAPInfo(int handle, uint8_t* info);  // DSC_APINFO_SIZE bytes
int dsc_GetEnvironmentMode(int handle, int* mode);
int dsc_GetAPStatus(int handle, int* state);
int dsc_GetSerialIOCtl(int handle, int port, int reserved, DscSerialIo* io);
int dsc_SetIPConfig(int handle, int iface, int mode);
int dsc_SetIP(int handle, int iface, uint32_t value);
int dsc_SetNetmask(int handle, int iface, uint32_t value);
int dsc_SetGateway(int handle, int iface, uint32_t value);
int dsc_SetSerialIOCtl(int handle, int port, int baudIndex, uint8_t mode, uint8_t flow);
int dsc_RecvAPConfig(int handle, uint8_t* buffer, int length);
int dsc_UpgradeAPConfig(int handle, const uint8_t* buffer, int length);
int dsc_LibSetProc(int handle, DscProgressProc proc, void* user);
int dsc_UpgradeAPKernel(int handle, const char* path);
int dsc_SetPassword(int handle, const char* password);
int dsc_Locate(int handle, int on);
int dsc_SetName(int handle, const char* name);
int dsc_SetSDKDevFlag(int handle, int flag);
int dsc_SaveAndRestart(int handle);
// After a SAVERESTART whose answer was lost: asks on the old session until limitMs whether the
// converter restarted. 1 when it answers again without the session (it restarted), -1 when it still
// knows the session (it never restarted), -2 when it did not answer again in time.
int dsc_WaitRestart(int handle, int limitMs);
