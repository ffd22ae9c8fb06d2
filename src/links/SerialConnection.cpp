#include "links/SerialConnection.h"

#include "app/CtrlInfoLog.h"
#include "links/pcomm/Pcomm.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kFirstReadDelayMs = 10;
constexpr int kWaitStepMs = 500;
constexpr char kPrefix[] = "SERIAL>> ";

void ShowStatus(int resId)
{
    if (theInfoLog) theInfoLog->SetStatusText(resId);
}

} // namespace

CSerialConnection::~CSerialConnection() { CloseOnDestroy(); }

int CSerialConnection::SendReceive(const char*, int, char*, int) { return -1; }

int CSerialConnection::TransmitFile(const char* path)
{
    // Checked before the path is written, since a running transfer still reads it.
    if (IsBusy()) return -1;
    std::snprintf(m_szFilePath, sizeof m_szFilePath, "%s", path ? path : "");
    return QueueCode(REQ_TRANSMITFILE);
}

int CSerialConnection::GetProgress()
{
    tagCONNREQ r;
    IsBusy(&r);
    return r.state;
}

// Read it after the receive has ended: until DoReceive starts, the field still holds the caller's
// capacity.
int CSerialConnection::GetReceivedCount()
{
    tagCONNREQ r;
    IsBusy(&r);
    return r.recvCapacity;
}

void CSerialConnection::Report(int msgId, int isError, ...)
{
    char line[CCtrlInfoLog::kMaxLine + 1];
    va_list ap;
    va_start(ap, isError);
    FormatMessage(line, sizeof line, kPrefix, msgId, ap);
    va_end(ap);
    Log(line, ReportKind(isError));
}

void CSerialConnection::ReportSystemError()
{
    const int err = pcomm::LastSystemError();
    char text[128];
    std::snprintf(text, sizeof text, "%s", std::strerror(err));
    Report(MSG_SYSTEM_ERROR, 1, text, err);
    ShowStatus(STATUS_ERROR);
}

int CSerialConnection::Execute(int code)
{
    // This code is not in the base switch, which would answer -1.
    if (code == REQ_TRANSMITFILE) return DoTransmit();
    if (code == REQ_SENDRECEIVE) return -1;
    return CGenConnection::Execute(code);
}

int CSerialConnection::DoOpen()
{
    int rc = pcomm::Open(m_nPort);
    if (rc == pcomm::kSystemError) {
        ReportSystemError();
        return -1;
    }
    if (rc != 0) return rc;
    rc = pcomm::SetBaud(m_nPort, m_nBaudRate);
    if (rc != 0) {
        if (rc == pcomm::kSystemError) ReportSystemError();
        pcomm::Close(m_nPort);
        return rc == pcomm::kSystemError ? -1 : rc;
    }
    if (pcomm::SetTimeout(m_nPort, m_nTimeout * 1000) < 0 || pcomm::SetReadMode(m_nPort, -1, 0) < 0) {
        pcomm::Close(m_nPort);
        return -1;
    }
    m_bOpen = 1;
    m_heldLength = 0;
    Report(MSG_OPENED, 0, m_nPort);
    ShowStatus(STATUS_CONNECTED);
    return 0;
}

int CSerialConnection::DoClose()
{
    if (!m_bOpen) return 0;
    if (pcomm::Close(m_nPort) == pcomm::kSystemError) ReportSystemError();
    m_bOpen = 0;
    m_heldLength = 0;
    Report(MSG_CLOSED, 0, m_nPort);
    ShowStatus(STATUS_NO_CONNECTION);
    return 0;
}

int CSerialConnection::DoSend()
{
    const int n = pcomm::Write(m_nPort, m_req.sendData, m_req.sendLength);
    if (n == pcomm::kSystemError) ReportSystemError();
    // A partial write counts as failed: 10 of 12 bytes gives -1.
    return n == m_req.sendLength ? 0 : -1;
}

int CSerialConnection::DeliverHeld(int capacity)
{
    const int copied = m_heldLength < capacity ? m_heldLength : capacity;
    if (copied <= 0) return 0;
    if (m_req.recvBuffer) std::memcpy(m_req.recvBuffer, m_held, size_t(copied));
    m_heldLength -= copied;
    std::memmove(m_held, m_held + copied, size_t(m_heldLength));
    SetReceivedCount(copied);
    return copied;
}

int CSerialConnection::DoReceive()
{
    const int capacity = m_req.recvCapacity;
    SetReceivedCount(0);
    // The rest of an earlier read is this receive's answer: it arrived first.
    if (m_heldLength > 0) {
        DeliverHeld(capacity);
        return 0;
    }
    // The port's own wait stands in for the fixed sleeps: it ends as soon as bytes come.
    int waitedMs = 0;
    int n = pcomm::WaitInput(m_nPort, kFirstReadDelayMs);
    if (n >= 0) n = pcomm::Read(m_nPort, m_held, kReadChunk);
    while (n == 0) {
        if (m_nBreak.load()) {
            pcomm::Abort(m_nPort);
            return -1;
        }
        const auto start = std::chrono::steady_clock::now();
        n = pcomm::WaitInput(m_nPort, kWaitStepMs);
        if (n < 0) break;
        if (n == 0) {
            waitedMs += kWaitStepMs;
        } else {
            waitedMs += int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                                .count());
        }
        if (waitedMs >= m_nTimeout * 1000 && n == 0) return -1;
        if (n > 0) n = pcomm::Read(m_nPort, m_held, kReadChunk);
    }
    if (n < 0) {
        if (n == pcomm::kSystemError) ReportSystemError();
        return -1;
    }
    m_heldLength = n;
    DeliverHeld(capacity);
    return 0;
}

int CSerialConnection::OnProgress(long sent, int, const char*, long total, void* self)
{
    auto* link = static_cast<CSerialConnection*>(self);
    // An empty file is all sent once it started.
    long percent = total > 0 ? sent * 100 / total : 100;
    // Sending 10 of 5000 bytes gives 0 percent, which IsBusy would take for finished, so the least
    // is 1.
    if (percent < 1) percent = 1;
    if (percent > 100) percent = 100;
    link->SetProgressState(int(percent));
    // A break ends the transfer: the receiver is told with CAN and is ready for commands again.
    return link->m_nBreak.load() ? -1 : 1;
}

int CSerialConnection::DoTransmit()
{
    Report(MSG_TRANSMITTING, 0, m_szFilePath);
    // Answers to the commands before the transfer are over; the transfer reads its own.
    m_heldLength = 0;
    const int rc = pcomm::TransmitFile(m_nPort, m_szFilePath, &CSerialConnection::OnProgress, this, pcomm::kXmodem1KCrc);
    if (rc >= 0) {
        Report(MSG_TRANSMIT_OK, 0);
        return 0;
    }
    if (rc == pcomm::kFtTimeout) {
        Report(MSG_TIMEOUT, 1);
        ShowStatus(STATUS_TIMEOUT);
    } else if (rc == pcomm::kFtSystemError) {
        ReportSystemError();
    } else {
        Report(MSG_ERROR, 1);
        ShowStatus(STATUS_ERROR);
    }
    return -1;
}
