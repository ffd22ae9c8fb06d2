#pragma once
// What every file-upgrade object shares: the telnet and UDP links to one adapter, the counters of
// the part being copied and the count report. The subclasses add the file transport.
#include "links/ConnTimeoutsStore.h"

#include <memory>
#include <string>

class CGenConnection;
class CTelConnection;
class CUpgPlan;
class CUdpConnection;

class CUpgFiles
{
public:
    // Initial link settings (the time-outs given by SetTimeouts override them).
    static constexpr int kTelnetTimeout = 6, kTelnetRetries = 1;
    static constexpr int kUdpTimeout = 4, kUdpRetries = 1;
    // After this long a wait shows "... Waiting" once.
    static constexpr int kWaitNoteMs = 2500;
    // A step this kind of adapter does not have, and a prepare line it cannot read: the script's
    // bad parameter.
    static constexpr int kNotForAdapter = -3;
    // Longest command text of a prepare line.
    static constexpr size_t kPrepareTextMax = 49;

    CUpgFiles();
    virtual ~CUpgFiles();
    CUpgFiles(const CUpgFiles&) = delete;
    CUpgFiles& operator=(const CUpgFiles&) = delete;

    // Address of the telnet and UDP links; their time-outs and retries as given by SetTimeouts.
    virtual void SetAddress(const char* address);
    // The link time-outs this object works with (the defaults until given): the copy its run took
    // when it started, never the store itself. Applied to the links at once.
    void SetTimeouts(const tagCONNTIMEOUTS& values);
    const tagCONNTIMEOUTS& Timeouts() const { return m_timeouts; }
    // Disconnects every link of the object.
    virtual void CloseAll();
    // One file of the part: 0 or -1.
    virtual int PutFile(const char* localPath, const char* remoteName, int size) = 0;
    // Copies the part (selected by CountPart) of the loaded inner archive into the remote folder.
    virtual int UploadPart(const char* part, const char* remoteFolder) = 0;
    // Clears the state of one run.
    virtual int Finish() = 0;

    // The script's prepare line: its words after "prepare" (one blank appended). Here the KX16
    // family's: a step number 1 to 4 and its words, each step one of the virtuals below. Answers
    // the label, 0 or a negative code; biosForced when the step found that the adapter's BIOS must
    // be loaded whatever its options say (the script's NOBIOS then reads BIOS).
    virtual int Prepare(std::string args, bool& biosForced);
    // The remote folder of a dir_contens line as the adapter's options make it.
    virtual std::string RemoteFolder(const std::string& folder, const char* paramText) const { return folder; }
    // Whether the part's upload takes chip.ini (the mark of an "upgrade files chip.ini" before it).
    virtual bool TakesChipIni() const { return true; }

    // Steps that not every kind has; the defaults answer what the script gets where a kind lacks
    // the step (the interpreter calls them on whichever object the script's adapter chose).
    // An FTP link: 0 or -1.
    virtual int OpenFtp() { return -1; }
    virtual int CloseFtp() { return -1; }
    // A remote folder: 0 or -1.
    virtual int MakeDir(const char* folder) { return -1; }
    // Telnet time-out of the exchanges; seconds below 1: the store's.
    virtual void SetTelnetTimeout(int seconds) {}
    // The prepare steps 1 to 4: -3 is "not for this adapter".
    virtual int PrepareTelnet(int label, const char* crcFolder) { return kNotForAdapter; }
    virtual int PrepareShell(int count, int label, const char* text, const char* answer) { return kNotForAdapter; }
    virtual int PutChipIni(int label) { return kNotForAdapter; }
    // -2 installed, -1 not decided, else the number of the new checksum file.
    virtual int CheckCrc(const char* part) { return -1; }
    // A new chip.ini: 0, -1 failed, -2 not in the archive.
    virtual int UploadChipIni(const char* source, const char* deviceName, bool fromArchive) { return -1; }
    // The next part is checksum-controlled.
    virtual void SetCrcControlled(bool on) {}
    // 0, -1 tool missing, 1 transfer failed, -2 file not in archive, -3 no BIOS for this adapter.
    virtual int UpgradeBios(const char* fileName, bool modified, const char* serialNumber) { return -3; }

    // Open or close a link and wait for it: 0 or -1.
    int OpenTelnet();
    int CloseTelnet();
    int OpenUdp();
    int CloseUdp();

    // Sends the command and waits for one of the expected answers ("a|b|..."): 0 when one arrived.
    // With a buffer, up to *length bytes of what arrived are copied in and *length becomes the count.
    int TelnetCommand(const char* command, const char* expected, char* buffer = nullptr, int* length = nullptr);

    // Part size and file count of the part; also selects it for the part's entry walk.
    void CountPart(const char* part);
    // "%d from %d files upgraded" with the files sent, the files the adapter kept when it kept any,
    // and the verdict (every file sent or kept); resets the data and file progress.
    void ReportCount();
    void ClearCounters();

    const std::string& GetAddress() const { return m_strAddress; }
    void SetUdpPort(int port);
    // A dry run: each step that would change the adapter goes to the plan instead (nullptr: a
    // real run). The plan is the caller's and outlives the run.
    void SetPlan(CUpgPlan* plan) { m_plan = plan; }
    CUpgPlan* Plan() const { return m_plan; }

    CTelConnection& Telnet() { return *m_telnet; }
    CUdpConnection& Udp() { return *m_udp; }

    int GetBytesDone() const { return m_nBytesDone; }
    int GetPartSize() const { return m_nPartSize; }
    int GetFileCount() const { return m_nFileCount; }
    int GetFilesDone() const { return m_nFilesDone; }
    int GetFilesKept() const { return m_nFilesKept; }

protected:
    // Waits for the link's request to end, woken by its completion; pollMs is the longest single wait.
    // Shows "... Waiting" once after kWaitNoteMs; a result -1 shows "Error !", -2 "Timeout !".
    // Answers the request's result. onTick (when given) is called after each wake-up with the
    // milliseconds elapsed.
    int WaitLink(CGenConnection& link, int pollMs, void (*onTick)(void* ctx, long elapsedMs) = nullptr,
                 void* ctx = nullptr);
    // Counts a file as sent and updates the file progress.
    void CountFileDone(int size);
    // Counts a file the adapter chose to keep (it was not sent) and updates the file progress.
    void CountFileKept(int size);
    void CountBytesDone(int size);
    // Puts m_timeouts into the links.
    virtual void ApplyTimeouts();

    std::unique_ptr<CTelConnection> m_telnet;
    std::unique_ptr<CUdpConnection> m_udp;
    tagCONNTIMEOUTS m_timeouts;
    int m_nBytesDone = 0;
    int m_nPartSize = 0;
    int m_nFileCount = 0;
    int m_nFilesDone = 0;
    int m_nFilesKept = 0;
    std::string m_strAddress;
    CUpgPlan* m_plan = nullptr;
};
