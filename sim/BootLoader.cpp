/*
 * Runs a one-character command prompt and an XMODEM receiver on the master side of a
 * pseudo-terminal, with faults that an option switches on. Create makes the descriptors, so it has
 * to succeed before Start launches the thread; Stop wakes that thread through a pipe and joins it.
 * The thread polls, hands incoming bytes to the command or the block handler according to m_mode,
 * then sends what is due. Texts wait in m_out with a due time, while protocol bytes such as NAK
 * are written straight out. Mode, queue and receive state belong to that thread alone, so no lock
 * guards them.
 */
#include "BootLoader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kxsim {

namespace {

constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18, kPad = 0x1A;
constexpr int kRequestEveryMs = 300;   // "C" while waiting for the first block
constexpr int kMaxRequests = 30;
constexpr int kBlockWaitMs = 3000;     // silence in the middle before a NAK
constexpr int kMaxNaks = 5;
constexpr int kProgramMs = 300;        // "writing the flash" before the answer
constexpr int kPieceBytes = 3;
constexpr int kPieceGapMs = 80;
constexpr int kSlowAckMs = 20;          // "slow": each block acknowledged this late
constexpr const char* kPrompt = "\r\n\\>";

// XMODEM's CRC: start value 0, high bit first, no final inversion. The ASCII digits "123456789"
// give 0x31C3.
uint16_t Crc16(const uint8_t* p, size_t n)
{
    uint16_t crc = 0;
    while (n--) {
        crc ^= uint16_t(*p++) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

} // namespace

const char* const kBootUsage =
    "             [--bootloader] [--bl-fault pieces|wait-set|fail|garbage|flood|silent|cancel|vanish|slow]\n"
    "             [--bl-fault-at BYTES] [--bl-wait-ms MS]\n";

int ParseBootOption(const std::string& name, const std::string& value, SBootOptions& o)
{
    if (name == "--bl-fault") {
        static const char* const kFaults[] = {"pieces", "wait-set", "fail", "garbage", "flood",
                                             "silent", "cancel", "vanish", "slow"};
        for (const char* f : kFaults)
            if (value == f) {
                o.fault = value;
                return 1;
            }
        return -1;
    }
    if (name == "--bl-fault-at" || name == "--bl-wait-ms") {
        char* end = nullptr;
        long v = std::strtol(value.c_str(), &end, 10);
        // strtol clamps a number that is too large to LONG_MAX, so the upper bound catches
        // overflow too. The bound also fits an int, which keeps the cast of waitSetMs below exact.
        // "12x" fails because end stops at the x.
        if (value.empty() || *end || v < 0 || v > 100000000)
            return -1;
        if (name == "--bl-fault-at")
            o.faultAt = v;
        else
            o.waitSetMs = int(v);
        return 1;
    }
    return 0;
}

CBootLoader::CBootLoader(const SBootOptions& options, const std::string& folder, Announce announce)
    : m_options(options), m_folder(folder), m_announce(std::move(announce))
{
}

CBootLoader::~CBootLoader() { Stop(); }

bool CBootLoader::Create(std::string& error)
{
    // Non-blocking, so that a program that does not read cannot hold the thread in write; Emit
    // deals with the EAGAIN that follows.
    m_master = CFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!m_master.Valid() || grantpt(m_master.Get()) != 0 || unlockpt(m_master.Get()) != 0) {
        error = "bootloader: no pseudo-terminal";
        return false;
    }
    char name[128] = {};
    if (ptsname_r(m_master.Get(), name, sizeof name) != 0) {
        error = "bootloader: no pseudo-terminal name";
        return false;
    }
    m_slavePath = name;
    // Held open so that the line stays up while the program closes and opens its port.
    m_keepSlave = CFd(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios t{};
    if (!m_keepSlave.Valid() || tcgetattr(m_keepSlave.Get(), &t) != 0) {
        error = "bootloader: cannot set up " + m_slavePath;
        return false;
    }
    // Without raw mode the terminal would echo input, translate line ends and act on control
    // bytes, which would spoil a binary image.
    cfmakeraw(&t);
    tcsetattr(m_keepSlave.Get(), TCSANOW, &t);
    mkdir(m_folder.c_str(), 0755);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        error = "bootloader: no pipe";
        return false;
    }
    // Stop writes to the second end and Run polls the first.
    m_stop[0] = CFd(p[0]);
    m_stop[1] = CFd(p[1]);
    return true;
}

bool CBootLoader::Start(std::string&)
{
    // Set before the thread exists, or Run could see false and leave at once.
    m_running = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Does nothing without a joinable thread, so the destructor may follow an explicit Stop.
void CBootLoader::Stop()
{
    if (!m_thread.joinable())
        return;
    m_running = false;
    char c = 1;
    // The byte ends a poll that could otherwise sleep for up to a second before it looked at
    // m_running.
    if (write(m_stop[1].Get(), &c, 1) < 0) {
    }
    m_thread.join();
}

std::string CBootLoader::DeviceLine() const { return "bootloader " + m_slavePath + " RV05BOOT dir=" + m_folder; }

// Writes at once, past the queue, and carries on after partial writes. With the master closed by
// Vanish it does nothing.
void CBootLoader::Emit(const std::string& bytes)
{
    if (!m_master.Valid() || bytes.empty())
        return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(m_master.Get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full terminal gets up to a second to make room, after which the rest of the text is
        // dropped. During a flood there is no such wait, so the thread stays responsive.
        if (n < 0 && errno == EAGAIN && !m_flooding) {
            pollfd p{m_master.Get(), POLLOUT, 0};
            if (poll(&p, 1, 1000) > 0)
                continue;
        }
        return; // the program does not read: a flood is dropped
    }
}

int64_t CBootLoader::Say(const std::string& text, int64_t delayMs)
{
    int64_t at = NowMs() + delayMs;
    // A new text is never due before the last one queued. That keeps m_out sorted by time, which
    // OnTick and Run rely on when they look at the front only.
    if (!m_out.empty() && m_out.back().dueMs > at)
        at = m_out.back().dueMs;
    if (m_options.fault == "flood")
        return at; // nothing but the flood
    if (m_options.fault == "garbage") {
        std::string junk;
        for (size_t i = 0; i < text.size() + 16; ++i) {
            // The generator starts from a fixed seed, so the junk repeats from run to run. Each
            // byte has its high bit set (0x80 to 0xFF), so no ASCII answer or prompt can turn up
            // in it.
            m_rng = m_rng * 1103515245u + 12345u;
            junk.push_back(char(0x80 | ((m_rng >> 16) & 0x7F)));
        }
        m_out.push_back({at, junk});
        return at;
    }
    if (m_options.fault != "pieces") {
        m_out.push_back({at, text});
        return at;
    }
    // The four-character prompt queued for 1000 goes out as three characters at 1000 and the last
    // at 1080; the answer is 1160, one gap after the last piece.
    for (size_t i = 0; i < text.size(); i += kPieceBytes) {
        m_out.push_back({at, text.substr(i, kPieceBytes)});
        at += kPieceGapMs;
    }
    return at;
}

// Closes both ends, so the terminal itself goes away. Gone is final: input handling and the queue
// stop, and the thread just waits for Stop.
void CBootLoader::Vanish()
{
    m_mode = Mode::Gone;
    m_out.clear();
    m_keepSlave.Reset();
    m_master.Reset();
    m_announce("kxsim bootloader gone");
}

void CBootLoader::SaveImage()
{
    // Written under a temporary name and renamed when complete, so a reader of bios.bos does not
    // meet a half-written image.
    std::string tmp = m_folder + "/.bios.bos.tmp", path = m_folder + "/bios.bos";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f)
        return;
    bool ok = m_image.empty() || fwrite(m_image.data(), 1, m_image.size(), f) == m_image.size();
    // fclose comes first in the expression so that it runs even after a failed write; it also
    // reports errors from the final flush.
    ok = fclose(f) == 0 && ok;
    if (ok)
        rename(tmp.c_str(), path.c_str());
}

void CBootLoader::BackToCommands(const std::string& why)
{
    m_mode = Mode::Command;
    m_frameLength = 0;
    m_frame.clear();
    m_announce("kxsim bootloader receive ended: " + why);
}

void CBootLoader::OnCommand(uint8_t c)
{
    // Cleared by whatever byte comes next, so '1' confirms the cleaning only directly after 'I'.
    // With a carriage return between them it is answered with "?".
    const bool afterI = m_afterI;
    m_afterI = false;
    // The first command byte of any kind starts the flood, and nothing ends it; OnTick merely
    // pauses it outside command mode.
    if (m_options.fault == "flood" && !m_flooding) {
        m_flooding = true;
        m_nextFloodMs = NowMs();
    }
    switch (c) {
    case 'H':
        Say("\r\nRV05 boot loader 2.1" + std::string(kPrompt));
        break;
    case 'T':
        if (m_options.fault == "wait-set") {
            // Say answers an absolute time and takes a relative delay, hence the subtraction. With
            // the default of 8000 the OK follows the first text by 8 seconds.
            int64_t end = Say("\r\nPlease wait set defaults ...\r\n");
            Say("OK" + std::string(kPrompt), end - NowMs() + m_options.waitSetMs);
        } else {
            Say("\r\nDefaults restored OK" + std::string(kPrompt));
        }
        m_announce("kxsim bootloader reset");
        break;
    case '0':
        // Every transfer starts from a clean state, because an earlier one may have ended halfway.
        // XMODEM numbers its blocks from 1.
        m_mode = Mode::Receiving;
        m_image.clear();
        m_lastBlock.clear();
        m_expected = 1;
        m_requests = 0;
        m_naks = 0;
        m_gotBlock = false;
        m_lastCan = false;
        m_frameLength = 0;
        Say("\r\nSend BIOS image now\r\n");
        m_nextRequestMs = NowMs();
        m_lastHeardMs = NowMs();
        break;
    case 'I':
        m_afterI = true;
        Say("\r\nClean MP and settings? [1=yes]\r\n");
        break;
    case '1':
        if (afterI) {
            Say("\r\nMemory cleaned OK" + std::string(kPrompt));
            m_announce("kxsim bootloader clean");
        } else {
            Say("\r\n?" + std::string(kPrompt));
        }
        break;
    case '\r':
    case '\n':
    case kCan: // the end of a sender's cancel
    case 0x08:
        break;
    default:
        Say("\r\n?" + std::string(kPrompt));
    }
}

void CBootLoader::EndTransfer()
{
    // XMODEM sends no length, so the end is found by dropping trailing pad bytes: 1000 bytes sent
    // in one 1024-byte block come out as 1000 again, provided the image's own last byte is not
    // 0x1A.
    m_image.insert(m_image.end(), m_lastBlock.begin(), m_lastBlock.end());
    // The padding of the last block is no part of the image.
    while (!m_image.empty() && m_image.back() == kPad && !m_lastBlock.empty())
        m_image.pop_back();
    m_lastBlock.clear();
    Emit(std::string(1, char(kAck)));
    m_mode = Mode::Command;
    if (m_options.fault == "fail") {
        Say("\r\nFlash write Fail" + std::string(kPrompt), kProgramMs);
        m_announce("kxsim bootloader bios failed " + std::to_string(m_image.size()));
        return;
    }
    SaveImage();
    Say("\r\nBIOS programmed, " + std::to_string(m_image.size()) + " bytes. Select mode: ", kProgramMs);
    m_announce("kxsim bootloader bios " + std::to_string(m_image.size()));
}

// Handles a complete frame: type, number, complement, data from index 3, then the CRC with its
// high byte first. For a 1024-byte block the CRC sits at 1027 and 1028 of 1029 bytes.
void CBootLoader::OnFrame()
{
    const size_t size = m_frame[0] == kStx ? 1024 : 128;
    const uint8_t number = m_frame[1];
    const uint8_t* data = m_frame.data() + 3;
    const uint16_t crc = uint16_t(m_frame[3 + size] << 8 | m_frame[4 + size]);
    // Reset ahead of every exit, so the next byte is read as the start of a frame.
    m_frameLength = 0;
    if (uint8_t(number ^ m_frame[2]) != 0xFF || Crc16(data, size) != crc) {
        Emit(std::string(1, char(kNak)));
        return;
    }
    // The sender repeats a block when our ACK got lost: acknowledge again, store nothing. The cast
    // handles the wrap, where 0 is expected after 255. Before the first block, m_gotBlock keeps
    // number 0 from passing as a repeat.
    if (m_gotBlock && number == uint8_t(m_expected - 1)) {
        Emit(std::string(1, char(kAck)));
        return;
    }
    if (number != m_expected) {
        Emit(std::string(5, char(kCan)));
        BackToCommands("block out of order");
        return;
    }
    // The newest block stays apart until its successor or the EOT arrives.
    m_image.insert(m_image.end(), m_lastBlock.begin(), m_lastBlock.end());
    m_lastBlock.assign(data, data + size);
    m_gotBlock = true;
    ++m_expected;
    const long received = long(m_image.size() + m_lastBlock.size());
    // Counts the block just received. With faultAt 1024 and 1024-byte blocks the first passes and
    // the second triggers; with 0 the first does. The triggering block gets no ACK.
    if (received > m_options.faultAt) {
        if (m_options.fault == "silent") {
            m_mode = Mode::Silent;
            m_announce("kxsim bootloader silent");
            return;
        }
        if (m_options.fault == "cancel") {
            Emit(std::string(3, char(kCan)));
            BackToCommands("cancelled by the boot loader");
            return;
        }
        if (m_options.fault == "vanish") {
            Vanish();
            return;
        }
    }
    if (m_options.fault == "slow") {
        // 512 blocks acknowledged this way add about 10 seconds to a transfer.
        m_out.push_back({NowMs() + kSlowAckMs, std::string(1, char(kAck))});
        return;
    }
    Emit(std::string(1, char(kAck)));
}

void CBootLoader::OnXmodemByte(uint8_t b)
{
    // A length of 0 means between frames. Only there do EOT and CAN have a meaning; inside a frame
    // the same values are data.
    if (m_frameLength == 0) {
        if (b == kSoh || b == kStx) {
            m_frame.assign(1, b);
            m_frameLength = size_t(3 + (b == kStx ? 1024 : 128) + 2);
            m_lastCan = false;
        } else if (b == kEot) {
            EndTransfer();
        } else if (b == kCan) {
            // One CAN could be line noise, so it takes a second one with no block start in
            // between.
            if (m_lastCan)
                BackToCommands("cancelled by the sender");
            m_lastCan = true;
        }
        return;
    }
    m_frame.push_back(b);
    if (m_frame.size() == m_frameLength)
        OnFrame();
}

void CBootLoader::OnInput(const uint8_t* data, size_t n)
{
    m_lastHeardMs = NowMs();
    // The mode is looked up for each byte, since one read may hold '0' and the start of a block.
    // In Silent mode the bytes are dropped.
    for (size_t i = 0; i < n && m_mode != Mode::Gone; ++i) {
        if (m_mode == Mode::Receiving)
            OnXmodemByte(data[i]);
        else if (m_mode == Mode::Command)
            OnCommand(data[i]);
    }
}

void CBootLoader::OnTick(int64_t now)
{
    while (!m_out.empty() && m_out.front().dueMs <= now && m_mode != Mode::Gone) {
        std::string bytes = std::move(m_out.front().bytes);
        m_out.erase(m_out.begin());
        Emit(bytes);
    }
    if (m_flooding && now >= m_nextFloodMs && m_mode == Mode::Command) {
        Emit("flood flood flood flood flood flood flood flood flood flood\r\n");
        m_nextFloodMs = now + 2;
    }
    if (m_mode != Mode::Receiving)
        return;
    // "C" asks for CRC blocks. After 30 requests 300 ms apart, about 9 seconds, the receiver gives
    // up.
    if (!m_gotBlock && m_frameLength == 0 && now >= m_nextRequestMs) {
        if (++m_requests > kMaxRequests) {
            BackToCommands("no sender");
            Say(std::string(kPrompt));
            return;
        }
        Emit("C");
        m_nextRequestMs = now + kRequestEveryMs;
    } else if (m_gotBlock && now - m_lastHeardMs >= kBlockWaitMs) {
        // Counted over the whole transfer, not per silence: the sixth ends it. A partial frame is
        // discarded because the sender answers NAK with the whole block.
        if (++m_naks > kMaxNaks) {
            BackToCommands("sender silent");
            Say(std::string(kPrompt));
            return;
        }
        m_frameLength = 0;
        Emit(std::string(1, char(kNak)));
        m_lastHeardMs = now;
    }
}

// Sleeps until the nearest deadline, one second at most, then handles input before the tick so
// that fresh answers leave in the same pass.
void CBootLoader::Run()
{
    uint8_t buf[4096];
    while (m_running) {
        const int64_t now = NowMs();
        int64_t wait = 1000;
        if (!m_out.empty())
            wait = std::min<int64_t>(wait, m_out.front().dueMs - now);
        if (m_flooding)
            wait = std::min<int64_t>(wait, m_nextFloodMs - now);
        if (m_mode == Mode::Receiving)
            wait = std::min<int64_t>(wait, m_gotBlock ? kBlockWaitMs / 4 : m_nextRequestMs - now);
        if (wait < 0)
            wait = 0;
        // poll skips a negative descriptor, so after Vanish the stop pipe is all that is watched.
        pollfd p[2] = {{m_stop[0].Get(), POLLIN, 0}, {m_master.Valid() ? m_master.Get() : -1, POLLIN, 0}};
        const int n = poll(p, 2, int(wait));
        if (n < 0 && errno != EINTR)
            break;
        if (p[0].revents)
            break;
        if (m_master.Valid() && (p[1].revents & POLLIN)) {
            ssize_t r = read(m_master.Get(), buf, sizeof buf);
            if (r > 0)
                OnInput(buf, size_t(r));
        }
        OnTick(NowMs());
    }
}

} // namespace kxsim
