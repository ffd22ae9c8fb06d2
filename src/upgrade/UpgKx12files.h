#pragma once
// File upgrade of the older KX12 adapter: no FTP; each file is first queried over UDP (does the
// adapter want it?) and then sent in numbered blocks of at most 1000 bytes, each answered by the
// adapter. Its shell is reached by telnet, typed slowly because the adapter reads one character at
// a time.
#include "upgrade/UpgFiles.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>

class CUpgKx12files : public CUpgFiles
{
public:
    // Pause after each character typed into the KX12 shell.
    static constexpr int kCharDelayMs = 300;
    // Sends of one request whose answer does not come (the query and every block), at least; the
    // store's UDP retries raise it. Eight carry a file through a link that loses one exchange in
    // five (a block lost for good once in 400000), and a silent adapter is still found after the
    // tries of its first request (8 x the UDP time-out, 32 s by default).
    static constexpr int kTries = 8;
    // The seconds the adapter needs after the preparation's command.
    static constexpr int kShellRestartSeconds = 8;
    // Waits of one UDP request and of the preparation's command.
    static constexpr int kUdpPollMs = 250;
    static constexpr int kCommandPollMs = 2000;
    // Block numbers are 16 bits wide: the largest file the protocol can carry.
    static constexpr uint64_t kMaxFileSize = 65535ull * 1000;

    // Answers are received whole (up to the link's buffer), so that one of the wrong size is seen.
    static constexpr int kAnswerCapacity = 2048;
    // Dropped datagrams named one by one per request; the rest are counted.
    static constexpr int kNamedDrops = 3;

    // Results of QueryFile.
    enum : int { kReplace = 0, kKeep = 2 };

    CUpgKx12files();
    ~CUpgKx12files() override;

    // The base operation; then the UDP time-out and retries from the store again.
    void SetAddress(const char* address) override;
    int PutFile(const char* localPath, const char* remotePath, int size) override;
    // Copies the part into the remote folder; the "\" separators stay. Folders are not sent: the
    // adapter makes them for the files in them.
    int UploadPart(const char* part, const char* remoteFolder) override;
    // Nothing is kept between runs: 0.
    int Finish() override { return 0; }

    // The KX12's prepare line: command text, count, label, expected answer (no step number).
    int Prepare(std::string args, bool& biosForced) override;
    // "DISC:" of the options names the drive the files go to.
    std::string RemoteFolder(const std::string& folder, const char* paramText) const override;
    // The KX12 has no chip.ini of its own to replace.
    bool TakesChipIni() const override { return false; }
    // The script's prepare: 0 after the command text restarted the shell, the label when the shell
    // answered at once (or to ESC), -1 when telnet cannot be opened or the command not sent.
    int PrepareShell(int count, int label, const char* text, const char* answer) override;
    // The file query: kReplace, kKeep, or -1.
    int QueryFile(const char* localPath, const char* remotePath, int size);
    // The data blocks of one file: 0 when every block was accepted, else -1.
    int TransferFile(const char* localPath, const char* remotePath, int size);

protected:
    // The preparation's pauses; tests shorten them.
    virtual void SleepMs(int ms);

private:
    // Fills n bytes of the file from offset on; false when the file has fewer.
    using BlockReader = std::function<bool(unsigned char* to, int offset, int n)>;
    // The data blocks of size bytes read by read: 0 when every block was accepted, else -1.
    int SendBlocks(const char* remotePath, int size, const BlockReader& read);
    // A dry run's PutFile: the file is listed as offered, nothing goes to the adapter.
    int Offer(const char* remotePath, int size);
    // PutFile of a file held in memory.
    int PutHeld(const std::string& data, const char* remotePath);
    // Whether a datagram's bytes answer the request at hand.
    using AnswerFits = std::function<bool(const unsigned char* data, int length)>;
    // One request on the UDP link, sent up to kTries times while its answer does not come. Only a
    // datagram from the adapter's address and port that fits counts; any other is dropped and the
    // wait goes on. Answers the bytes of the answer (kAnswerCapacity at most), or -1 after a line
    // saying why.
    int Exchange(const unsigned char* request, int length, unsigned char* answer, const char* what,
                 const AnswerFits& fits);
    // Exchange's tries, with the link's answer filter set.
    int ExchangeFiltered(const unsigned char* request, int length, unsigned char* answer, const char* what);
    int Tries() const;
    // Whether a datagram from `from` is the answer: from the adapter and fitting. A line for each of
    // the first kNamedDrops dropped; dropped counts them.
    bool Fits(const sockaddr_in& from, const char* what, int length, bool fits, std::atomic<int>& dropped);
    // ESC up to count times until the answer comes.
    bool EscapeToShell(int count, const char* answer);
};
