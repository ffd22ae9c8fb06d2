#pragma once
// The adapter's command shell over TCP: connect, type one prepared command at a time (byte by byte
// with the character delay) and collect the output until an expected answer, the time-out or a
// user break. Every line the adapter prints goes to the event log (kind 2). No option negotiation.
//
// Results of requests (GetResult after WaitDone): open, close, send 0 / -1; SendCommandExpect
// (request 4) and receive (request 3) 1 when an expected answer was seen, 0 on time-out or user
// break, -1 on a read error or a full buffer. After a receive the received text (lower case, white
// space and unprintable bytes as spaces) is GetReceived(); its length is the request block's
// receive count.
#include "links/NetConnection.h"
#include "links/TelControl.h"

class CTelConnection : public CNetConnection
{
public:
    static constexpr int kLoginSize = 80;

    // Port from the settings' TelnetPort (23 by default), time-out 10 s, character delay 250 ms.
    CTelConnection();
    // Breaks off a pending request and closes: the worker must not outlive the link.
    ~CTelConnection() override;

    // Copies the texts that replace "$login" and "$passwd" (caller side, not queued).
    void SetLogin(const char* user, const char* password);
    // Prepares the command; a command containing "null" queues nothing and answers 0; otherwise
    // queues request 2 and logs "Command: %s " with the display text. -1 when a request is pending
    // or the command does not fit the buffers (logged).
    int SendCommand(const char* command);
    // Prepares the command, sets the expected answers ("a|b|c") and queues request 4 (an empty send
    // for a "null" command); logs the display text. -1 when a request is pending or the command does
    // not fit the buffers (logged).
    int SendCommandExpect(const char* command, const char* expected);

    int Send(const char* data, int length) override { return SendCommand(data); }
    int Receive(char* buffer, int capacity) override { return -1; }
    int SendReceive(const char* data, int length, char* buffer, int capacity) override { return -1; }

    void Report(int msgId, int isError, ...) override;

    // Pause after each byte sent, ms; 0 or less sends a command in one piece.
    int m_nCharDelay = 250;
    void SetCharDelay(int ms) { m_nCharDelay = ms; }

    // What the last receive collected (NUL-terminated, at most 2047 bytes); read after WaitDone.
    const char* GetReceived() const { return m_ioBuffer; }
    int GetReceivedLength();
    CTelControl& Control() { return m_control; }

protected:
    int Execute(int code) override;
    int DoOpen() override;
    int DoSend() override;
    int DoReceive() override;
    int DoSendReceive() override;

private:
    int ReadSome(char* at, int capacity, int waitMs);
    // Notes the secret of the command just sent (a "{...}" command's bytes, the password that
    // "$passwd" placed), which the echo line that follows must not show.
    void NoteSent(const char* command);
    int ReceiveUntilMatch();
    void FlushLine();

    CTelControl m_control;
    char m_szLine[kIoBufferSize] = {};
    int m_nLineLength = 0;
    char m_szUser[kLoginSize] = {};
    char m_szPassword[kLoginSize] = {};
    // The prepared bytes of the queued command (a copy: the control may be prepared again).
    char m_sendBytes[CTelControl::kCommandSize] = {};
    int m_nSendBytes = 0;
    // The last command sent was secret: its echo is masked in the logged lines.
    bool m_bSecretSent = false;
    char m_szSecretBytes[CTelControl::kCommandSize] = {};
    bool m_bPeerClosed = false;
};
