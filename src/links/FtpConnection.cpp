#include "links/FtpConnection.h"

#include "app/Settings.h"
#include "base/DurableReplace.h"
#include "links/CurlLib.h"
#include "links/FtpUploadStream.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Commands of a transfer may take this long at least: an adapter writes its flash before it answers.
constexpr long kMinTransferTimeoutS = 30;
constexpr long kUploadBuffer = 2 * 1024 * 1024;
// Every file the program gets is one of its own small files (chip.ini, crc.ini, the actual
// checksum, a saved configuration): a peer that announces or sends more is refused, and one that
// sends slower than this for the transfer's time-out is given up, so that it cannot hold the run.
constexpr curl_off_t kMaxGetBytes = 1024 * 1024;
constexpr long kMinGetBytesPerSecond = 1024;
constexpr long kDownloadBuffer = 512 * 1024;
// A listing larger than this is no adapter's folder: refused.
constexpr size_t kMaxListingBytes = 4 * 1024 * 1024;
// Requests of this link beyond the shared ones.
constexpr int kReqList = 9;
constexpr int kReqReadBack = 10;
// The extension a put travels under until it is whole (an 8.3 name stays one).
constexpr const char* kTempExtension = "$$$";
// Replies to an RNFR of a name that does not exist from a server that renames: "no such file", or
// (a stale temporary copy) "ready for the new name".
constexpr int kRenameReplies[] = {350, 450, 550};

// libcurl's global setup has to be done before handles are used. call_once makes concurrent
// constructors wait until the first one has finished it.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Every byte but the unreserved ones percent-encoded, so the server gets the name exactly as given.
std::string EncodePath(const char* name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned because isalnum is undefined for negative values and the
    // shift below needs 0 to 255. The name "a:\chip.ini" becomes "a%3A%5Cchip.ini": ':' is 0x3A,
    // giving hex[3] and hex[10], and the backslash is 0x5C.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        if (std::isalnum(*p) || *p == '-' || *p == '_' || *p == '.' || *p == '~') {
            out += static_cast<char>(*p);
        } else {
            out += '%';
            out += hex[*p >> 4];
            out += hex[*p & 15];
        }
    }
    return out;
}
}

struct CFtpConnection::CurlState
{
    CURL* easy = nullptr;
    std::string baseUrl;       // "ftp://host:port/"
    std::string lastReply;     // the server's last complete reply
    std::string pending;       // a multi-line reply being collected
    char replyCode[4] = {};    // code of the multi-line reply being collected
    CURLcode lastCode = CURLE_OK;
    bool dataOpened = false;   // a 125/150 reply came in this request: the server opened its file
    char errbuf[CURL_ERROR_SIZE] = {};
    // Points at the link's own m_nBreak; null means that runs cannot be broken off.
    std::atomic<int>* breakFlag = nullptr;

    // Members are destroyed only after this body, so the buffer and callback data the handle
    // points to still exist while libcurl cleans up.
    ~CurlState()
    {
        if (easy) curl_easy_cleanup(easy);
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<CurlState*>(user);
        const size_t n = size * count;
        std::string line(data, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                           std::isdigit(static_cast<unsigned char>(line[1])) &&
                           std::isdigit(static_cast<unsigned char>(line[2]));
        if (self->replyCode[0]) {
            // Inside a multi-line reply: it ends with the line "<code> ".
            self->pending += ' ';
            self->pending += line;
            if (coded && line.compare(0, 3, self->replyCode) == 0 && (line.size() == 3 || line[3] == ' ')) {
                self->lastReply = self->pending;
                self->replyCode[0] = 0;
            }
        } else if (coded && line.size() >= 4 && line[3] == '-') {
            std::memcpy(self->replyCode, line.data(), 3);
            self->replyCode[3] = 0;
            self->pending = line;
        } else {
            self->lastReply = line;
            if (line.compare(0, 4, "150 ") == 0 || line.compare(0, 4, "125 ") == 0) self->dataOpened = true;
        }
        if (self->lastReply.size() > 512) self->lastReply.resize(512);
        if (self->pending.size() > 4096) self->pending.resize(4096);
        return n;
    }

    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* self = static_cast<CurlState*>(user);
        // A non-zero answer makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, so a break takes
        // effect at the next progress call rather than at once.
        return (self->breakFlag && self->breakFlag->load()) ? 1 : 0;
    }

    FILE* sink = nullptr;      // the file a get writes
    curl_off_t received = 0;   // bytes of the current get

    static size_t OnWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<CurlState*>(user);
        const size_t n = size * count;
        // Download leaves this callback installed while Reset nulls its user pointer, so self can
        // be null in later requests.
        if (!self || !self->sink) return n;  // a reply body no request asked for
        // Counted before writing, so the block that crosses the limit is not stored. A total of
        // exactly 1048576 bytes passes; 1048577 makes the callback answer 0, which libcurl takes
        // as a write error. A short fwrite ends the run the same way.
        self->received += static_cast<curl_off_t>(n);
        // Also where the server announced no size, or a wrong one.
        if (self->received > kMaxGetBytes) return 0;
        return std::fwrite(data, 1, n, self->sink);
    }

    // Where a listing or a read-back goes instead of a file; answers false to break it off.
    std::function<bool(const char*, size_t)> take;

    static size_t OnTake(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<CurlState*>(user);
        const size_t n = size * count;
        return self && self->take && self->take(data, n) ? n : 0;
    }

    static size_t OnRead(char* data, size_t size, size_t count, void* user)
    {
        auto* f = static_cast<FILE*>(user);
        const size_t n = std::fread(data, size, count, f);
        // A zero count alone means end of file to libcurl. If a read error follows some good
        // bytes, those are handed over first and the next call, getting none, aborts.
        if (n == 0 && std::ferror(f)) return CURL_READFUNC_ABORT;
        return n;
    }

    // Options every request starts from; the request sets what it needs on top.
    void Reset(long timeoutS, bool passive)
    {
        curl_easy_setopt(easy, CURLOPT_URL, baseUrl.c_str());
        curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(easy, CURLOPT_QUOTE, nullptr);
        curl_easy_setopt(easy, CURLOPT_POSTQUOTE, nullptr);
        curl_easy_setopt(easy, CURLOPT_PREQUOTE, nullptr);
        curl_easy_setopt(easy, CURLOPT_READDATA, nullptr);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
        curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
        curl_easy_setopt(easy, CURLOPT_FTPPORT, passive ? nullptr : "-");
        curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeoutS);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeoutS);
        errbuf[0] = 0;
        lastCode = CURLE_OK;
        dataOpened = false;
    }

    bool Perform()
    {
        lastCode = curl_easy_perform(easy);
        return lastCode == CURLE_OK;
    }
};

CFtpConnection::CFtpConnection()
{
    GlobalInit();
    SetLogin(CSettings::FtpUser().c_str(), CSettings::FtpPassword().c_str());
    const int port = CSettings::FtpPort();
    // A missing or non-positive port setting falls back to the standard FTP control port.
    m_nPort = port > 0 ? port : 21;
}

CFtpConnection::~CFtpConnection()
{
    // Called from this destructor because virtual calls still reach this class here; once the base
    // destructor runs they no longer would.
    CloseOnDestroy();
}

// Null counts as empty, and text beyond 79 characters is cut. The new login is used from the next
// connection attempt on, since an open session has already been given the old one.
void CFtpConnection::SetLogin(const char* user, const char* password)
{
    std::snprintf(m_szUser, sizeof m_szUser, "%s", user ? user : "");
    std::snprintf(m_szPassword, sizeof m_szPassword, "%s", password ? password : "");
}

bool CFtpConnection::IsConnected() { return m_connected.load(); }

namespace {
bool CopyName(char* dst, size_t size, const char* src)
{
    // The terminator must fit too, so a 260-byte buffer takes at most 259 characters. A name that
    // does not fit leaves dst unchanged instead of being cut to a different path.
    if (!src || std::strlen(src) >= size) return false;
    std::memcpy(dst, src, std::strlen(src) + 1);
    return true;
}
}

int CFtpConnection::QueueFresh(int code)
{
    // Cleared before queuing: the other way round, a break given just after the request was queued
    // could be wiped out.
    m_nBreak.store(0);
    return QueueCode(code);
}

int CFtpConnection::Open()
{
    // Checked first so that a refused Open does not cancel a break meant for the request still
    // running.
    if (IsBusy()) return -1;
    m_nBreak.store(0);
    return CGenConnection::Open();
}

int CFtpConnection::Put(const char* localPath, const char* remoteName)
{
    // The busy check has to come before the copies, because a running request reads these same
    // buffers.
    if (IsBusy() || !CopyName(m_szLocal, sizeof m_szLocal, localPath) ||
        !CopyName(m_szRemote, sizeof m_szRemote, remoteName))
        return -1;
    return QueueFresh(REQ_SEND);
}

int CFtpConnection::Get(const char* remoteName, const char* localPath)
{
    if (IsBusy() || !CopyName(m_szLocal, sizeof m_szLocal, localPath) ||
        !CopyName(m_szRemote, sizeof m_szRemote, remoteName))
        return -1;
    return QueueFresh(REQ_RECEIVE);
}

int CFtpConnection::MakeDir(const char* name)
{
    if (IsBusy() || !CopyName(m_szRemote, sizeof m_szRemote, name)) return -1;
    // No local file takes part, and an old name left here could make GetErrorText take a leftover
    // error buffer for text about it.
    m_szLocal[0] = 0;
    return QueueFresh(REQ_MAKEDIR);
}

int CFtpConnection::ChangeDir(const char* name)
{
    if (IsBusy() || !CopyName(m_szRemote, sizeof m_szRemote, name)) return -1;
    m_szLocal[0] = 0;
    return QueueFresh(REQ_CHANGEDIR);
}

int CFtpConnection::List(const char* folder)
{
    if (IsBusy() || !CopyName(m_szRemote, sizeof m_szRemote, folder)) return -1;
    m_szLocal[0] = 0;
    m_strListing.clear();
    return QueueFresh(kReqList);
}

int CFtpConnection::ReadBack(const char* remoteName, uint64_t expected, ReadBackSink sink)
{
    if (IsBusy() || !CopyName(m_szRemote, sizeof m_szRemote, remoteName)) return -1;
    m_szLocal[0] = 0;
    m_nReadBackLimit = expected + 1;
    m_nReadBackSize = 0;
    m_readBackSink = std::move(sink);
    return QueueFresh(kReqReadBack);
}

void CFtpConnection::Report(int msgId, int isError, ...)
{
    va_list ap;
    va_start(ap, isError);
    ReportLine("FTP>> ", msgId, isError == 1, ReportKind(isError), ap);
    va_end(ap);
}

// Builds the text from the last reply and last code, so it must be asked before the handles are
// closed; without a handle it is empty. Reply "550 No file" with code 78 gives "550 No
// file,SysEr78 Remote file not found". The pointer is to a member buffer that the next call
// overwrites.
const char* CFtpConnection::GetErrorText()
{
    std::string text = m_curl ? m_curl->lastReply : std::string();
    if (text.size() > 512) text.resize(512);
    const long code = m_curl ? static_cast<long>(m_curl->lastCode) : 0;
    if (code != 0) {
        char num[32];
        std::snprintf(num, sizeof num, ",SysEr%ld ", code);
        text += num;
        // The library's text for its error number; the error buffer only when it holds our own words
        // about the local file (it may also hold an unrelated first note of the library's).
        const bool ownText = m_curl && m_szLocal[0] && std::strncmp(m_curl->errbuf, m_szLocal, std::strlen(m_szLocal)) == 0;
        const char* why = ownText ? m_curl->errbuf : curl_easy_strerror(static_cast<CURLcode>(code));
        text += why;
    }
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    std::snprintf(m_szErrorText, sizeof m_szErrorText, "%s", text.c_str());
    return m_szErrorText;
}

int CFtpConnection::Execute(int code)
{
    switch (code) {
    case REQ_OPEN: return DoOpen();
    case REQ_CLOSE: return DoClose();
    case REQ_SEND: return DoSend();
    case REQ_RECEIVE: return DoReceive();
    case REQ_MAKEDIR: return DoMakeDir();
    case REQ_CHANGEDIR: return DoChangeDir();
    case kReqList: return DoList();
    case kReqReadBack: return DoReadBack();
    default: return -1;
    }
}

void CFtpConnection::CloseHandles()
{
    m_curl.reset();
    m_connected.store(false);
}

int CFtpConnection::ConnectAttempt(int attempt)
{
    Report(IDS_CONNECT_ATTEMPT, 0, attempt, m_szHost);
    // Loaded at the first link: a library that is missing is said as such, not as a lack of memory.
    std::string why;
    if (!curllib::Load(&why)) {
        Log(("FTP>> The FTP library cannot be loaded: " + why).c_str(), kLogError);
        return -2;
    }
    auto state = std::make_unique<CurlState>();
    state->easy = curl_easy_init();
    if (!state->easy) {
        errno = ENOMEM;
        Report(IDS_CANNOT_OPEN_CHANNEL, 1);
        return -2;
    }
    m_curl = std::move(state);
    Report(IDS_CHANNEL_OPENED, 0);

    CurlState& c = *m_curl;
    CURL* e = c.easy;
    char port[16];
    std::snprintf(port, sizeof port, "%d", m_nPort);
    c.baseUrl = std::string("ftp://") + m_szHost + ":" + port + "/";
    c.breakFlag = &m_nBreak;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "VARNOK_Dravist");
    curl_easy_setopt(e, CURLOPT_USERNAME, m_szUser);
    curl_easy_setopt(e, CURLOPT_PASSWORD, m_szPassword);
    curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c.errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlState::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &c);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CurlState::OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &c);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kDownloadBuffer);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);

    // One attempt, login included, is bounded by the time-out.
    const long ms = m_nTimeout > 0 ? static_cast<long>(m_nTimeout) * 1000 : 1;
    c.Reset(m_nTimeout > 0 ? m_nTimeout : 1, m_bPassiveMode != 0);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    if (c.Perform()) {
        m_connected.store(true);
        return 0;
    }
    if (c.lastCode == CURLE_OPERATION_TIMEDOUT) Report(IDS_LINK_TIMEOUT, 0);
    else Report(IDS_NOT_CONNECTED, 1);
    CloseHandles();
    return -1;
}

int CFtpConnection::DoOpen()
{
    CloseHandles();
    // With m_nRetries 2 and m_nTimeout 3 this takes about 6 s at worst. Zero or fewer retries
    // means no attempt at all and the answer -1.
    for (int attempt = 1; attempt <= m_nRetries; ++attempt) {
        const int rc = ConnectAttempt(attempt);
        if (rc == 0 || rc == -2) break;
        // A break makes the current attempt fail like any other error, so the flag is looked at
        // here to keep the next attempt from starting.
        if (m_nBreak.load()) break;
    }
    if (m_connected.load()) {
        Report(IDS_CONNECTED_TO, 0, m_szHost);
        return 0;
    }
    return -1;
}

int CFtpConnection::DoClose()
{
    // Read before CloseHandles clears it. Closing a link that is not connected reports nothing and
    // still answers 0.
    const bool wasConnected = m_connected.load();
    // The library sends QUIT when it lets the connection go.
    CloseHandles();
    if (wasConnected) Report(IDS_CHANNEL_CLOSED, 0);
    return 0;
}

CFtpConnection::CurlState* CFtpConnection::BeginTransfer(int failId)
{
    // The flag says that a login succeeded and no close followed; a failed transfer does not clear
    // it.
    if (!m_connected.load() || !m_curl) {
        Report(failId, 1, m_szRemote);
        return nullptr;
    }
    CurlState& c = *m_curl;
    // A time-out of 3 s is raised to 30, while one of 45 s stays 45.
    const long timeoutS = m_nTimeout > kMinTransferTimeoutS ? m_nTimeout : kMinTransferTimeoutS;
    c.Reset(timeoutS, m_bPassiveMode != 0);
    const std::string url = c.baseUrl + EncodePath(m_szRemote);
    // libcurl copies the string, so the local url may go out of scope on return.
    curl_easy_setopt(c.easy, CURLOPT_URL, url.c_str());
    return &c;
}

// A failure leaves m_nLastTransferMs at the value of the last good transfer. For a get the time
// includes closing and replacing the local file.
int CFtpConnection::EndTransfer(bool ok, std::chrono::steady_clock::time_point start, int failId, int doneId)
{
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        Report(failId, 1, m_szRemote);
        return -1;
    }
    // At least 1 ms: users divide by it.
    m_nLastTransferMs = ms > 0 ? static_cast<int>(ms) : 1;
    Report(doneId, 0, m_szRemote, m_nLastTransferMs);
    return 0;
}

std::string CFtpConnection::TempPutName(const char* remoteName)
{
    const std::string name = remoteName ? remoteName : "";
    const size_t sep = name.find_last_of("/\\:");
    const size_t first = sep == std::string::npos ? 0 : sep + 1;
    const size_t dot = name.rfind('.');
    const size_t baseEnd = dot != std::string::npos && dot >= first ? dot : name.size();
    if (baseEnd == first) return "";
    const std::string tmp = name.substr(0, baseEnd) + "." + kTempExtension;
    auto lower = [](std::string t) {
        for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return t;
    };
    return lower(tmp) == lower(name) ? std::string() : tmp;
}

CFtpConnection::ERename CFtpConnection::GetRenameAbility() const
{
    return m_strRenameHost == m_szHost ? m_eRename : kRenameUnknown;
}

bool CFtpConnection::Transfer(const std::string& remote, curl_slist* after, bool& began)
{
    CurlState& c = *m_curl;
    const long timeoutS = m_nTimeout > kMinTransferTimeoutS ? m_nTimeout : kMinTransferTimeoutS;
    c.Reset(timeoutS, m_bPassiveMode != 0);
    const std::string url = c.baseUrl + EncodePath(remote.c_str());
    curl_easy_setopt(c.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.easy, CURLOPT_POSTQUOTE, after);
    bool ok = false;
    if (CFtpUploadStream* stream = m_uploadStream) {
        curl_easy_setopt(c.easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c.easy, CURLOPT_READFUNCTION, &CFtpUploadStream::OnCurlRead);
        curl_easy_setopt(c.easy, CURLOPT_READDATA, stream);
        curl_easy_setopt(c.easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(stream->Size()));
        ok = c.Perform();
        // The producer must not wait for room that no one will read.
        stream->Abandon();
        if (c.lastCode == CURLE_ABORTED_BY_CALLBACK) {
            c.lastCode = CURLE_READ_ERROR;
            std::snprintf(c.errbuf, sizeof c.errbuf, "%.200s: not read whole", m_szLocal);
        }
    } else if (FILE* f = std::fopen(m_szLocal, "rb")) {
        struct stat st{};
        fstat(fileno(f), &st);
        std::setvbuf(f, nullptr, _IOFBF, kUploadBuffer);
        curl_easy_setopt(c.easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c.easy, CURLOPT_READFUNCTION, &CurlState::OnRead);
        curl_easy_setopt(c.easy, CURLOPT_READDATA, f);
        curl_easy_setopt(c.easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
        ok = c.Perform();
        std::fclose(f);
    } else {
        c.lastCode = CURLE_READ_ERROR;
        std::snprintf(c.errbuf, sizeof c.errbuf, "%.200s: %s", m_szLocal, std::strerror(errno));
    }
    curl_easy_setopt(c.easy, CURLOPT_POSTQUOTE, nullptr);
    began = c.dataOpened;
    return ok;
}

bool CFtpConnection::CanPutAgain() const
{
    return !m_uploadStream || m_uploadStream->Rewind();
}

std::string CFtpConnection::QuoteReply(const std::string& command)
{
    const size_t sp = command.find(' ');
    QuoteCommand(command.substr(0, sp).c_str(), sp == std::string::npos ? "" : command.c_str() + sp + 1);
    return m_curl ? m_curl->lastReply : std::string();
}

void CFtpConnection::ProbeRename(const std::string& tmp)
{
    const std::string reply = QuoteReply("RNFR " + tmp);
    const int code = reply.size() >= 3 ? std::atoi(reply.substr(0, 3).c_str()) : 0;
    m_eRename = kRenameNo;
    for (int known : kRenameReplies)
        if (code == known) m_eRename = kRenameYes;
    if (m_eRename == kRenameNo) Log("FTP>> The server cannot rename: files are put under their own names", kLogInfo);
}

int CFtpConnection::Upload()
{
    if (!BeginTransfer(IDS_PUT_ERROR)) return -1;
    const auto start = std::chrono::steady_clock::now();
    const std::string remote = m_szRemote;
    if (m_strRenameHost != m_szHost) {
        m_eRename = kRenameUnknown;
        m_strRenameHost = m_szHost;
    }
    const std::string tmp = TempPutName(m_szRemote);
    if (!tmp.empty() && m_eRename == kRenameUnknown) ProbeRename(tmp);

    bool began = false;
    bool ok = false;
    if (!tmp.empty() && m_eRename == kRenameYes) {
        curl_slist* rename = curl_slist_append(nullptr, ("RNFR " + tmp).c_str());
        curl_slist* both = rename ? curl_slist_append(rename, ("RNTO " + remote).c_str()) : nullptr;
        ok = both && Transfer(tmp, both, began);
        // The bytes all went, the renaming did not.
        const bool refused = !ok && m_curl->lastCode == CURLE_QUOTE_ERROR;
        curl_slist_free_all(both ? both : rename);
        if (ok) return EndTransfer(true, start, IDS_PUT_ERROR, IDS_PUT_DONE);
        if (!refused) {
            EndTransfer(false, start, IDS_PUT_ERROR, IDS_PUT_DONE);
            // The adapter's own file is as it was; the broken copy is taken away where the server lets us.
            if (began) {
                const bool gone = QuoteReply("DELE " + tmp).rfind('2', 0) == 0;
                Log(("FTP>> " + remote + " left as it was on the adapter; the broken put " +
                     (gone ? "was removed" : "is left as " + tmp)).c_str(), kLogInfo);
            }
            return -1;
        }
        m_eRename = kRenameNo;
        Log(("FTP>> The server did not rename " + tmp + " to " + remote + ": files are put under their own names")
                .c_str(), kLogInfo);
        QuoteReply("DELE " + tmp);
        if (!CanPutAgain()) return EndTransfer(false, start, IDS_PUT_ERROR, IDS_PUT_DONE);
    }
    ok = Transfer(remote, nullptr, began);
    const int r = EndTransfer(ok, start, IDS_PUT_ERROR, IDS_PUT_DONE);
    // The server had opened the file under its own name: what is there now is what arrived.
    if (!ok && began) {
        const std::string why = m_eRename == kRenameNo ? " (the server cannot rename)" : "";
        Log(("FTP>> " + remote + " may be left cut on the adapter: its put broke off" + why).c_str(), kLogError);
    }
    return r;
}

int CFtpConnection::Download()
{
    CurlState* cs = BeginTransfer(IDS_GET_ERROR);
    if (!cs) return -1;
    CurlState& c = *cs;
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    // Into a new file beside the target, which replaces it only when the whole file came.
    std::string tmp = std::string(m_szLocal) + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (f) {
        c.sink = f;
        c.received = 0;
        curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, &CurlState::OnWrite);
        curl_easy_setopt(c.easy, CURLOPT_WRITEDATA, &c);
        curl_easy_setopt(c.easy, CURLOPT_MAXFILESIZE_LARGE, kMaxGetBytes);
        curl_easy_setopt(c.easy, CURLOPT_LOW_SPEED_LIMIT, kMinGetBytesPerSecond);
        ok = c.Perform();
        c.sink = nullptr;
        if (!ok && c.received > kMaxGetBytes) {
            c.lastCode = CURLE_FILESIZE_EXCEEDED;
            std::snprintf(c.errbuf, sizeof c.errbuf, "%.200s: larger than %lld bytes", m_szRemote,
                          static_cast<long long>(kMaxGetBytes));
        }
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            c.lastCode = CURLE_WRITE_ERROR;
        }
        if (ok) {
            ::chmod(tmp.c_str(), 0644);
            if (!durable::Replace(tmp, m_szLocal, durable::DataSync::WhenReplacing)) {
                ok = false;
                c.lastCode = CURLE_WRITE_ERROR;
                std::snprintf(c.errbuf, sizeof c.errbuf, "%.200s: %s", m_szLocal, std::strerror(errno));
            }
        }
        if (!ok) ::unlink(tmp.c_str());
    } else {
        if (fd >= 0) ::close(fd), ::unlink(tmp.c_str());
        c.lastCode = CURLE_WRITE_ERROR;
        std::snprintf(c.errbuf, sizeof c.errbuf, "%.200s: %s", m_szLocal, std::strerror(errno));
    }
    return EndTransfer(ok, start, IDS_GET_ERROR, IDS_GOT_DONE);
}

int CFtpConnection::DoSend() { return Upload(); }
int CFtpConnection::DoReceive() { return Download(); }

namespace {
// A complete reply of the 2xx class.
bool ReplyIsSuccess(const std::string& reply)
{
    return reply.size() >= 3 && reply[0] == '2' && std::isdigit(static_cast<unsigned char>(reply[1])) &&
           std::isdigit(static_cast<unsigned char>(reply[2]));
}
}

// Sends one command within the open session and answers 0 only for a 2xx reply. It uses the plain
// time-out, without the 30 s minimum of transfers.
int CFtpConnection::QuoteCommand(const char* verb, const char* name)
{
    if (!m_connected.load() || !m_curl) return -1;
    // A name with a line end would be a second command.
    if (std::strpbrk(name, "\r\n")) return -1;
    CurlState& c = *m_curl;
    c.Reset(m_nTimeout > 0 ? m_nTimeout : 1, m_bPassiveMode != 0);
    // "*": the library goes on after a refusal instead of dropping the session; the refusal is
    // read from the server's reply, which is the last one of this request.
    const std::string command = std::string("*") + verb + " " + name;
    curl_slist* list = curl_slist_append(nullptr, command.c_str());
    if (!list) return -1;
    curl_easy_setopt(c.easy, CURLOPT_QUOTE, list);
    curl_easy_setopt(c.easy, CURLOPT_NOBODY, 1L);
    // Otherwise a success reply left from an earlier request could pass for the answer to this
    // command.
    c.lastReply.clear();
    bool ok = c.Perform();
    // libcurl keeps the caller's list rather than a copy, so the handle must let go of it before
    // it is freed.
    curl_easy_setopt(c.easy, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(list);
    // A refusal such as "550 exists" leaves Perform successful, so only the reply shows it.
    // lastCode stays CURLE_OK, and GetErrorText then gives the server's words without a library
    // error.
    if (ok && !ReplyIsSuccess(c.lastReply)) ok = false;
    return ok ? 0 : -1;
}

int CFtpConnection::DoMakeDir()
{
    if (QuoteCommand("MKD", m_szRemote) != 0) {
        Report(IDS_CREATE_REMOTE_DIR_ERROR, 1, m_szRemote);
        return -1;
    }
    Report(IDS_REMOTE_DIR_CREATED, 0, m_szRemote);
    return 0;
}

int CFtpConnection::DoChangeDir()
{
    if (QuoteCommand("CWD", m_szRemote) != 0) {
        Report(IDS_DIR_UNACCESSIBLE, 1, m_szRemote);
        return -1;
    }
    Report(IDS_CHANGE_DIR_OK, 0, m_szRemote);
    return 0;
}

int CFtpConnection::DoList()
{
    CurlState* cs = BeginTransfer(IDS_GET_ERROR);
    if (!cs) return -1;
    CurlState& c = *cs;
    // A folder's URL ends with its separator: the library lists it instead of fetching a file.
    std::string url = c.baseUrl + EncodePath(m_szRemote);
    if (url.back() != '/') url += '/';
    curl_easy_setopt(c.easy, CURLOPT_URL, url.c_str());
    std::string listing;
    c.take = [&listing](const char* data, size_t n) {
        if (listing.size() + n > kMaxListingBytes) return false;
        listing.append(data, n);
        return true;
    };
    curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, &CurlState::OnTake);
    curl_easy_setopt(c.easy, CURLOPT_WRITEDATA, &c);
    curl_easy_setopt(c.easy, CURLOPT_LOW_SPEED_LIMIT, kMinGetBytesPerSecond);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = c.Perform();
    c.take = nullptr;
    if (!ok) return EndTransfer(false, start, IDS_GET_ERROR, IDS_GOT_DONE);
    m_strListing = std::move(listing);
    Log(("FTP>> " + std::string(m_szRemote) + " listed (" + std::to_string(m_strListing.size()) + " bytes)").c_str(),
        kLogInfo);
    return 0;
}

int CFtpConnection::DoReadBack()
{
    CurlState* cs = BeginTransfer(IDS_GET_ERROR);
    if (!cs) return -1;
    CurlState& c = *cs;
    uint64_t size = 0;
    const uint64_t limit = m_nReadBackLimit;
    c.take = [&](const char* data, size_t n) {
        const size_t use = static_cast<size_t>(std::min<uint64_t>(n, limit - size));
        if (m_readBackSink) m_readBackSink(data, use);
        size += use;
        // One byte more than expected is enough to know the file is longer: the rest is not read.
        return size < limit;
    };
    curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, &CurlState::OnTake);
    curl_easy_setopt(c.easy, CURLOPT_WRITEDATA, &c);
    curl_easy_setopt(c.easy, CURLOPT_LOW_SPEED_LIMIT, kMinGetBytesPerSecond);
    const auto start = std::chrono::steady_clock::now();
    bool ok = c.Perform();
    c.take = nullptr;
    // Broken off by the limit: the file is longer than expected, which is an answer, not a failure.
    if (!ok && c.lastCode == CURLE_WRITE_ERROR && size == limit) ok = true;
    m_nReadBackSize = size;
    m_readBackSink = nullptr;
    if (!ok) return EndTransfer(false, start, IDS_GET_ERROR, IDS_GOT_DONE);
    Log(("FTP>> " + std::string(m_szRemote) + " read back (" + std::to_string(size) + " bytes)").c_str(), kLogInfo);
    return 0;
}
