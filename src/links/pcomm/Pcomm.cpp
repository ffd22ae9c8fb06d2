#include "links/pcomm/Pcomm.h"

#include "links/pcomm/SerialPortList.h"
#include "links/pcomm/Xmodem.h"
#include "links/pcomm/XmodemChannel.h"
#include "links/pcomm/XmodemReceiver.h"
#include "links/pcomm/XmodemSender.h"

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace pcomm {

namespace {

// Larger files are no BIOS image; refusing them keeps the buffer bounded.
constexpr long kMaxTransmitBytes = 64L * 1024 * 1024;
constexpr int kDefaultTimeoutMs = 2000;

// Kept per thread, so a failure in one thread does not overwrite the errno another is about to
// read. A later success does not clear it.
thread_local int t_lastError = 0;

int SystemFailure(int code, int err)
{
    t_lastError = err;
    return code;
}

struct SPort
{
    int fd = -1;
    int timeoutMs = kDefaultTimeoutMs;
    // The last byte read was a receiver's "C" and nothing was written since: a boot loader asked
    // for the file while its caller was reading the answer to the start command.
    std::atomic<bool> startRequested{false};
    // Closes on every early return of Open, which also gives up the file lock.
    ~SPort()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Guards the map only, not the reads and writes on a port.
std::mutex g_lock;
std::map<int, std::shared_ptr<SPort>>& Ports()
{
    static std::map<int, std::shared_ptr<SPort>> ports;
    return ports;
}

// The shared pointer keeps the SPort object in existence for the caller, even if Close removes it
// from the map meanwhile.
std::shared_ptr<SPort> Find(int port)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Ports().find(port);
    return it == Ports().end() ? nullptr : it->second;
}

speed_t SpeedOf(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    // 0 means unsupported. SetBaud must refuse it, because as a termios speed it is B0, which asks
    // for a hang-up.
    default: return 0;
    }
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A read of a tty whose other side is gone answers 0 or EIO; both mean the line went away.
int ReadFd(int fd, uint8_t* buffer, int length)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size_t(length));
        if (n > 0) return int(n);
        if (n == 0) return SystemFailure(kSystemError, EIO);
        if (errno == EINTR) continue;
        // Nothing to read at the moment, which is no failure: 0 means an empty line here, and a
        // lost line is a negative answer.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return SystemFailure(kSystemError, errno);
    }
}

int PollFd(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SystemFailure(kSystemError, errno);
        if (n == 0) return 0;
        if (p.revents & POLLNVAL) return SystemFailure(kSystemError, EBADF);
        return 1;  // readable, or hung up: the read tells which
    }
}

int WriteFd(int fd, const uint8_t* data, int length, int timeoutMs)
{
    // One deadline for the whole block, not for each piece. If it passes, the answer is the number
    // of bytes taken so far, for instance 600 of 1024. With a time-out of 0, whatever the driver
    // accepts at once is still written.
    const int64_t deadline = NowMs() + timeoutMs;
    int done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, size_t(length - done));
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return SystemFailure(kSystemError, errno);
        const int64_t left = deadline - NowMs();
        if (left <= 0) break;
        if (int rc = PollFd(fd, POLLOUT, int(left)); rc < 0) return rc;
    }
    return done;
}

// The port as the XMODEM ends see it.
class CPortChannel : public IXmodemChannel
{
public:
    CPortChannel(int fd, int timeoutMs) : m_fd(fd), m_timeoutMs(timeoutMs) {}
    int Write(const uint8_t* data, int length) override
    {
        const int n = WriteFd(m_fd, data, length, m_timeoutMs);
        if (n >= 0 && n < length) return SystemFailure(kSystemError, ETIMEDOUT);
        return n;
    }
    int Read(uint8_t* buffer, int capacity, int timeoutMs) override
    {
        // One call for a look at what is there; a wait asks the poll first, as the answer to a
        // block is seldom there already.
        if (timeoutMs <= 0) return ReadFd(m_fd, buffer, capacity);
        const int rc = PollFd(m_fd, POLLIN, timeoutMs);
        if (rc <= 0) return rc;
        return ReadFd(m_fd, buffer, capacity);
    }

private:
    int m_fd;
    int m_timeoutMs;
};

int AnswerWaitMs(int portTimeoutMs)
{
    return portTimeoutMs > 0 && portTimeoutMs < xmodem::kAnswerWaitMs ? portTimeoutMs : xmodem::kAnswerWaitMs;
}

int FromXmodem(int rc)
{
    // The xmodem answers are the library's file-transfer answers; a failing port keeps its errno.
    return rc == xmodem::kSystemError ? kFtSystemError : rc;
}

} // namespace

// To be called in the thread that got the failure, and before its next failing call.
int LastSystemError() { return t_lastError; }

int Open(int port)
{
    const std::string path = CSerialPortList::PathOf(port);
    if (path.empty()) return kBadPort;
    if (Find(port)) return kOpenFailed;
    auto p = std::make_shared<SPort>();
    p->fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->fd < 0) return SystemFailure(kSystemError, errno);
    // Another program holding the port (a terminal, a modem manager) is told as "busy".
    if (::flock(p->fd, LOCK_EX | LOCK_NB) != 0)
        return SystemFailure(kSystemError, errno == EWOULDBLOCK ? EBUSY : errno);
    termios t{};
    if (::tcgetattr(p->fd, &t) != 0) return SystemFailure(kSystemError, errno);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~tcflag_t(CRTSCTS | CSTOPB);
    // With VMIN 0 a read of an empty line answers 0, which could not be told from a hang-up;
    // with 1 on a non-blocking descriptor it answers EAGAIN.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(p->fd, TCSANOW, &t) != 0) return SystemFailure(kSystemError, errno);
    // What waits on the line is kept: a boot loader that asked before the port opened (its first
    // "C") must not be made to wait for its next request.
    std::lock_guard<std::mutex> g(g_lock);
    Ports()[port] = p;
    return kOk;
}

int SetBaud(int port, int baud)
{
    auto p = Find(port);
    if (!p) return kBadPort;
    const speed_t s = SpeedOf(baud);
    if (!s) return kBadParameter;
    termios t{};
    if (::tcgetattr(p->fd, &t) != 0) return SystemFailure(kSystemError, errno);
    ::cfsetispeed(&t, s);
    ::cfsetospeed(&t, s);
    if (::tcsetattr(p->fd, TCSANOW, &t) != 0) return SystemFailure(kSystemError, errno);
    return kOk;
}

int SetTimeout(int port, int ms)
{
    auto p = Find(port);
    if (!p) return kBadPort;
    if (ms < 0) return kBadParameter;
    // Limits writes, including those of a file transfer. Reads do not use it, and 0 is allowed.
    p->timeoutMs = ms;
    return kOk;
}

int SetReadMode(int port, int totalTimeout, int intervalTimeout)
{
    auto p = Find(port);
    if (!p) return kBadPort;
    // Only immediate reads are offered: the descriptor is non-blocking.
    if (totalTimeout != -1 || intervalTimeout != 0) return kBadParameter;
    return kOk;
}

int Close(int port)
{
    std::shared_ptr<SPort> p;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = Ports().find(port);
        if (it == Ports().end()) return kBadPort;
        p = it->second;
        Ports().erase(it);
    }
    const int fd = p->fd;
    // Keeps the destructor of SPort from closing the same number a second time, when it might
    // already belong to another file.
    p->fd = -1;
    // EINTR counts as closed: Linux has released the descriptor by then, so closing again would be
    // wrong.
    if (::close(fd) != 0 && errno != EINTR) return SystemFailure(kSystemError, errno);
    return kOk;
}

int Write(int port, const char* data, int length)
{
    auto p = Find(port);
    if (!p) return kBadPort;
    if (length < 0 || (length > 0 && !data)) return kBadParameter;
    if (length > 0) p->startRequested.store(false);
    return WriteFd(p->fd, reinterpret_cast<const uint8_t*>(data), length, p->timeoutMs);
}

int Read(int port, char* buffer, int length)
{
    auto p = Find(port);
    if (!p) return kBadPort;
    if (length <= 0 || !buffer) return kBadParameter;
    const int n = ReadFd(p->fd, reinterpret_cast<uint8_t*>(buffer), length);
    if (n > 0) p->startRequested.store(uint8_t(buffer[n - 1]) == xmodem::CRC_REQUEST);
    return n;
}

int WaitInput(int port, int ms)
{
    auto p = Find(port);
    if (!p) return kBadPort;
    // 1 also means a hang-up, which the following Read reports. A negative ms waits without limit,
    // as poll does.
    return PollFd(p->fd, POLLIN, ms);
}

int Abort(int port)
{
    auto p = Find(port);
    if (!p) return kBadPort;
    p->startRequested.store(false);
    if (::tcflush(p->fd, TCIOFLUSH) != 0) return SystemFailure(kSystemError, errno);
    return kOk;
}

int TransmitFile(int port, const char* path, ProgressFn progress, void* context, int protocol)
{
    auto p = Find(port);
    if (!p) return kBadPort;
    if (protocol != kXmodem1KCrc || !path) return kBadParameter;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rb"), &std::fclose);
    if (!f) return kFtFileError;
    struct stat st {};
    if (::fstat(::fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxTransmitBytes)
        return kFtFileError;
    std::vector<uint8_t> data(size_t(st.st_size));
    if (!data.empty() && std::fread(data.data(), 1, data.size(), f.get()) != data.size()) return kFtFileError;

    CPortChannel channel(p->fd, p->timeoutMs);
    CXmodemSender sender(channel);
    // Each try of a block waits the port's time-out for its answer (at most XMODEM's usual wait).
    sender.SetWaits(xmodem::kStartWaitMs, AnswerWaitMs(p->timeoutMs));
    if (p->startRequested.exchange(false)) sender.SetStartRequest(xmodem::CRC_REQUEST);
    const CXmodemSender::Progress onProgress = [&](long sent, long total) {
        return progress ? progress(sent, 0, nullptr, total, context) : 0;
    };
    const int rc = sender.Send(data.data(), data.size(), onProgress);
    if (rc == xmodem::kOk) return int(data.size() > 0x7FFFFFFF ? 0x7FFFFFFF : data.size());
    return FromXmodem(rc);
}

// Receives the whole file into memory and writes it only after a complete transfer, so a cancelled
// or failed one leaves an existing file at path as it was. Each round sends what the receiver has
// queued, reads for a short time, feeds the bytes in and reports progress.
int ReceiveFile(int port, const char* path, ProgressFn progress, void* context, int protocol)
{
    auto p = Find(port);
    if (!p) return kBadPort;
    if (protocol != kXmodem1KCrc || !path) return kBadParameter;
    CPortChannel channel(p->fd, p->timeoutMs);
    CXmodemReceiver receiver;
    receiver.Start();
    uint8_t buffer[4096];
    // A second without a block asks again (the start request, or NAK in the middle).
    constexpr int kSilenceMs = 1000;
    int64_t lastHeard = NowMs();
    while (!receiver.Finished()) {
        // Sent before reading, because the other side waits for the start request.
        const std::string out = receiver.TakeOutput();
        if (!out.empty() && channel.Write(reinterpret_cast<const uint8_t*>(out.data()), int(out.size())) < 0)
            return kFtSystemError;
        // The short wait lets the progress callback run, and so stop the transfer, about every 100
        // ms on a quiet line.
        const int n = channel.Read(buffer, sizeof buffer, 100);
        if (n < 0) return kFtSystemError;
        if (n > 0) {
            receiver.Feed(buffer, size_t(n));
            lastHeard = NowMs();
        } else if (NowMs() - lastHeard >= kSilenceMs) {
            receiver.OnSilence();
            // Restarts the count, so the next repeat comes a full second later and not in the next
            // round.
            lastHeard = NowMs();
        }
        // The total is given as 0, since XMODEM does not announce the file length. A negative
        // answer from the callback cancels the transfer.
        if (progress && progress(long(receiver.Data().size()), 0, nullptr, 0, context) < 0) {
            static const uint8_t kCancel[] = {xmodem::CAN, xmodem::CAN, xmodem::CAN, xmodem::CAN, xmodem::CAN};
            channel.Write(kCancel, sizeof kCancel);
            return kFtAborted;
        }
    }
    // The loop ends as soon as the receiver has finished, with its last output still queued;
    // without this step the other side would not get the closing answer.
    const std::string out = receiver.TakeOutput();
    if (!out.empty()) channel.Write(reinterpret_cast<const uint8_t*>(out.data()), int(out.size()));
    if (receiver.GetState() == CXmodemReceiver::State::Cancelled) return kFtCancelled;
    if (receiver.GetState() != CXmodemReceiver::State::Done) return kFtTooManyErrors;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "wb"), &std::fclose);
    if (!f) return kFtFileError;
    const auto& data = receiver.Data();
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f.get()) != data.size()) return kFtFileError;
    // Buffered data may fail to reach the disk only now, and the result of the automatic fclose is
    // not seen by anyone.
    if (std::fflush(f.get()) != 0) return kFtFileError;
    return int(data.size() > 0x7FFFFFFF ? 0x7FFFFFFF : data.size());
}

} // namespace pcomm
