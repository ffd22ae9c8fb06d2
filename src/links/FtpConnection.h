#pragma once
// Files between this computer and a KX16-family adapter's FTP server, on libcurl: one easy handle
// keeps the logged-in session; adapter paths such as "a:\chip.ini" or "b:" are sent as they are
// (no directory splitting); binary transfers, byte for byte; each transfer is timed.
//
// Requests (each answers 0 or -1 in the result, read after WaitDone): Open logs in, trying up to
// m_nRetries times, each attempt bounded by m_nTimeout seconds; Put (2), Get (3, overwrites the
// local file only when the whole file came), MakeDir (5), ChangeDir (7), List (9, a folder's
// listing into memory) and ReadBack (10, a file's bytes to the caller, no file written), the two a
// check after writing reads with. A put goes under a
// temporary name beside its own and is renamed (RNFR/RNTO) only when whole, so a cut transfer never
// takes the place of the adapter's good file; a server that cannot rename gets the file under its
// own name, as before, and a cut put then says in the log which file it may have left cut. A failed transfer and a
// refused MakeDir or ChangeDir keep the connection (and its login). During a transfer the server may stay silent for max(time-out, 30) s (an adapter
// writes its flash before it answers); the break flag ends a login attempt or a transfer.
#include "links/NetConnection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class CFtpUploadStream;
struct curl_slist;

class CFtpConnection : public CNetConnection
{
public:
    static constexpr int kLoginSize = 80;
    static constexpr int kPathSize = 260;

    // Login from the settings' FtpUser / FtpPassword ("ftp" / "wvk"), port from FtpPort (21).
    CFtpConnection();
    // Closes the connection when one exists.
    ~CFtpConnection() override;

    void SetLogin(const char* user, const char* password);
    // Passive (EPSV/PASV) data connections when on; active (PORT/EPRT on the control connection's
    // local address) when off.
    void SetPassiveMode(bool on) { m_bPassiveMode = on ? 1 : 0; }
    bool GetPassiveMode() const { return m_bPassiveMode != 0; }

    // Every request of this link may be ended by the break flag, so each starts without one: Open
    // and the queuing operations clear it when they queue (a break given after that is kept).
    int Open() override;
    // Queuing operations: 0 queued, -1 when a request is pending or a name does not fit (260 bytes).
    int Put(const char* localPath, const char* remoteName);
    // While set, a put sends the stream's bytes instead of the local file (whose name is then only
    // the text of a failure). Set before the put is queued, cleared after it ended.
    void SetUploadStream(CFtpUploadStream* stream) { m_uploadStream = stream; }
    int Get(const char* remoteName, const char* localPath);
    int MakeDir(const char* name);
    int ChangeDir(const char* name);
    // The server's listing of a remote folder (LIST), kept in memory: GetListing after the request.
    int List(const char* folder);
    const std::string& GetListing() const { return m_strListing; }
    // Reads a remote file back without keeping it: its bytes go to sink on the link's worker, the
    // count is ReadBackSize after the request. At most expected + 1 bytes are taken, so that a
    // longer file shows without being read whole.
    using ReadBackSink = std::function<void(const char* data, size_t n)>;
    int ReadBack(const char* remoteName, uint64_t expected, ReadBackSink sink);
    uint64_t ReadBackSize() const { return m_nReadBackSize; }

    int Send(const char* data, int length) override { return -1; }
    int Receive(char* buffer, int capacity) override { return -1; }
    int SendReceive(const char* data, int length, char* buffer, int capacity) override { return -1; }
    bool IsConnected() override;

    void Report(int msgId, int isError, ...) override;
    // The server's last reply (up to 512 characters), then, after a library failure,
    // ",SysEr%ld " with the library's error number and its text; cut to 511 characters.
    const char* GetErrorText() override;

    // Duration of the last successful put or get, ms (1 before any).
    int GetLastTransferTime() const { return m_nLastTransferMs; }

    // The name a put of remoteName travels under until it is whole: the same folder and base name
    // with the extension "$$$" (8.3 names stay 8.3). "" when remoteName already is such a name.
    static std::string TempPutName(const char* remoteName);
    // What the link learnt of the server's renaming, for its present host.
    enum ERename { kRenameUnknown, kRenameYes, kRenameNo };
    ERename GetRenameAbility() const;

    int m_bPassiveMode = 0;
    int m_nLastTransferMs = 1;

protected:
    int Execute(int code) override;
    int DoOpen() override;
    int DoClose() override;
    int DoSend() override;     // put
    int DoReceive() override;  // get
    int DoSendReceive() override { return -1; }
    int DoMakeDir();
    int DoChangeDir();
    int DoList();
    int DoReadBack();

private:
    struct CurlState;
    // Clears the break flag and queues `code` (the names are already stored).
    int QueueFresh(int code);
    // The handle set up for one transfer of the remote name; nullptr (failId reported) when the
    // link is not connected.
    CurlState* BeginTransfer(int failId);
    // Reports the transfer that began at start: failId and -1, or doneId with the time and 0.
    int EndTransfer(bool ok, std::chrono::steady_clock::time_point start, int failId, int doneId);
    // The local file put under the remote name.
    int Upload();
    // One transfer of the put's bytes to `remote`, then the commands of `after` (none: nullptr).
    // began: the server took the data connection (its file was opened).
    bool Transfer(const std::string& remote, curl_slist* after, bool& began);
    // The put's source read again from its start (a local file always, a stream held in memory).
    bool CanPutAgain() const;
    // Asks the server whether it knows RNFR, once per host: a name that does not exist is answered
    // 550 by a server that renames, 500/502 by one that cannot.
    void ProbeRename(const std::string& tmp);
    // A command whose failure is the server's to tell: answers its reply ("" when none came).
    std::string QuoteReply(const std::string& command);
    // The remote file into the local name, which it replaces only when it came whole.
    int Download();
    int QuoteCommand(const char* verb, const char* name);
    int ConnectAttempt(int attempt);
    void CloseHandles();

    char m_szUser[kLoginSize] = {};
    char m_szPassword[kLoginSize] = {};
    char m_szRemote[kPathSize] = {};
    char m_szLocal[kPathSize] = {};
    std::unique_ptr<CurlState> m_curl;
    CFtpUploadStream* m_uploadStream = nullptr;
    std::atomic<bool> m_connected{false};
    ERename m_eRename = kRenameUnknown;
    std::string m_strRenameHost;  // the host m_eRename was learnt from
    std::string m_strListing;
    uint64_t m_nReadBackLimit = 0;
    uint64_t m_nReadBackSize = 0;
    ReadBackSink m_readBackSink;
};
