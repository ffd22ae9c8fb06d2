#include "upgrade/UpgKx12files.h"

#include "app/CtrlInfoLog.h"
#include "app/ResStrings.h"
#include "base/TmpFileManager.h"
#include "base/UniqueFd.h"
#include "archive/tpack/TPack.h"
#include "links/TelConnection.h"
#include "links/UdpConnection.h"
#include "upgrade/EntryRead.h"
#include "upgrade/Kx12Wire.h"
#include "upgrade/ScriptLine.h"
#include "upgrade/UpgPlan.h"
#include "base/IniFile.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Entry names of the archive walk: long enough that a name too long for the adapter is seen whole
// and refused, never cut.
constexpr unsigned kEntryNameSize = 1024;

// A temporary file of the manager, deleted when the holder goes.
class TmpFileHolder
{
public:
    explicit TmpFileHolder(const char* prefix) : m_number(theTmpFiles ? theTmpFiles->CreateTmpFile(prefix) : -1) {}
    ~TmpFileHolder()
    {
        if (m_number >= 0 && theTmpFiles) theTmpFiles->Delete(m_number);
    }
    TmpFileHolder(const TmpFileHolder&) = delete;
    TmpFileHolder& operator=(const TmpFileHolder&) = delete;
    bool Valid() const { return m_number >= 0 && *Path(); }
    const char* Path() const
    {
        const char* p = (m_number >= 0 && theTmpFiles) ? theTmpFiles->GetName(m_number) : nullptr;
        return p ? p : "";
    }

private:
    int m_number;
};

// One entry of a part's walk.
struct tagKx12Entry
{
    std::string name;  // "part\\path"
    uint64_t size = 0;
    bool isFolder = false;
};

// A file entry larger than this goes through the temporary file, smaller ones are read into memory.
constexpr uint64_t kHeldBytes = 256 * 1024;

// The archive's reason for the failure of this thread's last call.
std::string LastArchiveError()
{
    char why[80] = {};
    TPack_GetLastError(why, sizeof why);
    return why;
}

// The member written to path, checked as extraction checks it.
bool ReadToFile(const std::string& member, const char* path, std::string& why)
{
    if (TPack_GetArchiveFile(path, member.c_str())) return true;
    why = LastArchiveError();
    return false;
}

// A file entry read into memory, whole and checked, or the archive's reason why not.
struct tagHeldEntry
{
    bool ok = false;
    std::string data, error;
};

tagHeldEntry ReadHeld(entryread::Reading reading, const tagKx12Entry& e)
{
    tagHeldEntry h;
    h.ok = entryread::ReadHeld(reading, e.name, e.size, h.data);
    if (!h.ok) h.error = LastArchiveError();
    if (!h.ok && h.error.empty()) h.error = "Damaged " + e.name;
    return h;
}

// The small file entries of a part read into memory ahead of their sending, by a thread of its
// own while this one sends the entries before them. It reads them in the archive's order, so the
// archive derives the keys of the entries after it ahead on its own workers (the key derivation of
// each entry is most of its cost). The exchanges run on the sending thread and sleep in the kernel
// while they wait rather than spin, so the reading has the processor meanwhile. An entry counts
// only when it was read whole and checked.
class CHeldEntries
{
public:
    // Entries read ahead of the one taken, at most, and their bytes.
    static constexpr size_t kAheadEntries = 64;
    static constexpr uint64_t kAheadBytes = 8ull << 20;

    explicit CHeldEntries(const std::vector<tagKx12Entry>& entries) : m_entries(entries)
    {
        for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].isFolder && entries[i].size <= kHeldBytes) m_order.push_back(i);
        m_held.resize(m_order.size());
        m_done.assign(m_order.size(), false);
        if (m_order.empty()) return;
        try {
            m_reader = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread to be had: Take reads each entry itself.
        }
    }
    ~CHeldEntries()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_reader.joinable()) m_reader.join();
    }
    CHeldEntries(const CHeldEntries&) = delete;
    CHeldEntries& operator=(const CHeldEntries&) = delete;

    // Entry i's bytes (null with the archive's reason when it cannot be read), waiting for its
    // reading. Valid until the next Take; entries are taken in the walk's order.
    const std::string* Take(size_t i, std::string& why)
    {
        const size_t k = static_cast<size_t>(std::lower_bound(m_order.begin(), m_order.end(), i) - m_order.begin());
        if (k == m_order.size() || m_order[k] != i) {
            why = "Not a small file: " + m_entries[i].name;
            return nullptr;
        }
        std::unique_lock<std::mutex> g(m_lock);
        // The entries before this one are done with.
        for (; m_taken < k; ++m_taken) {
            m_aheadBytes -= m_held[m_taken].data.size();
            m_held[m_taken] = tagHeldEntry();
        }
        m_changed.notify_all();
        if (!m_reader.joinable()) {
            m_held[k] = ReadHeld(TPack_StreamArchiveFile, m_entries[i]);
            m_done[k] = true;
        }
        m_changed.wait(g, [&] { return m_done[k]; });
        const tagHeldEntry& h = m_held[k];
        if (!h.ok) {
            why = h.error;
            return nullptr;
        }
        return &h.data;
    }

private:
    void Run()
    {
        for (size_t k = 0; k < m_order.size(); ++k) {
            const tagKx12Entry& e = m_entries[m_order[k]];
            {
                std::unique_lock<std::mutex> g(m_lock);
                m_changed.wait(g, [&] {
                    return m_stop || (k < m_taken + kAheadEntries && m_aheadBytes + e.size <= kAheadBytes);
                });
                if (m_stop) return;
            }
            tagHeldEntry h = ReadHeld(TPack_StreamArchiveFile, e);
            std::lock_guard<std::mutex> g(m_lock);
            m_aheadBytes += h.data.size();
            m_held[k] = std::move(h);
            m_done[k] = true;
            m_changed.notify_all();
        }
    }

    const std::vector<tagKx12Entry>& m_entries;
    std::vector<size_t> m_order;  // the small file entries, in the walk's order
    std::vector<tagHeldEntry> m_held;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<bool> m_done;   // with m_lock
    size_t m_taken = 0;         // m_order before this is given back, with m_lock
    uint64_t m_aheadBytes = 0;  // held by the entries read and not given back, with m_lock
    bool m_stop = false;
    std::thread m_reader;
};

// The entry's path inside the part (the part's own name and its "\" dropped), "\" separators.
// False when a component would climb out of the remote folder.
bool InnerPath(const char* entry, std::string& inner)
{
    inner = entry ? entry : "";
    std::replace(inner.begin(), inner.end(), '/', '\\');
    const size_t cut = inner.find('\\');
    inner.erase(0, cut == std::string::npos ? inner.size() : cut + 1);
    while (!inner.empty() && inner.back() == '\\') inner.pop_back();
    size_t start = 0;
    while (start <= inner.size()) {
        size_t end = inner.find('\\', start);
        if (end == std::string::npos) end = inner.size();
        if (inner.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

CUpgKx12files::CUpgKx12files()
{
    m_telnet->SetCharDelay(kCharDelayMs);
}

CUpgKx12files::~CUpgKx12files() = default;

void CUpgKx12files::SetAddress(const char* address)
{
    CUpgFiles::SetAddress(address);
}

void CUpgKx12files::SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool CUpgKx12files::EscapeToShell(int count, const char* answer)
{
    for (int i = 0; i < count; ++i) {
        if (TelnetCommand("esc", answer) == 0) return true;
        SleepMs(1000);
    }
    return false;
}

int CUpgKx12files::Prepare(std::string args, bool& biosForced)
{
    biosForced = false;
    const std::string text = TakeScriptWord(args).substr(0, kPrepareTextMax);
    const int count = ini::ParseLeadingInt(TakeScriptWord(args));
    const int label = ini::ParseLeadingInt(TakeScriptWord(args));
    const std::string answer = TakeScriptWord(args);
    return PrepareShell(count, label, text.c_str(), answer.c_str());
}

std::string CUpgKx12files::RemoteFolder(const std::string& folder, const char* paramText) const
{
    std::string out = folder;
    const char* disc = paramText ? std::strstr(paramText, "DISC:") : nullptr;
    if (disc && disc[5] != '\0' && !out.empty()) out[0] = disc[5];
    return out;
}

int CUpgKx12files::PrepareShell(int count, int label, const char* text, const char* answer)
{
    m_telnet->SetCharDelay(kCharDelayMs);
    if (OpenTelnet() != 0) return -1;
    if (TelnetCommand("null", answer) == 0 || EscapeToShell(count, answer)) {
        CloseTelnet();
        SleepMs(1000);
        return label;
    }
    // The command gets no answer: the adapter restarts its shell.
    if (m_plan && !CUpgPlan::IsShellRead(text)) {
        // Held back; the plan goes on as after a restart whose shell answers.
        m_plan->Step(std::string("send \"") + (text ? text : "") + "\" to the shell (it restarts the shell)");
        CloseTelnet();
        return label;
    }
    if (m_telnet->SendCommand(text ? text : "") != 0 || WaitLink(*m_telnet, kCommandPollMs) != 0) {
        SleepMs(2000);
        CloseTelnet();
        return -1;
    }
    CloseTelnet();
    LogLineF(kLogProgress, IDS_WAIT_SECONDS, kShellRestartSeconds);
    for (int i = 1; i <= kShellRestartSeconds; ++i) {
        if (theInfoLog) {
            char status[64];
            std::snprintf(status, sizeof status, LoadResString(IDS_WAIT_SECONDS).c_str(), i);
            theInfoLog->SetStatusText(status);
        }
        SleepMs(1000);
    }
    if (OpenTelnet() != 0) return -1;
    if (EscapeToShell(count, answer)) {
        CloseTelnet();
        SleepMs(1000);
        return label;
    }
    CloseTelnet();
    return 0;
}

static_assert(CUpgKx12files::kAnswerCapacity == CGenConnection::kIoBufferSize, "answers are received whole");

bool CUpgKx12files::Fits(const sockaddr_in& from, const char* what, int length, bool fits, std::atomic<int>& dropped)
{
    const sockaddr_in& dest = m_udp->GetDestination();
    if (from.sin_addr.s_addr == dest.sin_addr.s_addr && from.sin_port == dest.sin_port && fits) return true;
    // A late or repeated answer, or a stray: dropped, and the wait goes on. The first few are named.
    if (++dropped <= kNamedDrops) {
        const uint32_t a = ntohl(from.sin_addr.s_addr);
        LogTextF(kLogProgress, "UDP>> Dropped %d bytes from %u.%u.%u.%u:%u: not the answer to %s", length,
                 (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
                 static_cast<unsigned>(ntohs(from.sin_port)), what);
    }
    return false;
}

int CUpgKx12files::Tries() const
{
    return std::max(kTries, m_timeouts.m_nUdpRetry);
}

int CUpgKx12files::Exchange(const unsigned char* request, int length, unsigned char* answer, const char* what,
                            const AnswerFits& fits)
{
    // Counted on the link's worker while a request waits, read here when it is over.
    auto dropped = std::make_shared<std::atomic<int>>(0);
    m_udp->SetAnswerFilter([this, what, fits, dropped](const unsigned char* data, int n, const sockaddr_in& from) {
        return Fits(from, what, n, fits(data, n), *dropped);
    });
    const int got = ExchangeFiltered(request, length, answer, what);
    m_udp->SetAnswerFilter(nullptr);
    if (dropped->load() > kNamedDrops)
        LogTextF(kLogProgress, "UDP>> %d datagrams dropped that were not the answer to %s", dropped->load(), what);
    return got;
}

int CUpgKx12files::ExchangeFiltered(const unsigned char* request, int length, unsigned char* answer, const char* what)
{
    // One send per try: a lost answer is sent again here, with the same content.
    m_udp->m_nRetries = 1;
    const int tries = Tries();
    for (int attempt = 1; attempt <= tries; ++attempt) {
        std::memset(answer, 0, kAnswerCapacity);
        // This thread would only wait for the exchange: it runs it itself, with no hand-over.
        if (m_udp->SendReceiveHere(reinterpret_cast<const char*>(request), length, reinterpret_cast<char*>(answer),
                                   kAnswerCapacity) != 0) {
            LogTextF(kLogError, "UDP>> %s not sent: the link is %s", what, m_udp->IsConnected() ? "busy" : "not open");
            return -1;
        }
        if (WaitLink(*m_udp, kUdpPollMs) == 0) return m_udp->GetReceivedCount();
    }
    LogTextF(kLogError, "UDP>> No answer to %s after %d tries", what, tries);
    return -1;
}

int CUpgKx12files::QueryFile(const char* localPath, const char* remotePath, int size)
{
    (void)localPath;
    const std::string remote = remotePath ? remotePath : "";
    const std::string name = kx12wire::FileNameOf(remote);
    if (theInfoLog) theInfoLog->SetStatusText(name.c_str());

    unsigned char request[kx12wire::kQuerySize];
    if (size < 0 || !kx12wire::BuildQuery(remote, static_cast<uint32_t>(size), request)) {
        LogTextF(kLogError, "%s: the name does not fit the adapter's %d characters", remote.c_str(),
                 kx12wire::kNameField - 1);
        return -1;
    }
    unsigned char answer[kAnswerCapacity];
    const std::string what = "the query of " + name;
    const int got = Exchange(request, sizeof request, answer, what.c_str(), [&request](const unsigned char* data, int n) {
        return kx12wire::QueryAnswerFits(request, data, n);
    });
    if (got < 0) return -1;
    kx12wire::tagKX12FILEINFO info;
    if (!kx12wire::ParseQueryAnswer(answer, got, info)) {
        LogTextF(kLogError, "UDP>> The answer to %s has %d bytes, not %d", what.c_str(), got,
                 kx12wire::kQuerySize);
        return -1;
    }

    LogLine(kLogPlain, IDS_UPGRADE_CONTROL_STRUCTURE);
    LogLineF(kLogDump, IDS_UCS_NEW_NAME, info.newName.c_str());
    LogLineF(kLogDump, IDS_UCS_NEW_SIZE, static_cast<unsigned long>(info.newSize));
    LogLineF(kLogDump, IDS_UCS_ADAPTER_NAME, info.adapterName.c_str());
    LogLineF(kLogDump, IDS_UCS_ADAPTER_SIZE, static_cast<unsigned long>(info.adapterSize));
    const std::time_t t = static_cast<std::time_t>(info.adapterTime);
    std::tm local{};
    localtime_r(&t, &local);
    LogLineF(kLogDump, IDS_UCS_ADAPTER_TIME, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
             local.tm_hour, local.tm_min);
    LogLineF(kLogDump, IDS_UCS_FILE_EXISTS, info.exists ? "Yes" : "No");
    LogLineF(kLogDump, IDS_UCS_UPGRADABLE, info.keep ? "No" : "Yes");
    return info.keep ? kKeep : kReplace;
}

int CUpgKx12files::TransferFile(const char* localPath, const char* remotePath, int size)
{
    CUniqueFile file(std::fopen(localPath ? localPath : "", "rb"));
    if (!file) return -1;
    return SendBlocks(remotePath, size, [&file](unsigned char* to, int, int n) {
        return std::fread(to, 1, static_cast<size_t>(n), file.get()) == static_cast<size_t>(n);
    });
}

int CUpgKx12files::SendBlocks(const char* remotePath, int size, const BlockReader& read)
{
    if (theInfoLog) theInfoLog->ResetDataProgress();
    if (size < 0 || static_cast<uint64_t>(size) > kMaxFileSize) {
        LogTextF(kLogError, "%s: %d bytes are more than the adapter's blocks can carry",
                 remotePath ? remotePath : "", size);
        return -1;
    }
    const int blocks = kx12wire::BlockCount(static_cast<uint64_t>(size));
    if (blocks == 0) return 0;

    const std::string name = kx12wire::FileNameOf(remotePath ? remotePath : "");
    if (theInfoLog) theInfoLog->SetStatusText(name.c_str());
    unsigned char request[kx12wire::kBlockHeader + kx12wire::kBlockData];
    unsigned char answer[kAnswerCapacity];
    char what[160];
    for (int b = 0; b < blocks; ++b) {
        const int n = std::min(kx12wire::kBlockData, size - b * kx12wire::kBlockData);
        if (!read(request + kx12wire::kBlockHeader, b * kx12wire::kBlockData, n)) {
            LogTextF(kLogError, "%s: the file ends before its %d bytes", name.c_str(), size);
            return -1;
        }
        const int length = kx12wire::BuildBlockHeader(b, blocks, n, request);
        if (theInfoLog) theInfoLog->SetDataProgress(static_cast<int>(100LL * (b + 1) / blocks));
        std::snprintf(what, sizeof what, "block %d of %s", b, name.c_str());
        const int got = Exchange(request, length, answer, what, [&request](const unsigned char* data, int n) {
            return kx12wire::BlockAnswerFits(request, data, n);
        });
        if (got < 0) return -1;
        kx12wire::tagKX12BLOCKANSWER a;
        const int parsed = kx12wire::ParseBlockAnswer(answer, got, a);
        if (parsed == kx12wire::kAnswerShort) {
            LogTextF(kLogError, "UDP>> The answer to %s has only %d bytes", what, got);
            return -1;
        }
        if (parsed == kx12wire::kAnswerBadMark) {
            LogTextF(kLogError, "UDP>> The answer to %s is not a block answer", what);
            return -1;
        }
        if (a.status == kx12wire::kStatusError) {
            LogLine(kLogError, kx12wire::ErrorResId(a.code));
            return -1;
        }
        if (a.status != kx12wire::kStatusAccepted) {
            // A block not accepted is missing on the adapter: the file is not done.
            LogTextF(kLogError, "UDP>> The adapter answered %s with status %d", what, a.status);
            return -1;
        }
    }
    return 0;
}


int CUpgKx12files::PutHeld(const std::string& data, const char* remotePath)
{
    const int size = static_cast<int>(data.size());
    if (m_plan) return Offer(remotePath, size);
    const int q = QueryFile(nullptr, remotePath, size);
    if (q < 0) return q;
    if (q == kKeep) {
        CountFileKept(size);
        return 0;
    }
    const int t = SendBlocks(remotePath, size, [&data](unsigned char* to, int offset, int n) {
        std::memcpy(to, data.data() + offset, static_cast<size_t>(n));
        return true;
    });
    if (t != 0) return t;
    CountFileDone(size);
    return 0;
}

int CUpgKx12files::Offer(const char* remotePath, int size)
{
    // Even the query is held back: the adapter makes the file's folders and takes an empty file
    // as it answers it, so it is the first step of the write.
    m_plan->Offer(remotePath ? remotePath : "", static_cast<uint64_t>(std::max(size, 0)));
    return 0;
}

int CUpgKx12files::PutFile(const char* localPath, const char* remotePath, int size)
{
    if (m_plan) return Offer(remotePath, size);
    const int q = QueryFile(localPath, remotePath, size);
    if (q < 0) return q;
    if (q == kKeep) {
        CountFileKept(size);
        return 0;
    }
    const int t = TransferFile(localPath, remotePath, size);
    if (t != 0) return t;
    CountFileDone(size);
    return 0;
}

int CUpgKx12files::UploadPart(const char* part, const char* remoteFolder)
{
    if (theInfoLog) theInfoLog->ResetFileProgress();
    TmpFileHolder tmp("qa");
    if (!tmp.Valid()) return -1;
    const std::string folder = remoteFolder ? remoteFolder : "";

    // The walk first, reading nothing: small entries are then read into memory a batch at a time.
    std::vector<tagKx12Entry> entries;
    char name[kEntryNameSize] = {};
    uint64_t size = 0;
    int isFolder = 0;
    int pos = TPack_GetFirstArchFile(nullptr, name, &size, &isFolder, sizeof name);
    if (pos < 0) {
        // A part without a single entry is a part the archive does not have.
        LogLineF(kLogError, IDS_UPGRADE_FAILED, part ? part : "");
        return -1;
    }
    for (; pos >= 0; pos = TPack_GetNextArchFile(pos, nullptr, name, &size, &isFolder, sizeof name))
        entries.push_back({name, size, isFolder != 0});
    // -1 ends the walk; anything below is an entry that could not be read.
    char walkError[80] = {};
    if (pos < -1) TPack_GetLastError(walkError, sizeof walkError);

    CHeldEntries heldEntries(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        const tagKx12Entry& e = entries[i];
        std::string inner;
        const bool usable = e.name.size() < kEntryNameSize - 1 && InnerPath(e.name.c_str(), inner);
        const std::string remote = folder + inner;
        if (!usable || (inner.empty() && !e.isFolder)) {
            LogLineF(kLogError, IDS_UPGRADE_FAILED, remote.c_str());
            return -1;
        }
        if (e.isFolder) continue;
        if (e.size > static_cast<uint64_t>(INT32_MAX)) {
            LogLineF(kLogError, IDS_UPGRADE_FAILED, remote.c_str());
            return -1;
        }
        // The entry whole and checked before anything of it is sent: a damaged one sends nothing.
        const std::string* held = nullptr;
        std::string why;
        const bool read = e.size <= kHeldBytes ? (held = heldEntries.Take(i, why)) != nullptr
                                               : ReadToFile(e.name, tmp.Path(), why);
        if (!read) {
            LogLine(kLogError, why.c_str());
            LogLineF(kLogError, IDS_UPGRADE_FAILED, part ? part : "");
            return -1;
        }
        const int r = held ? PutHeld(*held, remote.c_str()) : PutFile(tmp.Path(), remote.c_str(), static_cast<int>(e.size));
        if (r < 0) {
            LogLineF(kLogError, IDS_UPGRADE_FAILED, remote.c_str());
            return -1;
        }
    }
    if (pos < -1) {
        LogLine(kLogError, walkError);
        LogLineF(kLogError, IDS_UPGRADE_FAILED, part ? part : "");
        return -1;
    }
    if (theInfoLog) theInfoLog->SetStatusText(IDS_CONNECTED);
    return 0;
}
