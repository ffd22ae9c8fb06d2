#pragma once
// File upgrade of the KX16 family (KX16, KX160, KX160 serving KX16): telnet for the shell, FTP for
// the files, UDP beside them. Holds the state of one script run: the adapter's fetched chip.ini and
// checksum file, the checksum decision, the serial read from "ver".
#include "upgrade/UpgFiles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFtpConnection;

class CUpgKx16files : public CUpgFiles
{
public:
    // Initial FTP settings; OpenFtp raises them for its own connect.
    static constexpr int kFtpTimeout = 3, kFtpRetries = 2;
    static constexpr int kFtpOpenTimeout = 10, kFtpOpenRetries = 3;
    // Pause before the FTP link is opened again after a failure.
    static constexpr int kReconnectPauseMs = 2000;
    // Telnet time-out while "ver" is read.
    static constexpr int kSerialTimeout = 20;

    static constexpr const char* kChipIniPath = "a:\\chip.ini";
    static constexpr const char* kDefaultCrcFolder = "b:\\";

    CUpgKx16files();
    ~CUpgKx16files() override;

    // FTP address, FTP time-out, retries and passive mode from the store; then the base operation.
    void SetAddress(const char* address) override;
    // Telnet and UDP, then FTP.
    void CloseAll() override;
    // PutFile's answer when the archive member it sent could not be read again during the put: the
    // transfer was broken off, the adapter's file may be cut.
    static constexpr int kEntryCut = -2;
    int PutFile(const char* localPath, const char* remoteName, int size) override;
    int UploadPart(const char* part, const char* remoteFolder) override;
    // Deletes the fetched copies and clears the run's state; 0.
    int Finish() override;

    int OpenFtp() override;
    int CloseFtp() override;
    // Seconds below 1: the store's telnet time-out.
    void SetTelnetTimeout(int seconds) override;

    // Fetches a remote file ("b:" names change the remote directory to "b:" first): 0 or -1.
    int GetFile(const char* remoteName, const char* localPath);
    // Puts one file outside a part (chip.ini, the checksum file): 0 or -1.
    int PutChipFile(const char* remoteName, const char* localPath);
    // Makes a remote folder, reconnecting FTP between attempts: 0 or -1.
    int MakeDir(const char* folder) override;

    // prepare 1: fetches chip.ini and the checksum file, takes the telnet login, checks the shell.
    // crcFolder nullptr or "" means "b:\". Label <= 0 never touches telnet.
    // 0, the fetch result, or the label when telnet is disabled or does not answer.
    int PrepareTelnet(int label, const char* crcFolder) override;
    // After PrepareTelnet gave its label: true when the adapter's chip.ini has telnet switched off,
    // false when its telnet did not answer.
    bool TelnetSwitchedOff() const { return m_bTelnetOff; }
    // prepare 2: gets the adapter's console to its shell and reads the serial. 0, the label, or -1.
    int PrepareShell(int count, int label, const char* text, const char* answer) override;
    // prepare 4: -2 when the part is already installed, -1 not decided, else the number of the new
    // actual checksum file (kept as the crc check). A part without a checksum (0) is never installed.
    int CheckCrc(const char* part) override;

    // prepare 3: puts the fetched, edited chip.ini back. 0, -1, or the label when FTP cannot be opened.
    int PutChipIni(int label) override;
    // Composes and puts a new chip.ini: 0; -1 the adapter's chip.ini could not be fetched in this run
    // (nothing is put then) or the put failed; -2 the archive holds no such member.
    int UploadChipIni(const char* source, const char* deviceName, bool fromArchive) override;
    // Writes the device's defaults from the archive's defaults.ini into file: 0; -1 no such device;
    // -2 no defaults.ini.
    int ApplyDeviceDefaults(const char* file, const char* deviceName);

    // The composition steps on plain files (no links, no archive):
    // copies the non-empty IP keys DHCP, ADDRESS, NETMASK, GATEWAY, DNSIP of adapterChip into newFile;
    static void CopyNetworkKeys(const char* adapterChip, const char* newFile);
    // writes "<device>_SERIAL" and "<device>_DEV" of defaultsIni into SERIAL and DEVICE01 of file:
    // 0, or -1 when defaultsIni has no entries for the device.
    static int WriteDeviceDefaults(const char* defaultsIni, const char* file, const char* deviceName);

    // BIOS upgrade (defined with the BIOS code): 0, -1 tool missing, 1 transfer failed,
    // -2 file not in archive, -3 no usable settings.
    int UpgradeBios(const char* fileName, bool modified, const char* serialNumber) override;

    // The interpreter marks the next part checksum-controlled.
    void SetCrcControlled(bool on) override { m_bCrcControlled = on ? 1 : 0; }
    bool IsCrcControlled() const { return m_bCrcControlled != 0; }

    CFtpConnection& Ftp() { return *m_ftp; }

    // -1 when no chip copy number was taken in this run (a number may exist without a file).
    int GetChipCopy() const { return m_nChipCopy; }
    // The chip copy holds what the adapter sent.
    bool HasChipCopy() const { return m_bChipFetched; }
    int GetCrcCopy() const { return m_nCrcCopy; }
    int GetCrcCheck() const { return m_nCrcCheck; }
    // Hexadecimal serial read from "ver" (empty when none).
    const char* GetSerial() const { return m_szSerial; }
    const std::string& GetRemoteCrcPath() const { return m_strRemoteCrcPath; }
    int GetThroughput() const { return m_nThroughput; }

protected:
    void ApplyTimeouts() override;

private:
    // Makes the remote folder of a part and each of its missing parents: 0 or -1.
    int MakeRemoteFolder(const char* remoteFolder);
    // CloseFtp, "Error !", pause, OpenFtp.
    int ReconnectFtp();
    // "ver" and its serial= field.
    void ReadSerial();
    int TelnetCommandPair(const char* first, const char* second, const char* answer);
    // One entry of a part's walk, already checked: a folder made, a file put from held (its bytes,
    // when kept) or from the archive as it is deciphered. 0 or -1 (logged).
    int SendEntry(const char* name, uint64_t size, bool isFolder, const std::string* held, const char* remoteFolder);
    // The archive's failure text and "upgrade failed" for the part.
    void LogUnreadableEntry(const char* part, const std::string& why);
    // The size check of the files the part put: one listing per folder, after the part's puts,
    // each file's size in it compared with what was sent. 0, or -1 with a line per file that is
    // missing or has another size (and per folder that could not be listed).
    int VerifySizes();
    // The full check of one file just put: read back and compared with the member by size and
    // CRC-32. 0, or -1 with a line saying how it differs.
    int VerifyReadBack(const std::string& remote, const char* member, uint64_t size, const std::string* held);
    // The check of chip.ini just put from localPath, by size or read back as the mode says: 0, or
    // -1 with a line.
    int VerifyChipFile(const char* remoteName, const char* localPath);

    std::unique_ptr<CFtpConnection> m_ftp;
    int m_nChipCopy = -1;
    bool m_bChipFetched = false;  // the chip copy holds the adapter's file
    bool m_bTelnetOff = false;    // the last PrepareTelnet found ENABLE=0
    int m_nCrcCopy = -1;
    int m_nCrcCheck = -1;
    int m_nThroughput = 1;     // bytes per ms
    int m_nTransferTime = 1;   // ms
    int m_bCrcControlled = 0;
    char m_szSerial[25] = {};
    std::string m_strRemoteCrcPath;
    // While set, PutFile sends this archive member (from m_sendHeld when not null) instead of a file.
    std::string m_sendMember;
    const std::string* m_sendHeld = nullptr;
    std::string m_sendError;  // why the member could not be read again
    // The files the part being copied has put, for the size check after its puts.
    struct tagPutFile
    {
        std::string remote;
        uint64_t size = 0;
    };
    std::vector<tagPutFile> m_putFiles;
    // The size check of the files given (m_putFiles for a part).
    int VerifySizes(const std::vector<tagPutFile>& files);
    int m_nVerified = 0;  // files of the part confirmed on the adapter
};
