#include "links/GenConnection.h"

#include "app/CtrlInfoLog.h"
#include "app/ResStrings.h"

#include <cstdio>
#include <cstring>
#include <mutex>

CGenConnection::CGenConnection() = default;

CGenConnection::~CGenConnection() = default;

void CGenConnection::CloseOnDestroy()
{
    // The worker cannot wait for its own end, so a call from it does nothing.
    if (!m_worker || IsWorkerThread()) return;
    if (IsBusy()) {
        m_nBreak.store(1);
        WaitDone(WAIT_INFINITE_MS);
    }
    Close();
}

bool CGenConnection::IsWorkerThread() const
{
    return m_workerId.load() == std::this_thread::get_id();
}

bool CGenConnection::IsBusy(tagCONNREQ* copy)
{
    std::lock_guard<CdCriticalSection> g(m_lock);
    // Copied whatever the state, so callers can also read the count of a finished request.
    if (copy) *copy = m_req;
    return m_req.state > 0;
}

bool CGenConnection::WaitDone(uint32_t ms)
{
    if (!IsBusy()) return true;
    WaitSpinning(&m_doneEvent, kHandOverSpinUs, ms);
    return !IsBusy();
}

int CGenConnection::GetResult()
{
    std::lock_guard<CdCriticalSection> g(m_lock);
    return m_req.result;
}

bool CGenConnection::FillRequest(int code, const char* sendData, int sendLength, char* recvBuffer, int recvCapacity)
{
    if (IsBusy() || !m_worker) return false;
    std::lock_guard<CdCriticalSection> g(m_lock);
    m_req = tagCONNREQ{};
    m_req.code = code;
    m_req.sendData = sendData;
    m_req.sendLength = sendLength;
    m_req.recvBuffer = recvBuffer;
    m_req.recvCapacity = recvCapacity;
    m_req.state = 1;
    // A receive starts without a break; clearing it here rather than in the worker keeps a break
    // that comes between queuing and the worker taking the request up.
    if (code == REQ_RECEIVE || code == REQ_SENDRECEIVE) m_nBreak.store(0);
    // Reset before the request can finish, so a waiter never sees the previous request's signal.
    m_doneEvent.Reset();
    return true;
}

int CGenConnection::QueueRequest(int code, const char* sendData, int sendLength, char* recvBuffer, int recvCapacity)
{
    if (!FillRequest(code, sendData, sendLength, recvBuffer, recvCapacity)) return -1;
    m_requestEvent.Set();
    return 0;
}

int CGenConnection::RunHere(int code, const char* sendData, int sendLength, char* recvBuffer, int recvCapacity)
{
    // Open and close start and end the worker: they stay its own.
    if (code == REQ_OPEN || code == REQ_CLOSE || IsWorkerThread()) return -1;
    if (!FillRequest(code, sendData, sendLength, recvBuffer, recvCapacity)) return -1;
    Complete(code);
    return 0;
}

void CGenConnection::Complete(int code)
{
    const int result = Execute(code);
    std::lock_guard<CdCriticalSection> g(m_lock);
    m_req.result = result;
    m_req.state = m_nBreak.load() ? -1 : 0;
    m_doneEvent.Set();
}

int CGenConnection::Send(const char* data, int length) { return QueueRequest(REQ_SEND, data, length); }

int CGenConnection::Receive(char* buffer, int capacity)
{
    return QueueRequest(REQ_RECEIVE, nullptr, 0, buffer, capacity);
}

int CGenConnection::SendReceive(const char* data, int length, char* buffer, int capacity)
{
    return QueueRequest(REQ_SENDRECEIVE, data, length, buffer, capacity);
}

int CGenConnection::Open()
{
    if (IsBusy() || m_worker) return -1;
    {
        std::lock_guard<CdCriticalSection> g(m_lock);
        m_req = tagCONNREQ{};
    }
    auto worker = std::make_unique<CdThread>(0, "link");
    if (!worker->Start(&CGenConnection::WorkerEntry, this)) return -1;
    // Stored only after a successful start, so a failed one can be tried again, and before
    // QueueRequest, which refuses without a worker.
    m_worker = std::move(worker);
    return QueueRequest(REQ_OPEN);
}

int CGenConnection::Close()
{
    if (IsBusy() || IsWorkerThread()) return kClosePending;
    if (!m_worker) {
        std::lock_guard<CdCriticalSection> g(m_lock);
        m_req = tagCONNREQ{};
        return 0;
    }
    QueueRequest(REQ_CLOSE);
    // WorkerLoop still writes m_workerId after signalling the end of the request, so the thread
    // itself is awaited before it is dropped.
    Wait(m_worker.get(), WAIT_INFINITE_MS);
    m_worker.reset();
    return GetResult();
}

unsigned CGenConnection::WorkerEntry(void* self)
{
    return static_cast<CGenConnection*>(self)->WorkerLoop();
}

unsigned CGenConnection::WorkerLoop()
{
    m_workerId.store(std::this_thread::get_id());
    for (;;) {
        WaitSpinning(&m_requestEvent, kHandOverSpinUs, WAIT_INFINITE_MS);
        int code;
        {
            std::lock_guard<CdCriticalSection> g(m_lock);
            if (m_req.state <= 0) continue;
            code = m_req.code;
        }
        Complete(code);
        if (code == REQ_CLOSE) break;
    }
    m_workerId.store(std::thread::id());
    return 0;
}

void CGenConnection::SetReceivedCount(int count)
{
    std::lock_guard<CdCriticalSection> g(m_lock);
    m_req.recvCapacity = count;
}

void CGenConnection::SetProgressState(int state)
{
    std::lock_guard<CdCriticalSection> g(m_lock);
    // A state of 0 or less counts as finished, so callers must pass at least 1.
    if (m_req.state > 0) m_req.state = state;
}

int CGenConnection::Execute(int code)
{
    switch (code) {
    case REQ_OPEN: return DoOpen();
    case REQ_CLOSE: return DoClose();
    case REQ_SEND: return DoSend();
    case REQ_RECEIVE: return DoReceive();
    case REQ_SENDRECEIVE: return DoSendReceive();
    default: return -1;
    }
}

void CGenConnection::Log(const char* text, ELogKind kind)
{
    LogLine(kind, text ? text : "");
}

int CGenConnection::FormatMessage(char* line, int size, const char* prefix, int msgId, va_list ap)
{
    char format[128];
    LoadResString(msgId, format, sizeof format);
    int n = std::snprintf(line, size, "%s", prefix ? prefix : "");
    if (n < 0) n = 0;
    if (n >= size) n = size - 1;
    int m = std::vsnprintf(line + n, size - n, format, ap);
    if (m < 0) m = 0;
    n += m;
    // vsnprintf answers the uncut length: with size 256, a prefix of 9 and a message of 300, n
    // goes from 309 to 255.
    if (n >= size) n = size - 1;
    return n;
}
