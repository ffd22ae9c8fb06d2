#pragma once
// The abstract device link: one worker thread per open link executes one request at a time.
// The caller queues a request (0 queued, -1 when one is still pending), waits for its end with
// WaitDone (or polls IsBusy) and reads the result from the request block.
//
// Calling order: set host, port, time-out, retries (and the link's own settings); Open; WaitDone
// until it answers true and read the result; any number of requests, each followed by WaitDone;
// finally Close (which waits for the worker itself).
#include "app/CtrlInfoLog.h"
#include "app/ResStringIds.h"
#include "links/dCriticalSection.h"
#include "links/dEvent.h"
#include "links/dThread.h"

#include <atomic>
#include <cstdarg>
#include <memory>
#include <thread>

// The request being executed and its result. The parameters are written by the caller only while
// nothing is pending and read by the worker only after it was woken, so they need no lock; state,
// result and code are read and written under the link's lock.
struct tagCONNREQ
{
    int state;         // > 0 queued or running (serial transfer: percentage 1..100); 0 done; -1 done while the break flag was set
    int result;        // what the request answered
    int code;          // request code (CGenConnection::REQ_...)
    int recvCapacity;  // receive capacity; on completion of a receive: the number of bytes delivered
    int sendLength;    // bytes of sendData
    char* recvBuffer;  // caller's memory for a receive
    const char* sendData;
};

class CGenConnection
{
public:
    enum : int {
        REQ_OPEN = 0,
        REQ_CLOSE = 1,         // also ends the worker
        REQ_SEND = 2,          // FTP: put a file
        REQ_RECEIVE = 3,       // FTP: get a file; telnet: receive until an expected answer
        REQ_SENDRECEIVE = 4,   // telnet, UDP
        REQ_MAKEDIR = 5,       // FTP
        REQ_CHANGEDIR = 7,     // FTP
        REQ_TRANSMITFILE = 8,  // serial
    };
    // Close answers this while a request is pending.
    static constexpr int kClosePending = -10;
    static constexpr int kIoBufferSize = 2048;
    static constexpr int kErrorTextSize = 512;
    // How long the worker (for the next request) and a WaitDone (for the end of one) check without
    // sleeping: a request/answer exchange on loopback takes 10 to 250 us, a sleep and wake-up of a
    // thread 50 us and more, and each request has two hand-overs. Waits longer than this cost the
    // spin once, which is small against them.
    static constexpr uint32_t kHandOverSpinUs = 1000;

    CGenConnection();
    virtual ~CGenConnection();
    CGenConnection(const CGenConnection&) = delete;
    CGenConnection& operator=(const CGenConnection&) = delete;

    // 0 when the worker was started and the open request queued; -1 when a request is pending, the
    // worker of an earlier Open still exists (Close first) or the thread failed to start.
    virtual int Open();
    // -10 while a request is pending (nothing done); 0 when there is no worker; otherwise the result
    // of the close request, after the worker has ended.
    virtual int Close();
    virtual int Disconnect() { return Close(); }
    virtual int Send(const char* data, int length);
    virtual int Receive(char* buffer, int capacity);
    virtual int SendReceive(const char* data, int length, char* buffer, int capacity);
    virtual bool IsConnected() = 0;

    // Under the lock: true while a request is queued or running; copies the request block when asked.
    bool IsBusy(tagCONNREQ* copy = nullptr);
    // The completion wait: answers true as soon as no request is pending (at once when none is),
    // false when one is still pending after `ms` milliseconds (WAIT_INFINITE_MS: no limit).
    // Users that "poll every N ms" call WaitDone(N) in their loop instead of sleeping N ms, so the end
    // of a request is seen within a few milliseconds. Any thread but the link's worker may wait.
    bool WaitDone(uint32_t ms);
    // The manual-reset event behind WaitDone: signalled while no request is pending, reset when one
    // is queued. For waiting on a link together with other objects (WaitAny).
    const CdEvent& DoneEvent() const { return m_doneEvent; }
    // The result of the last completed request (the request block's result field).
    int GetResult();

    // Adds a line to the event log.
    virtual void Log(const char* text, ELogKind kind);
    // The kind of a Report line: an error, or else information.
    static ELogKind ReportKind(int isError) { return isError ? kLogError : kLogInfo; }
    // The link's prefix, resource string `msgId` (at most 127 characters) formatted with the
    // arguments, and per link the error text; then Log(line, isError or the link's kind).
    virtual void Report(int msgId, int isError, ...) = 0;

    // Public settings, set by the users before Open (or through the setters).
    int m_nTimeout = 2;   // seconds one receive or connect may take
    int m_nPort = -1;     // TCP/UDP port, or the COM port number of the serial link
    int m_nRetries = 2;   // tries of a request (FTP connect, UDP send-and-receive)
    std::atomic<int> m_nBreak{0};  // non-zero asks the running request to give up

    void SetTimeout(int seconds) { m_nTimeout = seconds; }
    void SetPort(int port) { m_nPort = port; }
    void SetRetries(int retries) { m_nRetries = retries; }
    void SetBreak(bool on = true) { m_nBreak.store(on ? 1 : 0); }
    int GetTimeout() const { return m_nTimeout; }
    int GetPort() const { return m_nPort; }
    int GetRetries() const { return m_nRetries; }

protected:
    // Worker side.
    virtual int Execute(int code);
    virtual int DoOpen() = 0;
    virtual int DoClose() = 0;
    virtual int DoSend() = 0;
    virtual int DoReceive() = 0;
    virtual int DoSendReceive() = 0;

    // Clears the request block, stores the parameters and the code, wakes the worker.
    // Answers 0, or -1 when a request is pending.
    int QueueRequest(int code, const char* sendData = nullptr, int sendLength = 0, char* recvBuffer = nullptr,
                     int recvCapacity = 0);
    // For requests whose parameters live in the derived link: clears the block and queues `code`.
    int QueueCode(int code) { return QueueRequest(code); }
    // Queues the request as QueueRequest does, then executes it on the calling thread instead of
    // the worker's, for a caller that would only wait for its end: handing a request to the worker
    // and its end back wakes two threads, which costs more than a request/answer exchange on
    // loopback, and much more on a busy machine. The worker is not woken; one request at a time
    // still holds (a pending request refuses it). Answers -1 when nothing was queued; else 0 with
    // the request done (IsBusy false, its result in GetResult). Not for open or close.
    int RunHere(int code, const char* sendData, int sendLength, char* recvBuffer, int recvCapacity);
    // Builds "<prefix><formatted message>" into `line` (at most 255 characters); answers its length.
    int FormatMessage(char* line, int size, const char* prefix, int msgId, va_list ap);
    // The receive-count field of the running request, under the lock.
    void SetReceivedCount(int count);
    // Sets the running request's state (the serial transfer's percentage), under the lock.
    void SetProgressState(int state);
    bool IsWorkerThread() const;
    // For the destructors of the concrete links: a worker still running would outlive the object,
    // so break off a pending request and close while the link is whole.
    void CloseOnDestroy();

    char m_szErrorText[kErrorTextSize] = {};
    char m_ioBuffer[kIoBufferSize] = {};
    tagCONNREQ m_req = {};

private:
    static unsigned WorkerEntry(void* self);
    unsigned WorkerLoop();
    // Fills the request block for QueueRequest and RunHere; false when a request is pending.
    bool FillRequest(int code, const char* sendData, int sendLength, char* recvBuffer, int recvCapacity);
    // Executes the request taken up and stores its end in the request block.
    void Complete(int code);

    std::unique_ptr<CdThread> m_worker;
    CdEvent m_requestEvent{false, false};
    CdEvent m_doneEvent{true, true};
    CdCriticalSection m_lock;
    std::atomic<std::thread::id> m_workerId{};
};
