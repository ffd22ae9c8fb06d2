#include "upgrade/UpgKx16files.h"

#include "app/CtrlInfoLog.h"
#include "app/Settings.h"
#include "archive/CrcIni.h"
#include "archive/FastCrc.h"
#include "base/IniFile.h"
#include "base/Text.h"
#include "base/TmpFile.h"
#include "base/TmpFileManager.h"
#include "base/UniqueFd.h"
#include "archive/tpack/TPack.h"
#include "links/FtpConnection.h"
#include "links/TelConnection.h"
#include "upgrade/EntryUpload.h"
#include "upgrade/FtpListing.h"
#include "upgrade/PartWalk.h"
#include "upgrade/UpgPlan.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>

namespace {

constexpr int kFtpOpenPollMs = 150;
constexpr int kFtpFilePollMs = 200;
constexpr int kFtpDirPollMs = 100;
constexpr int kMinExpectedMs = 200;
constexpr unsigned kLoginValueSize = 80;  // at most 79 characters
// After the member's second reading failed during its put.
constexpr const char* kMayBeIncomplete = "%s on the adapter may be incomplete: its put was broken off";

void Status(int resId)
{
    if (theInfoLog) theInfoLog->SetStatusText(resId);
}

int NewTmp(const char* prefix)
{
    return theTmpFiles ? theTmpFiles->CreateTmpFile(prefix) : -1;
}

void DeleteTmp(int& number)
{
    if (number >= 0 && theTmpFiles) theTmpFiles->Delete(number);
    number = -1;
}

using text::Lower;

// A file of this program's own (chip.ini as composed) read whole; false when it cannot be.
bool ReadSmallFile(const char* path, std::string& bytes)
{
    CUniqueFile f(std::fopen(path, "rb"));
    if (!f) return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) bytes.append(buf, n);
    return !std::ferror(f.get());
}

// The adapter's start-up and checksum files, which their own steps put.
bool TakenByOwnStep(const char* remoteName)
{
    const std::string lower = Lower(remoteName);
    return lower.find("chip.ini") != std::string::npos || lower.find("crc.ini") != std::string::npos;
}

// The folder and the file name of a remote path with "/" or "\\" separators ("a:" for a file at a
// drive's root).
void SplitRemote(const std::string& remote, std::string& folder, std::string& name)
{
    const size_t slash = remote.find_last_of("/\\");
    const size_t colon = remote.find(':');
    const size_t cut = slash != std::string::npos ? slash : colon;
    folder = cut == std::string::npos ? std::string() : remote.substr(0, cut + (cut == colon ? 1 : 0));
    name = cut == std::string::npos ? remote : remote.substr(cut + 1);
}

// The entry's path inside the part (the part's own name and its "\" dropped), without a trailing
// separator. False when the path would climb out of the folder it is copied into.
bool InnerName(const char* entry, std::string& inner)
{
    inner = entry ? entry : "";
    const size_t cut = inner.find('\\');
    inner.erase(0, cut == std::string::npos ? inner.size() : cut + 1);
    while (!inner.empty() && (inner.back() == '\\' || inner.back() == '/')) inner.pop_back();
    std::string component;
    for (size_t i = 0; i <= inner.size(); ++i) {
        if (i == inner.size() || inner[i] == '\\' || inner[i] == '/') {
            if (component == "..") return false;
            component.clear();
        } else {
            component += inner[i];
        }
    }
    return true;
}

// The remote folder in front, "/" separators.
std::string RemoteName(const std::string& inner, const char* remoteFolder)
{
    std::string remote = std::string(remoteFolder ? remoteFolder : "") + inner;
    std::replace(remote.begin(), remote.end(), '\\', '/');
    return remote;
}

struct PutProgress
{
    long expectedMs;
};

void OnPutTick(void* ctx, long elapsedMs)
{
    const auto* p = static_cast<const PutProgress*>(ctx);
    if (!theInfoLog) return;
    const long long percent = static_cast<long long>(elapsedMs) * 100 / std::max<long>(p->expectedMs, kMinExpectedMs);
    theInfoLog->SetDataProgress(static_cast<int>(std::min<long long>(percent, 100)));
}

} // namespace

CUpgKx16files::CUpgKx16files() : m_ftp(std::make_unique<CFtpConnection>())
{
    m_ftp->m_nTimeout = kFtpTimeout;
    m_ftp->m_nRetries = kFtpRetries;
    m_ftp->SetPassiveMode(true);
}

CUpgKx16files::~CUpgKx16files()
{
    m_ftp->Disconnect();
    Status(IDS_NO_CONNECTION);
}

void CUpgKx16files::SetAddress(const char* address)
{
    m_ftp->SetHost(address ? address : "");
    CUpgFiles::SetAddress(address);
}

void CUpgKx16files::ApplyTimeouts()
{
    CUpgFiles::ApplyTimeouts();
    m_ftp->m_nTimeout = m_timeouts.m_nFtpTimeout;
    m_ftp->m_nRetries = m_timeouts.m_nFtpRetry;
    m_ftp->SetPassiveMode(m_timeouts.m_nFtpPassiveMode != 0);
}

void CUpgKx16files::CloseAll()
{
    CUpgFiles::CloseAll();
    m_ftp->Disconnect();
}

void CUpgKx16files::SetTelnetTimeout(int seconds)
{
    m_telnet->m_nTimeout = seconds < 1 ? m_timeouts.m_nTelnetTimeout : seconds;
}

int CUpgKx16files::OpenFtp()
{
    if (!m_ftp->IsConnected()) {
        Status(IDS_CONNECTING);
        m_ftp->m_nTimeout = kFtpOpenTimeout;
        m_ftp->m_nRetries = kFtpOpenRetries;
        // A refused queue (a request still pending) counts as done.
        if (m_ftp->Open() == 0 && WaitLink(*m_ftp, kFtpOpenPollMs) != 0) {
            CloseAll();
            return -1;
        }
    }
    Status(IDS_CONNECTED);
    return 0;
}

int CUpgKx16files::CloseFtp()
{
    const int r = m_ftp->Close();
    if (r != 0 && r != CGenConnection::kClosePending) {
        Status(IDS_ERROR);
        return -1;
    }
    Status(IDS_NO_CONNECTION);
    return 0;
}

int CUpgKx16files::ReconnectFtp()
{
    CloseFtp();
    Status(IDS_ERROR);
    // Give the adapter's server time to drop the broken session before logging in again.
    std::this_thread::sleep_for(std::chrono::milliseconds(kReconnectPauseMs));
    return OpenFtp();
}

int CUpgKx16files::GetFile(const char* remoteName, const char* localPath)
{
    if (!remoteName || !localPath) return -1;
    if (std::strstr(remoteName, "b:")) {
        if (m_ftp->ChangeDir("b:") != 0 || WaitLink(*m_ftp, kFtpFilePollMs) != 0) return -1;
    }
    if (m_ftp->Get(remoteName, localPath) != 0 || WaitLink(*m_ftp, kFtpFilePollMs) != 0) return -1;
    LogLineF(kLogPlain, IDS_LOADED, remoteName);
    return 0;
}

int CUpgKx16files::PutChipFile(const char* remoteName, const char* localPath)
{
    if (!remoteName) return -1;
    if (m_plan) {
        // A put of a file that is not there fails in a real run too (no chip.ini was fetched).
        CUniqueFd readable(::open(localPath ? localPath : "", O_RDONLY | O_CLOEXEC));
        if (!readable.Valid()) return -1;
        m_plan->Step(std::string("write ") + remoteName);
        if (std::strcmp(remoteName, kChipIniPath) == 0) m_plan->ChipIni("would be written");
        return 0;
    }
    if (m_ftp->Put(localPath ? localPath : "", remoteName) != 0 || WaitLink(*m_ftp, kFtpFilePollMs) != 0) return -1;
    // The adapter starts from its chip.ini and judges the next run by its crc.ini: both checked as
    // the files of a part are.
    if (m_verify != EVerify::None && TakenByOwnStep(remoteName) &&
        VerifyChipFile(remoteName, localPath ? localPath : "") != 0)
        return -1;
    if (std::strcmp(remoteName, kChipIniPath) == 0) LogLine(kLogPlain, IDS_CHIP_UPLOADED);
    return 0;
}

int CUpgKx16files::MakeDir(const char* folder)
{
    if (!folder) return -1;
    if (m_plan) {
        // A folder that is there already (the server goes into it) needs nothing.
        if (!m_plan->FolderPlanned(folder) &&
            !(m_ftp->ChangeDir(folder) == 0 && WaitLink(*m_ftp, kFtpDirPollMs) == 0))
            m_plan->MakeFolder(folder);
        Status(IDS_CONNECTED);
        return 0;
    }
    const int attempts = m_ftp->m_nRetries;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (m_ftp->MakeDir(folder) == 0) {
            if (WaitLink(*m_ftp, kFtpDirPollMs) == 0) return 0;
            // The server refuses a folder that an earlier upgrade left: it is what was asked for.
            if (m_ftp->ChangeDir(folder) == 0 && WaitLink(*m_ftp, kFtpDirPollMs) == 0) {
                Status(IDS_CONNECTED);
                return 0;
            }
        }
        if (ReconnectFtp() != 0) return -1;
    }
    return -1;
}

int CUpgKx16files::MakeRemoteFolder(const char* remoteFolder)
{
    const std::string folder = RemoteName("", remoteFolder);
    // Every folder on the way, outermost first; a drive ("a:") and the root are there already.
    for (size_t end = folder.find('/'); ; end = folder.find('/', end + 1)) {
        const std::string path = folder.substr(0, end);
        const bool drive = !path.empty() && path.back() == ':' && path.find('/') == std::string::npos;
        if (!path.empty() && !drive && path.back() != '/' && MakeDir(path.c_str()) != 0) return -1;
        if (end == std::string::npos) return 0;
    }
}

int CUpgKx16files::PutFile(const char* localPath, const char* remoteName, int size)
{
    if (!localPath || !remoteName) return -1;
    // The adapter's start-up and checksum files are handled by their own steps.
    if (TakenByOwnStep(remoteName)) {
        CountFileDone(size);
        return 0;
    }

    if (m_plan) {
        m_plan->Send(remoteName, static_cast<uint64_t>(std::max(size, 0)));
        return 0;
    }

    const char* last = std::strrchr(remoteName, '/');
    if (theInfoLog) theInfoLog->SetStatusText(last ? last + 1 : remoteName);
    PutProgress progress{size / std::max(m_nThroughput, 1)};

    const int attempts = m_ftp->m_nRetries;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        CEntryUpload entry;
        if (!m_sendMember.empty()) entry.Start(*m_ftp, m_sendMember, static_cast<uint64_t>(size), m_sendHeld);
        if (m_ftp->Put(localPath, remoteName) == 0) {
            const int r = WaitLink(*m_ftp, kFtpFilePollMs, OnPutTick, &progress);
            if (theInfoLog) theInfoLog->SetDataProgress(100);
            // The member read well once and not the second time: reading it again is no cure.
            if (entry.Started() && !entry.Finish()) {
                m_sendError = entry.Error();
                return kEntryCut;
            }
            if (r == 0) {
                CountFileDone(size);
                m_nTransferTime += m_ftp->GetLastTransferTime();
                m_nThroughput = std::max(1, m_nTransferTime > 0 ? m_nBytesDone / m_nTransferTime : 1);
                return 0;
            }
        }
        entry.Finish();
        if (ReconnectFtp() != 0) break;
    }
    return -1;
}

int CUpgKx16files::UploadPart(const char* part, const char* remoteFolder)
{
    if (theInfoLog) theInfoLog->ResetFileProgress();
    if (m_bCrcControlled && m_nCrcCheck == -2) {
        LogLine(kLogResult, IDS_IN_DATE);
        if (m_plan) m_plan->PartInDate(part ? part : "", m_nFileCount);
        m_nFileCount = 0;
        // The mark is for this part only: a later plain copy must not be skipped.
        m_bCrcControlled = 0;
        return 0;
    }

    // The walk checks the next files on its own thread while the current one is put.
    CPartWalk walk;
    tagPartEntry e = walk.Next();
    if (e.pos < -1) LogUnreadableEntry(part, e.reason);
    if (e.pos < 0) return -1;
    // The part's entries go below the remote folder: it must be there first.
    if (MakeRemoteFolder(remoteFolder) != 0) {
        LogLineF(kLogError, IDS_UPGRADE_FAILED, RemoteName("", remoteFolder).c_str());
        return -1;
    }
    m_putFiles.clear();
    m_nVerified = 0;
    while (e.pos >= 0) {
        if (SendEntry(e.name.c_str(), e.size, e.isFolder, e.held ? &e.bytes : nullptr, remoteFolder) != 0) return -1;
        e = walk.Next();
    }
    // -1 is the end of the part; anything below is an entry that could not be read, which must not
    // pass for a complete upload.
    if (e.pos < -1) {
        LogUnreadableEntry(part, e.reason);
        return -1;
    }
    // Before the checksum file: a part that failed its check is sent again by the next run.
    if (m_verify == EVerify::Size && VerifySizes() != 0) {
        LogLineF(kLogError, IDS_UPGRADE_FAILED, part ? part : "");
        return -1;
    }
    if (m_verify != EVerify::None) ReportVerified(m_nVerified, m_verify);

    if (m_bCrcControlled && m_nCrcCheck > 0) {
        // The adapter keeps the checksum of what it now holds. Unchecked, a checksum file that did
        // not arrive only makes the next run send the part again; a check that fails is a failure.
        const int put = PutChipFile(m_strRemoteCrcPath.c_str(), CTmpFile::PathOf(m_nCrcCheck));
        DeleteTmp(m_nCrcCheck);
        if (put != 0 && m_verify != EVerify::None) {
            m_bCrcControlled = 0;
            LogLineF(kLogError, IDS_UPGRADE_FAILED, part ? part : "");
            return -1;
        }
    }
    m_bCrcControlled = 0;
    return 0;
}

void CUpgKx16files::LogUnreadableEntry(const char* part, const std::string& why)
{
    LogLine(kLogError, why);
    LogLineF(kLogError, IDS_UPGRADE_FAILED, part ? part : "");
}

int CUpgKx16files::SendEntry(const char* name, uint64_t size, bool isFolder, const std::string* held,
                             const char* remoteFolder)
{
    std::string inner;
    const bool usable = InnerName(name, inner);
    const std::string remote = RemoteName(inner, remoteFolder);
    if (!usable || (inner.empty() && !isFolder)) {
        LogLineF(kLogError, IDS_UPGRADE_FAILED, name);
        return -1;
    }
    if (isFolder) {
        // The part's own folder, when listed, is the remote folder itself.
        return !inner.empty() && MakeDir(remote.c_str()) != 0 ? -1 : 0;
    }
    int r = -1;
    if (size <= static_cast<uint64_t>(INT32_MAX)) {
        m_sendMember = name;
        m_sendHeld = held;
        // The member's name stands for the local file in the link's failure texts.
        r = PutFile(name, remote.c_str(), static_cast<int>(size));
        m_sendMember.clear();
        m_sendHeld = nullptr;
    }
    if (r == kEntryCut) {
        LogLine(kLogError, m_sendError);
        LogTextF(kLogError, kMayBeIncomplete, remote.c_str());
    }
    if (r == 0 && !TakenByOwnStep(remote.c_str())) {
        if (m_verify == EVerify::Size) m_putFiles.push_back({remote, size});
        if (m_verify == EVerify::Full && (r = VerifyReadBack(remote, name, size, held)) != 0) UncountFileDone();
    }
    if (r != 0) {
        LogLineF(kLogError, IDS_UPGRADE_FAILED, remote.c_str());
        return -1;
    }
    return 0;
}

int CUpgKx16files::VerifySizes()
{
    return VerifySizes(m_putFiles);
}

int CUpgKx16files::VerifySizes(const std::vector<tagPutFile>& files)
{
    // The folders in the order their first file was put.
    std::vector<std::string> folders;
    for (const auto& f : files) {
        std::string folder, name;
        SplitRemote(f.remote, folder, name);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    int result = 0;
    for (const auto& folder : folders) {
        const bool listedOk = m_ftp->List(folder.c_str()) == 0 && WaitLink(*m_ftp, kFtpDirPollMs) == 0;
        if (!listedOk) {
            LogTextF(kLogError, "Verify: the adapter's listing of %s could not be read", folder.c_str());
            result = -1;
        }
        const ftplisting::Sizes listed = listedOk ? ftplisting::Parse(m_ftp->GetListing()) : ftplisting::Sizes();
        for (const auto& f : files) {
            std::string fileFolder, name;
            SplitRemote(f.remote, fileFolder, name);
            if (fileFolder != folder) continue;
            const auto it = listed.find(Lower(name));
            if (!listedOk) {
                UncountFileDone();  // not confirmed
            } else if (it == listed.end()) {
                LogTextF(kLogError, "Verify: %s is not in the adapter's listing of %s", f.remote.c_str(), folder.c_str());
                UncountFileDone();
                result = -1;
            } else if (it->second != f.size) {
                LogTextF(kLogError, "Verify: %s on the adapter has %llu bytes, not %llu", f.remote.c_str(),
                         static_cast<unsigned long long>(it->second), static_cast<unsigned long long>(f.size));
                UncountFileDone();
                result = -1;
            } else {
                ++m_nVerified;
            }
        }
    }
    Status(IDS_CONNECTED);
    return result;
}

int CUpgKx16files::VerifyChipFile(const char* remoteName, const char* localPath)
{
    std::string bytes;
    if (!ReadSmallFile(localPath, bytes)) {
        LogTextF(kLogError, "Verify: %s could not be read again", localPath);
        return -1;
    }
    // Counted apart: the counts are the part's files.
    const int partVerified = m_nVerified, partDone = m_nFilesDone;
    const int r = m_verify == EVerify::Full ? VerifyReadBack(remoteName, localPath, bytes.size(), &bytes)
                                            : VerifySizes({{remoteName, bytes.size()}});
    m_nVerified = partVerified;
    m_nFilesDone = partDone;
    if (r == 0) LogTextF(kLogResult, "Verified on the adapter: %s (%s)", remoteName, verifymode::Name(m_verify));
    return r;
}

int CUpgKx16files::VerifyReadBack(const std::string& remote, const char* member, uint64_t size,
                                  const std::string* held)
{
    uint32_t wanted = 0;
    if (held) {
        wanted = fastcrc::Update(0, held->data(), held->size());
    } else if (!TPack_StreamArchiveFile(member, [&wanted](const char* data, size_t n) {
                   wanted = fastcrc::Update(wanted, data, n);
                   return true;
               })) {
        LogTextF(kLogError, "Verify: %s could not be read again from the archive", member);
        return -1;
    }
    // Called on the link's worker; read here only after the request has ended.
    uint32_t got = 0;
    if (m_ftp->ReadBack(remote.c_str(), size, [&got](const char* data, size_t n) { got = fastcrc::Update(got, data, n); }) != 0 ||
        WaitLink(*m_ftp, kFtpFilePollMs) != 0) {
        LogTextF(kLogError, "Verify: %s could not be read back from the adapter", remote.c_str());
        return -1;
    }
    const uint64_t have = m_ftp->ReadBackSize();
    if (have != size) {
        LogTextF(kLogError, "Verify: %s read back from the adapter has %s%llu bytes, not %llu", remote.c_str(),
                 have > size ? "more than " : "", static_cast<unsigned long long>(have > size ? size : have),
                 static_cast<unsigned long long>(size));
        return -1;
    }
    if (got != wanted) {
        LogTextF(kLogError, "Verify: %s read back from the adapter differs from the archive (CRC-32 %08X, not %08X)",
                 remote.c_str(), got, wanted);
        return -1;
    }
    ++m_nVerified;
    return 0;
}

int CUpgKx16files::CheckCrc(const char* part)
{
    if (m_nCrcCheck > 0) DeleteTmp(m_nCrcCheck);
    m_nCrcCheck = -1;
    CTmpFile archiveCrc("br");
    if (!archiveCrc.Valid() || !TPack_GetArchiveFile(archiveCrc.Path(), "crc.ini")) return -1;
    CTmpFile actual("cr");
    if (!actual.Valid()) return -1;
    CCrcIni crc;
    crc.SetPath(archiveCrc.Path());
    crc.WriteActual(part ? part : "", actual.Path());

    bool installed = false;
    if (m_nCrcCopy > 0) {
        CCrcIni adapter;
        adapter.SetPath(CTmpFile::PathOf(m_nCrcCopy));
        CCrcIni fresh;
        fresh.SetPath(actual.Path());
        const uint32_t wanted = fresh.GetCrc("actual_crc");
        // 0 is what a part without a checksum entry gives: it never proves the part installed.
        installed = wanted != 0 && adapter.GetCrc("actual_crc") == wanted;
    }
    // The new checksum file stays as the crc check until the part is put.
    m_nCrcCheck = installed ? -2 : actual.Release();
    return m_nCrcCheck;
}

int CUpgKx16files::PrepareTelnet(int label, const char* crcFolder)
{
    std::string user = CSettings::DefaultLogin();
    std::string password = user;
    int enable = 1;

    const bool ftpWasConnected = m_ftp->IsConnected();
    m_telnet->SetCharDelay(0);

    int fetch = -1;
    if (OpenFtp() == 0) {
        DeleteTmp(m_nChipCopy);
        m_nChipCopy = NewTmp("oc");
        fetch = m_nChipCopy >= 0 ? GetFile(kChipIniPath, CTmpFile::PathOf(m_nChipCopy)) : -1;
        m_bChipFetched = fetch == 0;

        DeleteTmp(m_nCrcCopy);
        m_nCrcCopy = NewTmp("or");
        m_strRemoteCrcPath = std::string(crcFolder && *crcFolder ? crcFolder : kDefaultCrcFolder) + "crc.ini";
        if (m_nCrcCopy >= 0 && GetFile(m_strRemoteCrcPath.c_str(), CTmpFile::PathOf(m_nCrcCopy)) != 0)
            DeleteTmp(m_nCrcCopy);
    }
    if (!ftpWasConnected) CloseFtp();

    if (fetch == 0) {
        const char* chip = CTmpFile::PathOf(m_nChipCopy);
        enable = GetPrivateProfileIntA("TELNET", "ENABLE", 1, chip);
        char value[kLoginValueSize] = {};
        GetPrivateProfileStringA("TELNET", "USER0", user.c_str(), value, sizeof value, chip);
        user = Lower(value);
        GetPrivateProfileStringA("TELNET", "PASSWORD0", password.c_str(), value, sizeof value, chip);
        password = Lower(value);
        // The copy that may go back to the adapter keeps its console on the shell.
        WritePrivateProfileStringA("STDIO", "FOCUS", "SHELL", chip);
    }
    m_telnet->SetLogin(user.c_str(), password.c_str());

    m_bTelnetOff = enable == 0;
    if (label <= 0) return fetch;
    if (enable == 0) return label;

    char answer[64] = {};
    int length = sizeof answer;
    if (OpenTelnet() == 0 && TelnetCommand("null", "Username", answer, &length) == 0) return 0;
    LogLine(kLogError, IDS_TELNET_DISABLED);
    CloseTelnet();
    return label;
}

void CUpgKx16files::ReadSerial()
{
    m_telnet->m_nTimeout = kSerialTimeout;
    char answer[256] = {};
    int length = sizeof answer;
    if (TelnetCommand("ver\\n", "Bootstrap|Build", answer, &length) != 0) return;
    const char* p = std::strstr(answer, "serial");
    if (p) p = std::strchr(p, '=');
    if (p) p = std::strpbrk(p, "0123456789abcdef");
    if (!p) return;
    size_t n = 0;
    while (n < 10 && p[n] && std::isxdigit(static_cast<unsigned char>(p[n]))) {
        m_szSerial[n] = p[n];
        ++n;
    }
    m_szSerial[n] = '\0';
}

int CUpgKx16files::TelnetCommandPair(const char* first, const char* second, const char* answer)
{
    if (TelnetCommand(first, answer) == 0 || TelnetCommand(second, answer) == 0) {
        ReadSerial();
        return 0;
    }
    return -1;
}

int CUpgKx16files::PrepareShell(int count, int label, const char* text, const char* answer)
{
    if (!m_telnet->IsConnected()) return -1;
    if (theInfoLog) theInfoLog->AppendStatusText(IDS_PREPARING);
    std::memset(m_szSerial, 0, sizeof m_szSerial);

    for (int i = 0; i < count; ++i) {
        if (TelnetCommand("esc", answer) == 0) {
            ReadSerial();
            return 0;
        }
    }
    if (TelnetCommandPair(text ? text : "", "\\n", answer) == 0) return 0;

    // Without a fetched chip.ini the lookup gives its default: no focus key.
    const int key = GetPrivateProfileIntA("STDIO", "FOCUSKEY", 0, CTmpFile::PathOf(m_nChipCopy));
    if (key == 0) return label;
    const char focus[] = {static_cast<char>(key & 0xFF), '\r', '\n', '\0'};
    if (TelnetCommandPair(focus, "\\n", answer) == 0) return 0;
    return label;
}

int CUpgKx16files::Finish()
{
    DeleteTmp(m_nChipCopy);
    m_bChipFetched = false;
    m_bTelnetOff = false;
    DeleteTmp(m_nCrcCopy);
    if (m_nCrcCheck > 0) DeleteTmp(m_nCrcCheck);
    m_nCrcCheck = -1;
    m_bCrcControlled = 0;
    m_strRemoteCrcPath.clear();
    std::memset(m_szSerial, 0, sizeof m_szSerial);
    return 0;
}
