#pragma once
// The upgrade script interpreter: upgrades one adapter at a time from an upgrade archive on a worker
// thread of its own. The caller sets the adapter and the archive while the done event is set, sets
// the start event, waits for the done event and reads the result (0 success).
#include "links/ConnTimeoutsStore.h"
#include "links/dEvent.h"
#include "links/dThread.h"

#include <memory>
#include <string>

class CUpgFiles;
class CUpgKx12files;
class CUpgKx16files;
class CUpgPlan;
struct tagRV05SYSPARAMS;

class CProcessUpg
{
public:
    // Adapter kinds chosen by the script's `adapter` line.
    enum Kind { KindNone = 0, KindKx12 = 1, KindKx16 = 2, KindRv05 = 3 };
    // The script's error codes; ReportError tells the user each one's text (any other code: "Bad INI
    // file: "). -2 to -6 are faults of the script itself.
    enum EScriptError : int {
        kErrFailed = -1,
        kErrAdapterType = -2,
        kErrParameter = -3,
        kErrCommand = -4,
        kErrTelnetOrder = -5,
        kErrFormat = -6,
        kErrExtract = -7,
        kErrChipIniFetch = -8,
        kErrChipIniMissing = -9,
        kErrChipTool = -10,
        kErrConfig = -11,
        kErrNotNamed = -12,  // made by no step; told as any unknown code is: "Bad INI file: " alone
        kErrBiosAborted = -13,
    };
    // Command results above the labels.
    static constexpr int kMarkChipIni = 1000;
    static constexpr int kMarkCrc = 2000;

    CProcessUpg();
    virtual ~CProcessUpg();
    CProcessUpg(const CProcessUpg&) = delete;
    CProcessUpg& operator=(const CProcessUpg&) = delete;

    void SetAdapter(const char* paramText, const char* systemVersion, const char* address, const char* serial,
                    int udpPort);
    void SetArchive(const char* archivePath, const char* deviceName, const char* modelCode);
    // The link time-outs of the action: the copy its run took when it started (the worker never
    // reads the store). Handed over with the adapter, while the done event is set.
    void SetTimeouts(const tagCONNTIMEOUTS& values) { m_timeouts = values; }
    const tagCONNTIMEOUTS& Timeouts() const { return m_timeouts; }
    // RV05: the 256-byte system-parameters request (binary) in place of the parameter text.
    void SetAdapterRequest(const void* request, size_t size);
    // Makes the unpack folder and starts the worker: 0, or -1.
    int Start();
    // Ends the worker, then removes the file-upgrade objects and the unpack folder. A worker still
    // busy after 2000 ms is waited for (with a log line saying so), never let go.
    void Stop();
    static constexpr uint32_t kStopWaitMs = 2000;

    CdEvent& StartEvent() { return m_evStart; }
    CdEvent& DoneEvent() { return m_evDone; }
    int GetResult() const { return m_nResult; }
    // Hands one run over: clears the done event first, so that a caller that waits next never sees
    // the previous run's done state. False while a run is in progress.
    bool Run();

    // One run on the caller's thread, as the worker does it (the CLI and the tests use it).
    int RunOnce();
    // The script on its own, from the loaded inner archive.
    int RunScript();
    // The language over a script text (RunScript's loop, without the archive).
    int RunScriptText(const std::string& script);

    // A dry run: each run connects and reads as a real one, holds back every step that would
    // change the adapter and logs the plan at its end. Set while the done event is set.
    void SetDryRun(bool on) { m_bDryRun = on; }
    bool IsDryRun() const { return m_bDryRun; }
    // The plan of the last dry run (nullptr before one).
    const CUpgPlan* Plan() const { return m_plan.get(); }

    const std::string& GetPendingTelnetCommand() const { return m_strPendingCommand; }
    const char* GetParamText() const { return m_szParamText; }
    const std::string& GetInnerArchivePath() const { return m_strInnerArchive; }

protected:
    // The code's text to the event log and a message box (any unknown code: "Bad INI file: ").
    void ReportError(int code);
    // The steps that reach the adapter or the clock; tests replace them with scripted answers.
    virtual int Unpack();
    // Reads upgrade.ini of the inner archive (left open for the run): 0, -7 not opened or not read
    // (the reason logged), -1 no memory.
    virtual int LoadScript(std::string& script);
    void LogScriptFailure(const char* what);
    virtual void UnloadScript();
    virtual int Prepare(const std::string& value, int kind);
    virtual int UpgradeBios(const std::string& fileName, bool modified);
    // RV05 (ProcessUpgRv05.cpp): the prepare line's new name and the firmware load.
    virtual int PrepareRv05(const std::string& args);
    virtual int UpgradeFirmwareRv05(const std::string& fileName);
    // A dry run's firmware step: the file checked and the converter read, nothing loaded.
    int PlanFirmwareRv05(const std::string& fileName, const tagRV05SYSPARAMS& request);
    // 1 a reply, 0 a time-out, -1 an error.
    virtual int PingAdapter(int timeoutMs);
    virtual void SleepMs(int ms);
    // Shows a report box and waits for it (through the host).
    virtual void ShowReport(const std::string& text);

    int Command(const std::string& value, int kind);
    int TelnetExchange(const std::string& value, int kind);
    int Wait(const std::string& value);
    int WaitSeconds(int seconds, bool ping);
    int UpgradeCmd(const std::string& value, int kind);
    int BiosCommand(const std::string& value, int kind);
    virtual int DirContents(const std::string& value, int kind, bool withChipIni, bool crcControlled);
    int SelectAdapter(const std::string& value, int& kind);
    // 0 no configuration, 1 deciphered into path, -1 failed.
    int DecryptConfig(std::string& path);
    void CloseLinks(int kind);
    void FinishKind(int kind);
    void NobiosToBios();
    // A prepare step could not reach the adapter and jumps past what needed it (the script's forced
    // BIOS path): a part the jump skips makes the run fail with this reason, after the rest of the
    // script (the BIOS load among it) has run.
    void NoteForcedJump(const char* reason) { m_strJumpReason = reason ? reason : ""; }
    // The reason of a forced jump by the KX16 prepare step "1", "2" or "3".
    const char* ForcedJumpReason(char prepareStep);

    CUpgKx16files* Kx16() { return m_kx16.get(); }
    // The file-upgrade object of an adapter kind; nullptr for a kind without one (or none yet).
    CUpgFiles* Files(int kind) const;

private:
    static unsigned WorkerMain(void* self);
    void WorkerLoop();

    int m_nUnpackFolder = -1;
    std::string m_strAddress;
    std::string m_strArchivePath;
    std::string m_strDeviceName;
    std::string m_strInnerArchive;
    std::string m_strModelCode;
    std::string m_strSerial;
    char m_szParamText[256] = {};
    char m_szSystemVersion[128] = {};
    int m_nUdpPort = 0;
    tagCONNTIMEOUTS m_timeouts;
    CdEvent m_evStart{false, false};
    CdEvent m_evStop{false, false};
    CdEvent m_evDone{true, true};
    int m_nResult = 0;
    std::unique_ptr<CdThread> m_worker;
    std::unique_ptr<CUpgKx12files> m_kx12;
    std::unique_ptr<CUpgKx16files> m_kx16;
    // The kind the script's `adapter` line chose (for the steps that are not given it).
    int m_nKind = KindNone;
    std::string m_strPendingCommand;
    int m_nDecrypted = -1;
    // Why the jump being taken was forced ("" for a jump the script chose, such as a part in date),
    // and the first such reason whose jump skipped a part of this run.
    std::string m_strJumpReason;
    std::string m_strPartsSkipped;
    bool m_bDryRun = false;
    std::unique_ptr<CUpgPlan> m_plan;
};
