#include "upgrade/UpgFiles.h"

#include "app/CtrlInfoLog.h"
#include "archive/tpack/TPack.h"
#include "links/TelConnection.h"
#include "links/UdpConnection.h"
#include "upgrade/ScriptLine.h"
#include "upgrade/UpgPlan.h"
#include "base/IniFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace {

// Waits of opening and closing.
constexpr int kLinkPollMs = 150;
// Wait of one telnet exchange.
constexpr int kTelnetPollMs = 250;

void Status(int resId)
{
    if (theInfoLog) theInfoLog->SetStatusText(resId);
}

} // namespace

// These timeouts and retries hold until SetAddress finds theTimeouts set.
CUpgFiles::CUpgFiles()
    : m_telnet(std::make_unique<CTelConnection>()), m_udp(std::make_unique<CUdpConnection>())
{
    m_telnet->m_nTimeout = kTelnetTimeout;
    m_telnet->m_nRetries = kTelnetRetries;
    m_udp->m_nTimeout = kUdpTimeout;
    m_udp->m_nRetries = kUdpRetries;
}

CUpgFiles::~CUpgFiles()
{
    // A link's worker must not outlive the link.
    m_telnet->Disconnect();
    m_udp->Disconnect();
}

void CUpgFiles::SetAddress(const char* address)
{
    m_strAddress = address ? address : "";
    m_telnet->SetHost(m_strAddress.c_str());
    m_udp->SetHost(m_strAddress.c_str());
    ApplyTimeouts();
}

void CUpgFiles::SetTimeouts(const tagCONNTIMEOUTS& values)
{
    m_timeouts = values;
    ApplyTimeouts();
}

void CUpgFiles::ApplyTimeouts()
{
    m_telnet->m_nTimeout = m_timeouts.m_nTelnetTimeout;
    m_udp->m_nTimeout = m_timeouts.m_nUdpTimeout;
    m_udp->m_nRetries = m_timeouts.m_nUdpRetry;
}

void CUpgFiles::SetUdpPort(int port)
{
    m_udp->m_nPort = port;
}

void CUpgFiles::CloseAll()
{
    m_telnet->Disconnect();
    m_udp->Disconnect();
}

// Blocks the calling thread until the link is done and returns the link's result unchanged, so
// each caller decides what counts as success: 0 when opening, 1 for a telnet command. onTick runs
// on this thread after each slice that ended without a result.
int CUpgFiles::WaitLink(CGenConnection& link, int pollMs, void (*onTick)(void*, long), void* ctx)
{
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    bool noted = false;
    // At least 1 ms, so that a pollMs of zero or less does not turn the loop into a busy one.
    const uint32_t slice = pollMs > 0 ? static_cast<uint32_t>(pollMs) : 1u;
    while (!link.WaitDone(slice)) {
        const long elapsed =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count());
        // The note is appended to the status text, so noted keeps it from being added again on
        // every later slice. The time is checked between slices, so the note can come up to about
        // one slice late.
        if (!noted && elapsed >= kWaitNoteMs) {
            if (theInfoLog) theInfoLog->AppendStatusText(IDS_WAITING);
            noted = true;
        }
        if (onTick) onTick(ctx, elapsed);
    }
    const int result = link.GetResult();
    if (result == -1) Status(IDS_ERROR);
    else if (result == -2) Status(IDS_TIMEOUT);
    return result;
}

int CUpgFiles::OpenTelnet()
{
    Status(IDS_CONNECTING);
    // A refused queue (a request still pending) counts as done.
    if (m_telnet->Open() == 0 && WaitLink(*m_telnet, kLinkPollMs) != 0) {
        CloseTelnet();
        return -1;
    }
    Status(IDS_CONNECTED);
    return 0;
}

// A close that is still pending counts as closed.
int CUpgFiles::CloseTelnet()
{
    const int r = m_telnet->Close();  // waits for the worker's end itself
    if (r != 0 && r != CGenConnection::kClosePending) {
        Status(IDS_ERROR);
        return -1;
    }
    Status(IDS_NO_CONNECTION);
    return 0;
}

int CUpgFiles::OpenUdp()
{
    if (m_udp->Open() == 0 && WaitLink(*m_udp, kLinkPollMs) != 0) return -1;
    return 0;
}

int CUpgFiles::CloseUdp()
{
    const int r = m_udp->Close();
    if (r != 0 && r != CGenConnection::kClosePending) {
        Status(IDS_ERROR);
        return -1;
    }
    return 0;
}

int CUpgFiles::TelnetCommand(const char* command, const char* expected, char* buffer, int* length)
{
    if (m_plan && !CUpgPlan::IsShellRead(command)) {
        // Held back, and taken as answered: the plan goes on as the run would when it works.
        m_plan->Step(std::string("send \"") + (std::strpbrk(command, "{}") ? "(a secret)" : command) +
                     "\" to the shell");
        if (buffer && length && *length > 0) {
            buffer[0] = '\0';
            *length = 0;
        }
        return 0;
    }
    int result = -1;
    if (m_telnet->SendCommandExpect(command ? command : "", expected ? expected : "") == 0) {
        // The link answers 1 when an expected answer arrived.
        if (WaitLink(*m_telnet, kTelnetPollMs) == 1) result = 0;
        if (buffer && length && *length > 0) {
            const int have = std::max(0, m_telnet->GetReceivedLength());
            const int n = std::min(have, *length - 1);
            std::memcpy(buffer, m_telnet->GetReceived(), static_cast<size_t>(n));
            buffer[n] = '\0';
            *length = n;
        }
    } else if (buffer && length && *length > 0) {
        buffer[0] = '\0';
        *length = 0;
    }
    Status(IDS_CONNECTED);
    return result;
}

int CUpgFiles::Prepare(std::string args, bool& biosForced)
{
    biosForced = false;
    const char step = args.empty() ? 0 : args[0];
    std::string rest = args.empty() ? std::string() : args.substr(1);
    int r;
    switch (step) {
    case '1': {
        const int label = ini::ParseLeadingInt(TakeScriptWord(rest));
        const std::string folder = TakeScriptWord(rest);
        r = PrepareTelnet(label, folder.empty() ? nullptr : folder.c_str());
        biosForced = r > 0;
        return r;
    }
    case '2': {
        const int count = ini::ParseLeadingInt(TakeScriptWord(rest));
        const int label = ini::ParseLeadingInt(TakeScriptWord(rest));
        const std::string text = TakeScriptWord(rest).substr(0, kPrepareTextMax);
        const std::string answer = TakeScriptWord(rest);
        r = PrepareShell(count, label, text.c_str(), answer.c_str());
        biosForced = r >= 1 && r <= 999;
        return r;
    }
    case '3': {
        const int label = ini::ParseLeadingInt(TakeScriptWord(rest));
        r = PutChipIni(label);
        biosForced = r > 0;
        return r;
    }
    case '4': {
        const int label = ini::ParseLeadingInt(TakeScriptWord(rest));
        const std::string part = TakeScriptWord(rest);
        r = CheckCrc(part.c_str());
        if (r == -2 && label >= 1 && m_plan) {
            // The script jumps over the part's copy: the plan names it kept.
            int files = 0;
            TPack_GetArchPartSize(part.c_str(), &files);
            m_plan->PartInDate(part, files);
        }
        return (r == -2 && label >= 1) ? label : 0;
    }
    default:
        return kNotForAdapter;
    }
}

void CUpgFiles::CountPart(const char* part)
{
    int count = 0;
    const uint64_t size = TPack_GetArchPartSize(part, &count);
    // Capped so that a size beyond the int range does not turn negative.
    m_nPartSize = static_cast<int>(std::min<uint64_t>(size, INT32_MAX));
    m_nFileCount = count;
}

void CUpgFiles::CountFileDone(int size)
{
    m_nFilesDone += 1;
    CountBytesDone(size);
}

void CUpgFiles::CountFileKept(int size)
{
    m_nFilesKept += 1;
    CountBytesDone(size);
}

void CUpgFiles::CountBytesDone(int size)
{
    m_nBytesDone += size;
    if (theInfoLog) {
        const long long percent = m_nPartSize > 0 ? static_cast<long long>(m_nBytesDone) * 100 / m_nPartSize : 100;
        theInfoLog->SetFileProgress(static_cast<int>(std::min<long long>(percent, 100)));
    }
}

void CUpgFiles::ReportCount()
{
    if (!theInfoLog) return;
    if (m_plan) {
        // Nothing was sent: the plan says what would be, no count may pass for an upgrade.
        theInfoLog->ResetDataProgress();
        theInfoLog->ResetFileProgress();
        return;
    }
    // Only files sent count as upgraded: a kept file is the adapter's own, whatever its bytes.
    LogLineF(kLogResult, IDS_FILES_UPGRADED, m_nFilesDone, m_nFileCount);
    if (m_nFilesKept > 0) LogTextF(kLogResult, "%d files kept by the adapter", m_nFilesKept);
    LogLine(kLogPlain, m_nFilesDone + m_nFilesKept == m_nFileCount ? IDS_FILES_OK : IDS_FILES_ERROR);
    theInfoLog->ResetDataProgress();
    theInfoLog->ResetFileProgress();
}

void CUpgFiles::ClearCounters()
{
    m_nBytesDone = 0;
    m_nPartSize = 0;
    m_nFileCount = 0;
    m_nFilesDone = 0;
    m_nFilesKept = 0;
}
