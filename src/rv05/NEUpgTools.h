#pragma once
// The RV05 operations over the converter library: the search (a thread of its own with the
// library's callback), reading a converter into its record, login and logout, the network, serial
// and application configuration, the password, locate, save and restart, the system parameters and
// the firmware load. Each operation logs what it does and every library error in the program's
// words, so that callers only need the answer.
#include "discovery/Rv05FoundInfo.h"
#include "links/dThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The system-parameters request, as it travels in an action's 256-byte parameter text.
struct tagRV05SYSPARAMS
{
    uint8_t entry[CRv05FoundInfo::kDeviceEntrySize];
    char password[16];
    char name[214];
};
static_assert(sizeof(tagRV05SYSPARAMS) == 256, "the request fills the parameter text");

class CNEUpgTools
{
public:
    // The only model codes that are listed.
    static constexpr uint16_t kModels[] = {0xC119, 0xC129, 0xC109, 0xC118, 0xC128};
    static constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
    static constexpr int kPasswordMax = 15;
    static constexpr int kNameMax = 39;
    // Values of WriteNetworkConfig's array.
    enum { NetIpMode = 0, NetAddress = 1, NetNetmask = 2, NetGateway = 3, NetCount = 4 };
    static constexpr uint32_t kNotWritten = 0xFFFFFFFFu;
    // How long a converter may stay silent in its restart (after SAVERESTART or a firmware load)
    // before the program gives up on it.
    static constexpr int kBootLimitMs = 30000;
    // What SaveAndRestartChecked found out.
    enum RestartOutcome : int {
        RestartConfirmed,  // the converter answered SAVERESTART
        RestartSeenAgain,  // the answer was lost; the converter came back without the old session
        RestartRefused,    // the converter answered with an error: nothing saved
        RestartNotDone,    // the answer was lost and the converter still knows the session
        RestartNotSeen,    // the answer was lost and the converter did not answer again in time
        RestartNotLogged,  // no login to save with
    };

    CNEUpgTools();
    virtual ~CNEUpgTools();
    CNEUpgTools(const CNEUpgTools&) = delete;
    CNEUpgTools& operator=(const CNEUpgTools&) = delete;

    // address in network byte order (kBroadcast: the limited broadcast). 0 when the thread runs, -1.
    int StartSearch(uint32_t address, int seconds, int flags);
    // A search of listed addresses (network byte order) instead of one: a search request to each at
    // most perSecond a second, answers awaited tailSeconds after the last. 0 when the thread runs, -1.
    int StartListSearch(std::vector<uint32_t> addresses, int perSecond, int tailSeconds, int flags);
    void StopSearch();
    bool IsSearchFinished();
    bool IsSearching() const { return m_searching.load(); }
    // The last search's end: the number of converters read, or the library's error (DSC_TOO_MANY:
    // more answered than it lists; the first ones are listed all the same).
    int SearchResult() const { return m_result.load(); }

    // 0, -1, -11 (no record) or the library's attach error. handle < 0: attach and detach here.
    int ReadDeviceInfo(CRv05FoundInfo* record, const uint8_t* entry, int handle, bool partial);
    // 0 (also when already logged in), -1. No password: the host asks for one.
    int Login(CRv05FoundInfo* record, const char* password);
    void Logout(CRv05FoundInfo* record);
    // 1 when the converter confirmed, 0 otherwise.
    int SaveAndRestart(CRv05FoundInfo* record);
    // As SaveAndRestart, for a caller that reports the outcome: when the answer is lost, waits up to
    // bootLimitMs for the converter to show whether it restarted.
    RestartOutcome SaveAndRestartChecked(CRv05FoundInfo* record, int bootLimitMs = kBootLimitMs);
    // Attaches the record's converter, trying again while it is silent (in its restart) up to
    // limitMs: 0, or the library's error.
    int AttachWhenBack(CRv05FoundInfo* record, int limitMs = kBootLimitMs);
    // A password a converter can keep: at most kPasswordMax bytes (not characters).
    static bool PasswordFits(const char* password);
    // The interface identifier of the record's table, or -1 (with a line) when it does not fit.
    static int InterfaceOf(const CRv05FoundInfo& record);
    // values: IP mode (written when >= 0), address, netmask, gateway (written when not kNotWritten);
    // a value whose write failed becomes kNotWritten. 0 when all writes succeeded, -1.
    int WriteNetworkConfig(CRv05FoundInfo* record, uint32_t values[NetCount], bool waitNote, bool restart);
    int WriteSerialConfig(CRv05FoundInfo* record, int port, tagRVPORTSETTINGS* settings, bool waitNote);
    int ReadUserConfig(CRv05FoundInfo* record);
    int WriteUserConfig(CRv05FoundInfo* record, const uint8_t* block, bool waitNote);
    // 0, -1 when not logged in or no password, or the library's error code.
    int SetPassword(CRv05FoundInfo* record, const char* password);
    void StartLocate(CRv05FoundInfo* record);
    void StopLocate(CRv05FoundInfo* record);
    // 1 when restarted, 0 when the restart was not confirmed, -1.
    int SetSystemParameters(const tagRV05SYSPARAMS& request);
    // Loads the named file of the open inner archive: 0, -1, or the library's error code.
    int UpgradeFirmware(const char* fileName, const tagRV05SYSPARAMS& request);
    // A dry run's look at what those two would change: attaches and logs in as they do, reads the
    // converter's name and firmware version, logs out. 0, or -1 (logged) when it cannot be reached.
    int ReadForPlan(const tagRV05SYSPARAMS& request, std::string& name, std::string& firmware);

    // The error table: a log line and the status text.
    static void ReportError(int code, bool ignored = false);
    static int BaudIndex(uint32_t baudRate);
    static uint8_t ModeByte(const tagRVPORTSETTINGS& settings);
    static bool IsListedModel(uint16_t code);
    // The library's callbacks.
    static int SearchCallback(const uint8_t* entry);
    static int ProgressCallback(uint32_t code, int phase, int value, void* user);
    // Waits ms while the caller's event loop goes on.
    static void PumpWait(int ms);

protected:
    // The search thread's work: answers the number of entries read, or the failure.
    int RunSearch();

private:
    static unsigned SearchThread(void* self);
    int BeginSearch(uint32_t address, std::vector<uint32_t> list, int perSecond, int seconds, int flags);
    void MakeTemporaryRecord(CRv05FoundInfo& record, const tagRV05SYSPARAMS& request);
    // Login with the request's password; the copy made for it is wiped afterwards.
    int LoginWithRequestPassword(CRv05FoundInfo& record, const tagRV05SYSPARAMS& request);

    std::unique_ptr<CdThread> m_thread;
    uint32_t m_address = kBroadcast;
    std::vector<uint32_t> m_list;  // a list search's addresses; empty for a search of m_address
    int m_perSecond = 0;
    int m_timeoutMs = 4000;
    int m_flags = 0;
    std::atomic<bool> m_searching{false};
    std::atomic<int> m_result{0};
};
