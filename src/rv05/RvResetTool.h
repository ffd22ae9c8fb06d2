#pragma once
// The service operations of an RV05 converter's boot loader over its serial port: the connection
// test, the reset to factory defaults, and a new BIOS image followed by the clearing of the
// converter's memory. One-character commands at 115200 baud; each answer is collected in lower
// case and the expected text looked for anywhere in it.
//
// The operations block their caller while they poll the link; callers with a window run them on
// a worker thread. Cancel (from any thread) breaks off the running operation: a transfer is
// ended with CAN so that the boot loader takes commands again, and the operation answers -1.
#include "links/SerialConnection.h"
#include "rv05/ExpectMatcher.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

class IProgressTarget;

class CRvResetTool
{
public:
    static constexpr int kBaudRate = 115200;
    static constexpr int kShortTimeout = 2;   // seconds
    static constexpr int kLongTimeout = 10;   // after a transfer, or when the converter asks
    static constexpr int kReadSize = 1152;
    static constexpr int kPollMs = 250;
    static constexpr int kPauseBeforeClearMs = 1000;
    // The bar's range and the two steps after the transfer's 0..100.
    static constexpr int kBarMax = 110;
    static constexpr int kBarMemoryClear = 103;

    // Answers besides the open request's own.
    static constexpr int kOk = 0;
    static constexpr int kFailed = -1;
    static constexpr int kNoAnswer = -2;
    static constexpr int kNoProgressBar = 1;

    // Message ids.
    enum : int { MSG_TIMEOUT = 124, MSG_ERROR = 181 };

    CRvResetTool();
    virtual ~CRvResetTool();
    CRvResetTool(const CRvResetTool&) = delete;
    CRvResetTool& operator=(const CRvResetTool&) = delete;

    // 0 when the boot loader answered the handshake; -1 or -2 otherwise, or the open's answer.
    int TestConnection(int port);
    // 0 on success; -1 when a command or the handshake failed; -2 when no confirmation came.
    int ResetToDefaults(int port);
    // 0 on success; 1 when bar is no progress bar (nothing is opened); -1 or -2 as for the reset.
    // An image that is empty or cannot be read answers -1 before the port is opened.
    int UpgradeBios(int port, const char* path, IProgressTarget* bar);

    // Breaks off the running operation; the next operation starts afresh.
    void Cancel();
    bool Cancelled() const { return m_cancel.load(); }
    int GetTimeout() const { return m_nTimeout; }

protected:
    // The link, for tests that look at its settings.
    CSerialConnection& Link() { return m_link; }

private:
    // Polls the link until it is idle; the last request's result.
    int WaitLink();
    int Expect(const char* text);
    int SendChar(char c);
    int Handshake();
    // Step 1 of every operation: port, speed, open. 0, or the answer to give.
    int OpenLink(int port);
    // Waits ms unless a cancel comes first; false when cancelled.
    bool Pause(int ms);
    void Begin();
    void SetToolTimeout(int seconds);
    void LogAnswer();
    int TransmitWithProgress(const char* path, IProgressTarget* bar);

    CSerialConnection m_link;
    CExpectMatcher m_answer;
    char m_readBuffer[kReadSize] = {};
    int m_nTimeout = kShortTimeout;
    std::atomic<bool> m_cancel{false};
    std::mutex m_pauseLock;
    std::condition_variable m_pauseWake;
};
