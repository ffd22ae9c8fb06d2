// chtl.dl_: the IPC@CHIP programming tool. Checks an Intel-hex BIOS image, sends it to the adapter's
// flash loader and reports the outcome on standard output, in its log and in its exit status.
#include "ChipLink.h"
#include "Crc32.h"
#include "ImageCheck.h"

#include <arpa/inet.h>
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace chiptool;

namespace {

// 4 << 20 is 4194304 bytes. It bounds the file itself, hexadecimal text and line breaks included,
// not the data bytes in it.
constexpr size_t kMaxImage = 4u << 20;
// Keeps the serial's length within the single byte that Run puts in front of it.
constexpr size_t kMaxSerial = 27;
constexpr int kConnectMs = 5000;

// The exit statuses: exitUsage comes from main, exitImage for a file that cannot be read or is not
// valid, exitTransfer for what fails from the connection onwards.
enum EExit { exitOk = 0, exitTransfer = 1, exitUsage = 2, exitImage = 3 };

const char kUsage[] =
    "usage: chtl.dl_ program /net:ADDRESS [/nofind:SERIAL] /file:IMAGE /log:LOGFILE [/port:N] [/timeout:S]\n"
    "Loads an Intel-hex BIOS image into an IPC@CHIP adapter.\n";

struct SArgs
{
    std::string address, serial, image, log;
    // Set by /nofind; Run then takes the serial from the command line and does not ask the adapter
    // for it.
    bool haveSerial = false;
    uint16_t port = kDefaultPort;
    int timeoutMs = 10000;
};

struct FileCloser
{
    void operator()(FILE* f) const
    {
        if (f) std::fclose(f);
    }
};

// The log for the caller; lines go out at once so that a tool that is stopped leaves what it had.
class CLog
{
public:
    // Empties a file that already exists.
    bool Open(const std::string& path)
    {
        m_file.reset(std::fopen(path.c_str(), "w"));
        return m_file != nullptr;
    }
    void Line(const std::string& text)
    {
        // Without an open log the lines are dropped, so callers need not know whether there is
        // one.
        if (!m_file) return;
        std::fprintf(m_file.get(), "%s\n", text.c_str());
        std::fflush(m_file.get());
    }

private:
    std::unique_ptr<FILE, FileCloser> m_file;
};

void Say(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    // Output to a pipe is normally held back in a buffer; the flush lets a calling program follow
    // the progress as it happens.
    std::fflush(stdout);
}

std::string Lower(std::string s)
{
    // tolower is undefined for negative values other than EOF, so a char has to pass through
    // unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Used for the serial of the command line and for the one the adapter tells, so both keep to the
// same 1 to 27 digits.
bool IsHexText(const std::string& s)
{
    if (s.empty() || s.size() > kMaxSerial) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool ParseNumber(const std::string& s, long lo, long hi, long& out)
{
    if (s.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an older error would look like a bad
    // number.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    // *end is not zero when text follows the digits, so "80x" is refused. On false, out keeps its
    // value.
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// false with the reason on a bad command line.
bool ParseArgs(int argc, char** argv, SArgs& a, std::string& why)
{
    if (argc < 2 || Lower(argv[1]) != "program") {
        why = argc < 2 ? "no command" : std::string("unknown command ") + argv[1];
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Splits at the first colon, so a value may have further colons in it.
        size_t colon = arg.find(':');
        if (arg.empty() || arg[0] != '/' || colon == std::string::npos) {
            why = "unknown argument " + arg;
            return false;
        }
        std::string key = Lower(arg.substr(1, colon - 1)), value = arg.substr(colon + 1);
        long n = 0;
        if (key == "net") {
            in_addr ia{};
            if (::inet_pton(AF_INET, value.c_str(), &ia) != 1) {
                why = "/net: needs a dotted IPv4 address";
                return false;
            }
            a.address = value;
        } else if (key == "nofind") {
            if (!IsHexText(value)) {
                why = "/nofind: needs a serial number of 1 to 27 hexadecimal digits";
                return false;
            }
            a.serial = value;
            a.haveSerial = true;
        } else if (key == "file") {
            a.image = value;
        } else if (key == "log") {
            a.log = value;
        } else if (key == "port" && ParseNumber(value, 1, 65535, n)) {
            a.port = static_cast<uint16_t>(n);
        } else if (key == "timeout" && ParseNumber(value, 1, 3600, n)) {
            a.timeoutMs = static_cast<int>(n * 1000);
        } else {
            why = "bad argument " + arg;
            return false;
        }
    }
    // A log is optional; an address and an image are not. An option given twice keeps its last
    // value.
    if (a.address.empty() || a.image.empty()) {
        why = a.address.empty() ? "/net: is missing" : "/file: is missing";
        return false;
    }
    return true;
}

// High byte first, whatever the machine's own order: 4096 (0x00001000) goes out as 00 00 10 00.
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

uint32_t Get32(const std::vector<uint8_t>& v)
{
    // A payload that is too short reads as 0. Run compares the result with an offset that is above
    // 0 by then, so such an answer counts as lost data.
    if (v.size() < 4) return 0;
    return static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 | static_cast<uint32_t>(v[2]) << 8 | v[3];
}

// The value of key in an IDENT payload ("key=value" lines).
std::string IdentValue(const std::vector<uint8_t>& payload, const std::string& key)
{
    std::istringstream in(std::string(payload.begin(), payload.end()));
    for (std::string line; std::getline(in, line);) {
        // The "=" is part of the comparison, so "serial" does not match a line "serialno=5". The
        // first match wins, and a key that is not there gives an empty string.
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    }
    return std::string();
}

// Takes one image through one transfer. It holds references to the arguments and the log, so both
// must outlive it, as they do in main.
class CProgrammer
{
public:
    CProgrammer(const SArgs& args, CLog& log) : m_args(args), m_log(log) {}

    // The image is read and checked before the connection is opened, so a bad file never reaches
    // the adapter. Then come an optional HELLO for the serial, BEGIN with size, CRC and serial,
    // the DATA chunks, and END. Each step needs the right answer to the one before it; anything
    // else ends the run with an exit status.
    int Run()
    {
        m_log.Line("Programming flash image at " + m_args.address);

        std::string image;
        if (!ReadImage(image)) return exitImage;
        SImageSummary sum;
        std::string why;
        if (!CheckImage(image, sum, why)) return Fail(exitImage, false, "not a valid image: " + why);
        // Taken over the file as it was read, hexadecimal text and line breaks included, and not
        // over the decoded data. The size sent with it counts the same bytes.
        const uint32_t crc = Crc32(image.data(), image.size());
        Say("Checking image: " + std::to_string(sum.records) + " records, " + std::to_string(sum.dataBytes) +
            " data bytes");
        char info[128];
        std::snprintf(info, sizeof info, "Image: %zu bytes, %zu data bytes, CRC32 %08X", image.size(), sum.dataBytes,
                      crc);
        m_log.Line(info);

        Say("Connecting to " + m_args.address + ":" + std::to_string(m_args.port));
        if (!m_link.Connect(m_args.address, m_args.port, kConnectMs, why)) return Fail(exitTransfer, false, why);

        std::string serial = m_args.serial;
        SFrame answer;
        if (!m_args.haveSerial) {
            if (!m_link.Request(msgHello, {}, answer, m_args.timeoutMs, why)) return Fail(exitTransfer, false, why);
            if (answer.type != msgIdent) return Refused(answer, "the adapter did not tell who it is");
            serial = IdentValue(answer.payload, "serial");
            // The serial comes from outside here; this check also covers a missing one, as
            // IdentValue then gives an empty string.
            if (!IsHexText(serial)) return Fail(exitTransfer, false, "the adapter gave no serial number");
            std::string chip = IdentValue(answer.payload, "chip");
            Say("Found IPC@CHIP serial " + serial + (chip.empty() ? "" : " (" + chip + ")"));
        }
        m_log.Line("IPC@CHIP serial " + serial);

        std::vector<uint8_t> begin;
        // The cast loses nothing, since ReadImage has refused files above kMaxImage.
        Put32(begin, static_cast<uint32_t>(image.size()));
        Put32(begin, crc);
        begin.push_back(static_cast<uint8_t>(serial.size()));
        begin.insert(begin.end(), serial.begin(), serial.end());
        if (!m_link.Request(msgBegin, begin, answer, m_args.timeoutMs, why)) return Fail(exitTransfer, false, why);
        if (answer.type != msgAck) return Refused(answer, "the adapter refused the image");

        int shown = -1;
        // No increment in the loop head: off moves on in the body, after the chunk has been
        // acknowledged.
        for (size_t off = 0; off < image.size();) {
            size_t n = std::min(kChunk, image.size() - off);
            std::vector<uint8_t> data;
            // Each chunk starts with its own offset. With it a full chunk is 4 + 4096 = 4100
            // bytes, below the limit of kMaxPayload.
            Put32(data, static_cast<uint32_t>(off));
            data.insert(data.end(), image.begin() + static_cast<long>(off), image.begin() + static_cast<long>(off + n));
            if (!m_link.Request(msgData, data, answer, m_args.timeoutMs, why))
                return Fail(exitTransfer, true, why + " after " + std::to_string(off) + " bytes");
            if (answer.type != msgAck) return Refused(answer, "the adapter refused the data");
            off += n;
            // The acknowledgement has to repeat the total received so far, so off is moved on
            // before the comparison. An image of 10000 bytes expects 4096, 8192 and 10000.
            if (Get32(answer.payload) != off) return Fail(exitTransfer, false, "the adapter lost data");
            int pct = static_cast<int>(off * 100 / image.size());
            // Prints when the whole percentage changes, so a large image does not give a line for
            // each chunk. The 10000 bytes above show 40, 81 and 100%; shown starts at -1 so that
            // even 0% is printed.
            if (pct != shown) {
                Say("Programming flash image: " + std::to_string(off) + " of " + std::to_string(image.size()) +
                    " bytes (" + std::to_string(pct) + "%)");
                shown = pct;
            }
        }

        // This answer may take six times the usual limit, 60 seconds with the default of 10. Even
        // the longest /timeout, 3600000 ms, stays within an int when multiplied by 6.
        if (!m_link.Request(msgEnd, {}, answer, m_args.timeoutMs * 6, why)) return Fail(exitTransfer, false, why);
        if (answer.type != msgAck) return Refused(answer, "the adapter did not program the image");
        m_log.Line("Flash image programmed");
        Say("Flash image programmed; the adapter restarts");
        return exitOk;
    }

private:
    // Reports its own failures through Fail, so Run just returns the status and must not report
    // again.
    bool ReadImage(std::string& image)
    {
        // Binary mode hands over the bytes as they are, which the size and the CRC rely on.
        std::ifstream in(m_args.image, std::ios::binary);
        if (!in) {
            Fail(exitImage, false, "cannot read the image file");
            return false;
        }
        std::ostringstream ss;
        ss << in.rdbuf();
        image = ss.str();
        if (image.size() > kMaxImage) {
            Fail(exitImage, false, "the image is larger than 4 MiB");
            return false;
        }
        return true;
    }

    // A NAK (or another unexpected answer) from the adapter.
    int Refused(const SFrame& answer, const std::string& fallback)
    {
        // A NAK carries a code in its first byte and, after it, an optional text. Without that
        // byte there is nothing to quote and the fallback is reported.
        if (answer.type != msgNak || answer.payload.empty()) return Fail(exitTransfer, false, fallback);
        int code = answer.payload[0];
        std::string reason(answer.payload.begin() + 1, answer.payload.end());
        // The text comes from the adapter; control characters become blanks so that the message
        // stays on one line in the output and in the log.
        for (char& c : reason)
            if (c == '\n' || c == '\r' || static_cast<unsigned char>(c) < 0x20) c = ' ';
        if (reason.empty()) reason = fallback;
        // Code 7 is reported as "aborted", other codes as "failed"; the exit status is the same.
        return Fail(exitTransfer, code == 7, reason + " (code " + std::to_string(code) + ")");
    }

    // Returns the status it was given, so a caller can report and leave in one statement. The
    // difference between aborted and failed appears on standard output but not in the log.
    int Fail(int status, bool aborted, const std::string& reason)
    {
        Say(std::string("Error: transfer ") + (aborted ? "aborted: " : "failed: ") + reason);
        m_log.Line("Error in transfer: " + reason);
        return status;
    }

    const SArgs& m_args;
    CLog& m_log;
    CChipLink m_link;
};

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    SArgs args;
    std::string why;
    if (!ParseArgs(argc, argv, args, why)) {
        std::fprintf(stderr, "chtl.dl_: %s\n%s", why.c_str(), kUsage);
        return exitUsage;
    }
    CLog log;
    // A log that cannot be opened gives a warning and does not stop the programming; its lines are
    // then dropped.
    if (!args.log.empty() && !log.Open(args.log))
        std::fprintf(stderr, "chtl.dl_: cannot write the log %s\n", args.log.c_str());
    return CProgrammer(args, log).Run();
}
