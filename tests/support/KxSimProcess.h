#pragma once
// Runs kxsim for a test: starts it with an argument vector, waits for "kxsim ready" on its
// output, knows every simulated device (kind, address, serial, folder of its drives) and stops it
// with SIGTERM. Each fixture takes an address block of its own (127.<64+n>.0.10 upward, kept by a
// lock file), so parallel tests never share an adapter address. Its scratch folder goes with it,
// or, when the test process was killed, with the next fixture made on this machine.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testenv {

struct SimDevice
{
    std::string kind;    // "kx16", "kx160"
    std::string address; // where its servers listen
    std::string serial;  // as the device line shows it (the locator sends it with a leading "0")
    std::string folder;  // <state>/<serial>; drive a: is folder + "/a"
    std::string Drive(char letter) const { return folder + "/" + letter; }
};

// One line of kxsim's journal: a command an adapter received.
struct JournalEntry
{
    std::string address;  // where the adapter listens
    std::string protocol; // "FTP", "TEL", "UDP", "CHIP", ...
    std::string command;  // "STOR a:/web/index.htm"
};

// The files a run of FTP commands (a journal's, in order) put, in the order of their STORs and under
// the names they ended with: a STOR whose file was then renamed (RNFR of its name, then RNTO) counts
// under the new name. Names as the client sent them.
std::vector<std::string> StoredFiles(const std::vector<std::string>& ftpCommands);

class KxSimProcess
{
public:
    KxSimProcess();
    ~KxSimProcess();
    KxSimProcess(const KxSimProcess&) = delete;
    KxSimProcess& operator=(const KxSimProcess&) = delete;

    static std::string Binary(); // DRAVIST_BIN_DIR "/kxsim"
    // Removes the scratch folders under parent that fixtures of killed test processes left
    // (their owner mark is locked by no one); every new fixture does this first.
    static void SweepDeadScratchDirs(const std::string& parent);

    // Starts kxsim with args. Added unless args hold them: --state (a scratch folder of this
    // fixture), --first-ip (this fixture's block), --telnet-port 2323, --ftp-port 2121;
    // always --watch-stdin, so kxsim ends with the test process. When an address of the block is
    // in use by a simulator that is no fixture's, the next free block is taken (never with
    // --first-ip given). False with Error() on failure.
    bool Start(const std::vector<std::string>& args, int timeoutMs = 30000);
    // SIGTERM and wait; answers the exit status (-1 when it had to be killed or was not running).
    int Stop(int timeoutMs = 10000);
    // SIGHUP: every adapter restarts and reads its chip.ini again; waits for the next "kxsim ready".
    bool Reboot(int timeoutMs = 30000);
    // Waits for an output line that begins with prefix ("kxsim rebooted <serial>" after an
    // adapter restarted, "kxsim changed <serial> <address> <listening address>" after an address
    // change) and answers it; lines before it are passed over. Empty on time-out.
    std::string WaitLine(const std::string& prefix, int timeoutMs = 30000);
    // Writes <state>/faults.ini at once (atomically); kxsim reads it at its next use.
    bool SetFaults(const std::string& iniText);

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    const std::string& Error() const { return m_error; }
    const std::string& StateDir() const { return m_stateDir; }
    const std::vector<SimDevice>& Devices() const { return m_devices; }
    const SimDevice* FindSerial(const std::string& serial) const;
    const SimDevice* FindAddress(const std::string& address) const;
    uint16_t TelnetPort() const { return m_telnetPort; }
    uint16_t FtpPort() const { return m_ftpPort; }
    uint16_t LocatorPort() const { return m_locatorPort; }
    // First address of this fixture's block and a UDP port no other fixture uses (for tests that
    // broadcast and want no other fleet to answer: pass --locator-port with it). The port stays the
    // same when Start moves to another block.
    std::string BlockFirstIp() const;
    uint16_t BlockPort() const;
    // The journal of this fixture's kxsim (passed as --journal unless args hold it; emptied at
    // every Start): every entry so far, or the commands of one address and protocol in order.
    const std::string& JournalPath() const { return m_journalPath; }
    std::vector<JournalEntry> Journal() const;
    std::vector<std::string> Journal(const std::string& address, const std::string& protocol) const;
    // Waits until a journal line of that address and protocol contains part (woken by the
    // write); false on time-out.
    bool WaitJournal(const std::string& address, const std::string& protocol, const std::string& part,
                     int timeoutMs = 30000) const;
    // Everything kxsim printed on its standard output so far.
    const std::string& Output() const { return m_output; }

private:
    // Locks the first free block from `from` on, in place of the one held: false when none is free.
    bool TakeBlock(int from);
    bool StartOnce(const std::vector<std::string>& args, int timeoutMs);
    bool ReadUntilReady(int timeoutMs);
    // Next output line, waiting up to the deadline; false on time-out or end of output.
    bool NextLine(std::string& line, int64_t deadlineMs);

    int m_startStatus = -1;   // exit status of a kxsim that ended before it was ready
    int m_block = -1;
    int m_portBlock = -1;          // the first block taken: BlockPort stays its port
    std::vector<int> m_leftLocks;  // blocks moved away from, still held
    int m_blockLock = -1;
    int m_ownerLock = -1;     // held on <scratch>/.owner while this fixture lives
    std::string m_scratchDir; // this fixture's own, removed at the end
    std::string m_stateDir;
    std::string m_journalPath;
    pid_t m_pid = -1;
    int m_out = -1; // kxsim's standard output
    int m_in = -1;  // kxsim's standard input: closing it ends kxsim
    std::string m_pending;
    std::string m_output;
    std::string m_error;
    std::vector<SimDevice> m_devices;
    std::vector<SimDevice> m_next;
    uint16_t m_telnetPort = 23, m_ftpPort = 21, m_locatorPort = 8001;
};

} // namespace testenv
