#pragma once
// The serial library the serial link drives: ports by COM number over termios, and file
// transmission as XMODEM-1K with CRC. Answers: 0 (or a count) on success; kSystemError when a
// system call failed, LastSystemError then holding its number; other negative codes below.
// Safe to call from any thread; one port is used by one thread at a time.

namespace pcomm {

constexpr int kOk = 0;
constexpr int kBadPort = -1;      // no such port, or it is not open
constexpr int kOpenFailed = -5;   // already open in this process
constexpr int kBadParameter = -7;
constexpr int kSystemError = -8;  // LastSystemError tells why

// File transfer answers (TransmitFile, ReceiveFile): 0 or more on success.
constexpr int kFtTimeout = -2;
constexpr int kFtCancelled = -3;  // the receiver cancelled
constexpr int kFtAborted = -4;    // the progress callback broke off
constexpr int kFtTooManyErrors = -5;
constexpr int kFtFileError = -6;
constexpr int kFtSystemError = -10;

// The protocol value of TransmitFile that selects XMODEM-1K with CRC.
constexpr int kXmodem1KCrc = 27;

// Called with the bytes sent (or received) and the total (0 when not known), after each block and
// while waiting for the peer; a negative answer breaks the transfer off. The block arguments are
// kept for callers written for block-wise libraries and are always 0 and null.
using ProgressFn = int (*)(long done, int blockLength, const char* block, long total, void* context);

int Open(int port);
int SetBaud(int port, int baud);
// Time-out of writes and of the port's waits, in milliseconds; a transmission waits this long (at
// most 10 s) for the answer to each try of a block.
int SetTimeout(int port, int ms);
// With (-1, 0): reads answer at once with what is waiting (0 when nothing).
int SetReadMode(int port, int totalTimeout, int intervalTimeout);
int Close(int port);
// Answers the bytes written.
int Write(int port, const char* data, int length);
// Answers the bytes read, 0 when none were waiting.
int Read(int port, char* buffer, int length);
// Waits up to ms for bytes; 1 when some wait, 0 when not, negative on failure.
int WaitInput(int port, int ms);
// Ends what the port is doing: drops what is queued either way.
int Abort(int port);
// When the last byte read from the port was the receiver's "C" and nothing was written since,
// the receiver has asked already: block 1 goes out at once instead of waiting for another "C".
int TransmitFile(int port, const char* path, ProgressFn progress, void* context, int protocol);
// The other end, for peers that send (tests, tools): the file is written when all arrived.
int ReceiveFile(int port, const char* path, ProgressFn progress, void* context, int protocol);

// The errno of the last call on this thread that answered kSystemError or kFtSystemError.
int LastSystemError();

} // namespace pcomm
