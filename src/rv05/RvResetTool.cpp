#include "rv05/RvResetTool.h"

#include "app/CtrlInfoLog.h"
#include "app/TextEscape.h"
#include "base/UniqueFd.h"
#include "rv05/ProgressTarget.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace {

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Why the image cannot be sent, or empty when it can: checked before anything goes to the
// converter, whose boot loader clears its memory after a transfer that it took as complete.
std::string ImageProblem(const char* path)
{
    const CUniqueFd fd(::open(path ? path : "", O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_size == 0) return "the file is empty";
    return {};
}

} // namespace

CRvResetTool::CRvResetTool() { SetToolTimeout(kShortTimeout); }

CRvResetTool::~CRvResetTool()
{
    if (m_link.IsConnected() || m_link.IsBusy()) {
        m_link.SetBreak();
        m_link.WaitDone(WAIT_INFINITE_MS);
        m_link.Close();
    }
}

void CRvResetTool::SetToolTimeout(int seconds)
{
    m_nTimeout = seconds;
    m_link.SetTimeout(seconds);
}

void CRvResetTool::Cancel()
{
    // The flag first: an operation that queues a request after this sees it and breaks again.
    m_cancel.store(true);
    m_link.SetBreak();
    // Pause tests the flag under this lock. Taking it before the notify keeps the wake-up from
    // falling between that test and the start of the wait, where it would be lost.
    std::lock_guard<std::mutex> g(m_pauseLock);
    m_pauseWake.notify_all();
}

void CRvResetTool::Begin()
{
    m_cancel.store(false);
    m_link.SetBreak(false);
}

bool CRvResetTool::Pause(int ms)
{
    std::unique_lock<std::mutex> g(m_pauseLock);
    return !m_pauseWake.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_cancel.load(); });
}

// The break is repeated at each poll, so a request queued just after Cancel's own break is still
// broken off.
int CRvResetTool::WaitLink()
{
    while (!m_link.WaitDone(kPollMs))
        if (m_cancel.load()) m_link.SetBreak();
    return m_link.GetResult();
}

int CRvResetTool::Expect(const char* text)
{
    m_answer.Clear();
    const int64_t start = NowMs();
    for (;;) {
        if (m_cancel.load()) return kFailed;
        if (m_link.Receive(m_readBuffer, kReadSize) != 0) {
            LogLine(kLogError, MSG_ERROR);
            return kFailed;
        }
        if (m_cancel.load()) m_link.SetBreak();
        if (WaitLink() != 0) {
            if (m_cancel.load()) return kFailed;
            LogLine(kLogInfo, MSG_TIMEOUT);
            return kNoAnswer;
        }
        m_answer.Append(m_readBuffer, size_t(m_link.GetReceivedCount()));
        if (m_answer.Contains(text)) return kOk;
        if (m_answer.Contains(CExpectMatcher::kWaitSet) && m_nTimeout < kLongTimeout) SetToolTimeout(kLongTimeout);
        if (NowMs() - start >= int64_t(m_nTimeout) * 1000) return kNoAnswer;
    }
}

int CRvResetTool::SendChar(char c)
{
    if (m_cancel.load()) return kFailed;
    if (m_link.Send(&c, 1) != 0) return kFailed;
    return WaitLink() == 0 ? kOk : kFailed;
}

int CRvResetTool::Handshake()
{
    if (SendChar('H') != kOk) return kFailed;
    return Expect("\\>");
}

int CRvResetTool::OpenLink(int port)
{
    m_link.SetPort(port);
    m_link.SetBaudRate(kBaudRate);
    m_link.SetTimeout(m_nTimeout);
    if (m_link.Open() != 0) return kFailed;
    const int rc = WaitLink();
    // The worker of a failed open would refuse every later Open: end it (nothing is logged).
    if (rc != 0) m_link.Close();
    return rc;
}

void CRvResetTool::LogAnswer()
{
    LogLine(kLogError, m_answer.LogText());
}

int CRvResetTool::TestConnection(int port)
{
    Begin();
    if (int rc = OpenLink(port); rc != 0) return rc;
    const int rc = Handshake();
    m_link.Close();
    return rc;
}

int CRvResetTool::ResetToDefaults(int port)
{
    Begin();
    if (int rc = OpenLink(port); rc != 0) return rc;
    int rc = Handshake();
    if (rc == kOk) {
        if (SendChar('T') != kOk) rc = kFailed;
        else if (Expect("ok") != kOk) rc = kNoAnswer;
    }
    m_link.Close();
    return rc;
}

int CRvResetTool::TransmitWithProgress(const char* path, IProgressTarget* bar)
{
    m_link.SetBreak(false);
    if (m_link.TransmitFile(path) != 0) return kFailed;
    // The cleared break above may have wiped out one that Cancel had just set; the flag still
    // shows it, so the break is set again once the transfer is queued.
    if (m_cancel.load()) m_link.SetBreak();
    int shown = 0;
    while (!m_link.WaitDone(kPollMs)) {
        if (m_cancel.load()) m_link.SetBreak();
        const int percent = m_link.GetProgress();
        // The bar only moves forward; a percentage that repeats or falls back is not shown.
        if (percent > shown) {
            shown = percent;
            bar->SetPos(percent);
        }
    }
    tagCONNREQ r;
    m_link.IsBusy(&r);
    if (r.result == 0 && r.state == 0) bar->SetPos(100);
    // A broken-off transfer answers its state (-1); one that failed answers -1 as well: a loader
    // that says nothing afterwards must not pass for one that took the image.
    if (r.state != 0) return r.state;
    return r.result == 0 ? kOk : kFailed;
}

int CRvResetTool::UpgradeBios(int port, const char* path, IProgressTarget* bar)
{
    if (!bar || !bar->IsWindow()) return kNoProgressBar;
    Begin();
    bar->SetRange(0, kBarMax);
    bar->SetPos(0);
    if (const std::string why = ImageProblem(path); !why.empty()) {
        LogLine(kLogError, "BIOS image " + EscapeControlChars(path ? path : "") + ": " + why + ", nothing was sent");
        return kFailed;
    }
    if (int rc = OpenLink(port); rc != 0) return rc;
    int rc = Handshake();
    if (rc == kOk && SendChar('0') != kOk) rc = kFailed;
    else if (rc == kOk && Expect("ccc") != kOk) rc = kNoAnswer;
    if (rc == kOk) {
        const int transfer = TransmitWithProgress(path, bar);
        if (transfer != kOk || m_cancel.load()) {
            rc = kFailed;
        } else {
            SetToolTimeout(kLongTimeout);
            if (Expect("mode") != kOk) {
                if (m_cancel.load()) {
                    rc = kFailed;
                } else {
                    LogAnswer();
                    rc = m_answer.Contains("fail") ? kFailed : transfer;
                }
            }
        }
    }
    if (rc == kOk) {
        if (!Pause(kPauseBeforeClearMs)) {
            rc = kFailed;
        } else {
            bar->SetPos(kBarMemoryClear);
            if (SendChar('I') != kOk || Expect("clean mp") != kOk || SendChar('1') != kOk || Expect("ok") != kOk) {
                LogAnswer();
                rc = kFailed;
            } else {
                bar->SetPos(kBarMax);
            }
        }
    }
    m_link.Close();
    return rc;
}
