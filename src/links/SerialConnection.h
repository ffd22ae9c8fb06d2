#pragma once
// The link to an RV05 converter's boot loader over a COM port: opens the port at a speed, writes
// bytes, reads what the converter answers within the time-out, and transmits a file (XMODEM-1K
// with CRC) while the request's state counts the percentage sent. What a read brought beyond the
// caller's capacity is kept for the next receive, so an answer longer than the buffer loses
// nothing (its prompt is often at the end).
//
// Results (GetResult after WaitDone): open 0, -1 (a system error, logged "Error: <text> (<n>)"),
// or the serial library's own code without a message; close 0; send 0 / -1; receive 0 with the
// receive count set, -1 on time-out (no message), on a failed read or after a break; transmit 0
// or -1 (logged). Send-and-receive is refused (-1).
#include "links/GenConnection.h"

class CSerialConnection : public CGenConnection
{
public:
    static constexpr int kDefaultBaud = 19200;
    static constexpr int kPathSize = 260;
    static constexpr int kReadChunk = 2048;

    // Message ids of the link.
    enum : int {
        MSG_TIMEOUT = 124,
        MSG_ERROR = 181,
        MSG_SYSTEM_ERROR = 255,
        MSG_OPENED = 256,
        MSG_CLOSED = 257,
        MSG_TRANSMITTING = 277,
        MSG_TRANSMIT_OK = 278,
        STATUS_CONNECTED = 136,
        STATUS_NO_CONNECTION = 137,
        STATUS_ERROR = 139,
        STATUS_TIMEOUT = 140,
    };

    CSerialConnection() = default;
    // Breaks off a pending request and closes: the worker must not outlive the link.
    ~CSerialConnection() override;

    int SendReceive(const char* data, int length, char* buffer, int capacity) override;
    bool IsConnected() override { return m_bOpen != 0; }
    // Queues request 8 with the path (cut to 259 characters); 0 queued, -1 when one is pending.
    int TransmitFile(const char* path);
    // The request's state: the percentage while transmitting, 0 or -1 after the end.
    int GetProgress();
    // The bytes delivered by the last completed receive.
    int GetReceivedCount();

    void Report(int msgId, int isError, ...) override;

    void SetBaudRate(int baud) { m_nBaudRate = baud; }
    int GetBaudRate() const { return m_nBaudRate; }

protected:
    int Execute(int code) override;
    int DoOpen() override;
    int DoClose() override;
    int DoSend() override;
    int DoReceive() override;
    int DoSendReceive() override { return -1; }
    int DoTransmit();

private:
    static int OnProgress(long sent, int blockLength, const char* block, long total, void* self);
    // "Error: <system text> (<number>)" and the status "Error !".
    void ReportSystemError();
    // Hands over held bytes first; answers the count copied.
    int DeliverHeld(int capacity);

    int m_nBaudRate = kDefaultBaud;
    int m_bOpen = 0;
    char m_szFilePath[kPathSize] = {};
    // Read from the port and not yet handed over (worker side only).
    char m_held[kReadChunk] = {};
    int m_heldLength = 0;
};
