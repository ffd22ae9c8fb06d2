/*
 * Plays the adapter's side of an image transfer over a framed connection. RunChipSession builds
 * one session, whose loop reads a frame, journals it and passes it to the handler for its type. A
 * transfer has to go BEGIN, DATA in order, END; the first refusal or failed send ends the session.
 * The image gathers in memory and is checked as a whole at END, so nothing is stored before then,
 * and a stored image leads to a restart of the adapter. Sessions share g_busy, guarded by its
 * mutex, which lets one of them at a time transfer to a given adapter.
 */
#include "ChipReceiver.h"

#include "Device.h"
#include "Fleet.h"
#include "IniText.h"
#include "Journal.h"
#include "SessionIo.h"
#include "TcpServer.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

namespace kxsim {

const char* const kChipUsage = "             [--chip-port N] [--chip-abort BYTES] [--chip-corrupt OFFSET] [--flash-ms MS]\n";

namespace {

// Journal uses the values 1 to 4 as an index into its table of names, so the two have to change
// together.
enum : uint8_t {
    kHello = 0x01,
    kBegin = 0x02,
    kData = 0x03,
    kEnd = 0x04,
    kNak = 0x7F,
    kAck = 0x80,
    kIdent = 0x81,
};

enum : uint8_t {
    nakProtocol = 1,
    nakSerial = 2,
    nakSize = 3,
    nakOrder = 4,
    nakCrc = 5,
    nakImage = 6,
    nakAborted = 7,
    nakBusy = 8,
};

constexpr size_t kMaxPayload = 8192;
// The data bytes alone; the four offset bytes in front of them come on top.
constexpr size_t kMaxChunk = 4096;
constexpr size_t kMaxSerial = 27;
constexpr int kIdleMs = 30000;

// The common reflected CRC-32, with its table built on the first call. The ASCII digits
// "123456789" give 0xCBF43926.
uint32_t Crc32(const std::string& data)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Reads big-endian and checks no bounds: the caller makes sure that four bytes follow. Without the
// uint8_t casts a byte from 0x80 up could be sign-extended over its neighbours.
uint32_t Get32(const std::string& p, size_t at)
{
    return uint32_t(uint8_t(p[at])) << 24 | uint32_t(uint8_t(p[at + 1])) << 16 | uint32_t(uint8_t(p[at + 2])) << 8 |
           uint8_t(p[at + 3]);
}

// An eight-byte header and the payload, with the length in 16 bits, high byte first. An Ack has
// type 0x80, length bytes 0 and 4, and its value.
std::string Frame(uint8_t type, const std::string& payload)
{
    std::string f = "CHTL";
    f += char(1);
    f += char(type);
    f += char((payload.size() >> 8) & 0xFF);
    f += char(payload.size() & 0xFF);
    return f + payload;
}

std::string Ack(uint32_t value)
{
    std::string p;
    for (int s = 24; s >= 0; s -= 8)
        p += char((value >> s) & 0xFF);
    return Frame(kAck, p);
}

std::string Nak(uint8_t code, const std::string& reason)
{
    return Frame(kNak, std::string(1, char(code)) + reason.substr(0, 255));
}

// One transfer at a time per adapter.
std::mutex g_busyLock;
std::set<const CDevice*> g_busy;

// A claim on one adapter, taken in the constructor and given back by Release or the destructor.
// The session holds it from the moment it is built, not from BEGIN. One that finds the adapter
// taken never gets the claim later, but can still answer HELLO.
class CBusy {
public:
    explicit CBusy(const CDevice& d) : m_d(&d)
    {
        std::lock_guard<std::mutex> g(g_busyLock);
        m_have = g_busy.insert(m_d).second;
    }
    ~CBusy() { Release(); }
    void Release()
    {
        // Without this check a session that never had the claim would erase the one held by
        // another.
        if (!m_have)
            return;
        std::lock_guard<std::mutex> g(g_busyLock);
        g_busy.erase(m_d);
        m_have = false;
    }
    bool Have() const { return m_have; }

private:
    const CDevice* m_d;
    bool m_have = false;
};

std::string StripZeros(std::string s)
{
    s = Lower(s);
    size_t i = s.find_first_not_of('0');
    // "0012" and "12" both become "12"; zeros alone, or an empty text, become "0".
    return i == std::string::npos ? "0" : s.substr(i);
}

bool SerialMatches(const CDevice& d, const std::string& given)
{
    // Has to come first: an empty text strips to "0" and would match a serial number made of
    // zeros.
    if (given.empty())
        return false;
    if (StripZeros(given) == StripZeros(d.Id().serial))
        return true;
    const std::string& mac = d.Id().mac;
    // The last five characters of the MAC address are accepted in place of the serial number.
    return mac.size() >= 5 && EqualNoCase(given, mac.substr(mac.size() - 5));
}

// A contiguous stretch of the image's memory.
struct SRun {
    uint32_t start = 0;
    std::string bytes;
};

int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads the image as the flash loader does: 16-bit Intel-hex records, types 0 to 3, an end record.
bool ParseImage(const std::string& text, std::vector<SRun>& runs, std::string& why)
{
    uint32_t segment = 0;
    bool ended = false, any = false;
    size_t pos = 0, lineNo = 0;
    // Stops at the end record; text after it is not looked at.
    while (pos < text.size() && !ended) {
        size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty())
            continue;
        // Set in advance for the plain failures below, so why means something only when the answer
        // is false.
        why = "record " + std::to_string(lineNo) + " is damaged";
        // The shortest record, ":00000001FF", has 11 characters. A colon and pairs of digits
        // always make an odd length.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0)
            return false;
        std::vector<uint8_t> b;
        for (size_t i = 1; i < line.size(); i += 2) {
            int hi = Hex(line[i]), lo = Hex(line[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            b.push_back(uint8_t(hi * 16 + lo));
        }
        unsigned sum = 0;
        for (uint8_t x : b)
            sum += x;
        // The count covers length, two address bytes, type and checksum, and it guards the reads
        // of b[4 + k] below. All bytes including the checksum add up to a multiple of 256: in the
        // end record, 0x01 + 0xFF = 0x100.
        if (b.size() != size_t(b[0]) + 5 || (sum & 0xFF) != 0)
            return false;
        uint8_t len = b[0], type = b[3];
        uint16_t offset = uint16_t(b[1] << 8 | b[2]);
        if (type == 0) {
            for (size_t k = 0; k < len; ++k) {
                // The offset wraps inside its 64 KB segment: after 0xFFFF comes 0x0000 of the same
                // segment, not the next one.
                uint32_t abs = segment + uint16_t(offset + k);
                // A byte that does not follow directly on the previous one opens a new run. Runs
                // keep the order of the file and are not merged.
                if (runs.empty() || runs.back().start + runs.back().bytes.size() != abs)
                    runs.push_back({abs, {}});
                runs.back().bytes += char(b[4 + k]);
            }
            any = any || len > 0;
        } else if (type == 1 && len == 0) {
            ended = true;
        } else if (type == 2 && len == 2) {
            // A segment value of 0xF000 becomes the base 0xF0000 for the data records after it.
            segment = uint32_t(b[4] << 8 | b[5]) << 4;
        } else if (type != 3 || len != 4) {
            // A type 3 record of four bytes, a start address, passes without effect; other kinds
            // and odd lengths end up here.
            why = "record " + std::to_string(lineNo) + " is of a kind the chip does not load";
            return false;
        }
    }
    if (!ended || !any) {
        why = ended ? "the image holds no data" : "the image has no end record";
        return false;
    }
    return true;
}

// The settings the program wrote into the template (fields left with their placeholders are empty).
struct STemplate {
    std::string address, netmask, gateway;
    // -1 means that the template gave no usable value.
    int dhcp = -1, memory = -1;
};

// Moves from past the field it found, so fields have to be asked for in the order they are stored.
// A missing or cut-off field gives an empty text and leaves from alone.
std::string Field(const std::string& bytes, size_t& from, const std::string& key, size_t width)
{
    size_t at = bytes.find(key, from);
    if (at == std::string::npos || at + key.size() + width > bytes.size())
        return std::string();
    from = at + key.size() + width;
    return Trim(bytes.substr(at + key.size(), width));
}

bool ReadTemplate(const std::vector<SRun>& runs, STemplate& t)
{
    // The personalised template is the last one whose address is a real address.
    for (size_t r = runs.size(); r-- > 0;) {
        const std::string& b = runs[r].bytes;
        size_t at = b.rfind("ADDRESS=");
        while (at != std::string::npos) {
            // A copy, because the search for an earlier template continues from at.
            size_t from = at;
            uint32_t ip = 0;
            std::string addr = Field(b, from, "ADDRESS=", 15);
            if (ParseIpv4(addr, ip)) {
                t.address = addr;
                t.netmask = Field(b, from, "NETMASK=", 15);
                t.gateway = Field(b, from, "GATEWAY=", 15);
                std::string dhcp = Field(b, from, "DHCP=", 1);
                std::string mem = Field(b, from, "TCPIPMEM=", 3);
                if (dhcp == "0" || dhcp == "1")
                    t.dhcp = dhcp[0] - '0';
                if (mem.size() == 3 && mem.find_first_not_of("0123456789") == std::string::npos)
                    t.memory = std::atoi(mem.c_str());
                return true;
            }
            // at - 1 would wrap to npos here and start the search from the end again, without end.
            if (at == 0)
                break;
            at = b.rfind("ADDRESS=", at - 1);
        }
    }
    return false;
}

// Writes beside the target and renames, so a failed write leaves the old file in place. The inner
// block closes the stream before the rename.
bool WriteAtomically(const std::string& path, const std::string& data)
{
    std::string tmp = path + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << data;
        if (!out.flush())
            return false;
    }
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

// Programs the flash: keeps the image and hands the template's settings to the next start.
bool Program(CDevice& d, const std::string& image, const std::vector<SRun>& runs)
{
    if (!WriteAtomically(BiosImagePath(d), image))
        return false;
    STemplate t;
    // An image without a usable template is still programmed; the settings just stay as they were.
    if (!ReadTemplate(runs, t))
        return true;
    CIniText ini;
    ini.Load(d.ChipIniPath());
    ini.Set("IP", "ADDRESS", t.address);
    uint32_t ip = 0;
    // A mask or gateway that is no IPv4 address is not written.
    if (ParseIpv4(t.netmask, ip))
        ini.Set("IP", "NETMASK", t.netmask);
    if (ParseIpv4(t.gateway, ip))
        ini.Set("IP", "GATEWAY", t.gateway);
    if (t.dhcp >= 0)
        ini.Set("IP", "DHCP", std::to_string(t.dhcp));
    if (t.memory >= 0)
        ini.Set("IP", "TCPIPMEM", std::to_string(t.memory));
    return ini.Save(d.ChipIniPath());
}

// One connection from first frame to restart. Fleet, device and options are held by reference and
// have to outlive it.
class CChipSession {
public:
    CChipSession(CFleet& fleet, CDevice& device, CFd fd)
        : m_fleet(fleet), m_device(device), m_io(fleet, device, std::move(fd)), m_busy(device),
          m_opt(fleet.Options().chip)
    {
    }

    void Run()
    {
        bool programmed = false;
        for (;;) {
            uint8_t type = 0;
            std::string payload;
            if (!ReadFrame(type, payload))
                break;
            Journal(type, payload);
            bool goOn = true;
            switch (type) {
            case kHello:
                goOn = m_io.Send(Frame(kIdent, IdentText()));
                break;
            case kBegin:
                goOn = Begin(payload);
                break;
            case kData:
                goOn = Data(payload);
                break;
            case kEnd:
                goOn = End(programmed);
                break;
            default:
                goOn = Refuse(nakProtocol, "unexpected message");
            }
            // programmed counts on its own: if the last ACK cannot be sent, the image is stored
            // all the same and the restart still follows.
            if (!goOn || programmed)
                break;
        }
        // The connection and the claim go before Restart, which waits for the flash time, so
        // neither is held through that wait.
        m_io.Close();
        m_busy.Release();
        if (programmed)
            Restart();
    }

private:
    void Journal(uint8_t type, const std::string& payload) const
    {
        static const char* const names[] = {"", "HELLO", "BEGIN", "DATA", "END"};
        std::string text = type >= kHello && type <= kEnd ? names[type] : "FRAME " + std::to_string(type);
        CJournal::Write(m_device.BindIp(), "CHIP", text + " " + std::to_string(payload.size()) + " bytes");
    }

    // kIdleMs applies to each Read, not to the whole amount, so a slow sender that keeps sending
    // is not cut off.
    bool ReadExact(char* p, size_t n)
    {
        while (n > 0) {
            int r = m_io.Read(p, n, kIdleMs);
            if (r <= 0)
                return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }

    bool ReadFrame(uint8_t& type, std::string& payload)
    {
        char head[8];
        if (!ReadExact(head, sizeof head))
            return false;
        if (std::string(head, 4) != "CHTL" || head[4] != 1) {
            Refuse(nakProtocol, "bad frame");
            return false;
        }
        // A full DATA frame has 4100 bytes of payload, sent as 0x10 and 0x04. The limit is checked
        // before memory is set aside for it.
        size_t len = size_t(uint8_t(head[6])) << 8 | uint8_t(head[7]);
        if (len > kMaxPayload) {
            Refuse(nakProtocol, "frame too long");
            return false;
        }
        type = uint8_t(head[5]);
        payload.assign(len, '\0');
        return len == 0 || ReadExact(payload.data(), len);
    }

    // Answers NAK; the session ends after it.
    bool Refuse(uint8_t code, const std::string& reason)
    {
        // The answer is always false, so that a handler can return it directly and end the loop in
        // Run.
        m_io.Send(Nak(code, reason));
        return false;
    }

    std::string IdentText() const
    {
        const SIdentity& id = m_device.Id();
        return "serial=" + id.serial + "\nmac=" + id.mac + "\nchip=" + id.target + "\nrtos=" + id.rtosVersion +
               "\nmax=" + std::to_string(m_opt.maxImage) + "\n";
    }

    bool Begin(const std::string& p)
    {
        // Payload: size at 0, CRC at 4, serial length at 8, serial number from 9; five characters
        // of serial make 14 bytes. The test for 9 bytes has to precede the read of p[8]. A second
        // BEGIN is refused here as well.
        if (m_begun || p.size() < 9 || p.size() != 9 + size_t(uint8_t(p[8])) || uint8_t(p[8]) > kMaxSerial)
            return Refuse(nakProtocol, "bad start of transfer");
        if (!m_busy.Have())
            return Refuse(nakBusy, "another transfer is running");
        std::string serial = p.substr(9);
        if (!SerialMatches(m_device, serial))
            return Refuse(nakSerial, "serial number " + serial + " is not this chip's");
        m_size = Get32(p, 0);
        m_crc = Get32(p, 4);
        if (m_size == 0 || m_size > m_opt.maxImage)
            return Refuse(nakSize, "image size not accepted");
        // 0 aborts before any data, a positive value once that many bytes have arrived, and -1
        // never.
        if (m_opt.abortAt == 0)
            return Refuse(nakAborted, "transfer aborted by the adapter");
        m_begun = true;
        m_image.reserve(m_size);
        return m_io.Send(Ack(0));
    }

    bool Data(const std::string& p)
    {
        if (!m_begun || p.size() < 5 || p.size() - 4 > kMaxChunk)
            return Refuse(nakProtocol, "bad data");
        uint32_t off = Get32(p, 0);
        size_t n = p.size() - 4;
        // The offset has to equal the number of bytes held, so repeats and gaps are both refused.
        if (off != m_image.size() || m_image.size() + n > m_size)
            return Refuse(nakOrder, "data out of order");
        m_image.append(p, 4, n);
        // corruptAt counts from the start of the image: 5000 falls into the second chunk of 4096.
        // The flipped bit makes the CRC check in End fail.
        if (m_opt.corruptAt >= 0 && uint64_t(m_opt.corruptAt) >= off && uint64_t(m_opt.corruptAt) < off + n)
            m_image[size_t(m_opt.corruptAt)] ^= 0x01;
        if (m_opt.abortAt > 0 && int64_t(m_image.size()) >= m_opt.abortAt)
            return Refuse(nakAborted, "transfer aborted by the adapter");
        // Acknowledges the total so far, which is also the next offset expected.
        return m_io.Send(Ack(uint32_t(m_image.size())));
    }

    bool End(bool& programmed)
    {
        if (!m_begun || m_image.size() != m_size)
            return Refuse(nakProtocol, "image incomplete");
        // Checked before parsing, so damage on the way is reported as nakCrc rather than as a bad
        // image.
        if (Crc32(m_image) != m_crc)
            return Refuse(nakCrc, "image damaged on the way (CRC32 mismatch)");
        std::vector<SRun> runs;
        std::string why;
        if (!ParseImage(m_image, runs, why))
            return Refuse(nakImage, "not a valid image: " + why);
        if (!Program(m_device, m_image, runs))
            return Refuse(nakImage, "flash write failed");
        programmed = true;
        return m_io.Send(Ack(m_size));
    }

    void Restart()
    {
        m_fleet.Announce("kxsim bios " + m_device.Id().serial + " " + FormatIpv4(m_device.BindIp()) + " " +
                         std::to_string(m_size) + " bytes");
        // Silent while the new system starts; the normal boot follows and reads a:\chip.ini.
        m_device.SetBooting(true);
        m_device.NextGeneration();
        m_fleet.Tcp().Rebind(m_device);
        SleepUnlessStopped(m_opt.flashMs, m_fleet.StopFd());
        // Asked after the wait, since the fleet may have been told to stop in the meantime.
        if (!m_fleet.Stopping())
            m_fleet.Reboot({&m_device});
    }

    CFleet& m_fleet;
    CDevice& m_device;
    CSessionIo m_io;
    CBusy m_busy;
    const SChipOptions& m_opt;
    bool m_begun = false;
    uint32_t m_size = 0, m_crc = 0;
    std::string m_image;
};

bool ToInt64(const std::string& s, int64_t lo, int64_t hi, int64_t& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would
    // reject a good number. On failure out keeps its value.
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace

std::string BiosImagePath(const CDevice& device) { return device.Id().folder + "/bios.hex"; }

// Answers 1 when the option was taken, 0 when it is not one of these and -1 for a bad value, which
// leaves o unchanged. The port's range makes its cast to 16 bits exact.
int ParseChipOption(const std::string& name, const std::string& value, SChipOptions& o)
{
    int64_t n = 0;
    if (name == "--chip-port") {
        if (!ToInt64(value, 1, 65535, n))
            return -1;
        o.port = uint16_t(n);
    } else if (name == "--chip-abort") {
        if (!ToInt64(value, -1, int64_t(1) << 40, n))
            return -1;
        o.abortAt = n;
    } else if (name == "--chip-corrupt") {
        if (!ToInt64(value, -1, int64_t(1) << 40, n))
            return -1;
        o.corruptAt = n;
    } else if (name == "--flash-ms") {
        if (!ToInt64(value, 0, 600000, n))
            return -1;
        o.flashMs = int(n);
    } else {
        return 0;
    }
    return 1;
}

// Returns when the session is over, including the restart after a programmed image.
void RunChipSession(CFleet& fleet, CDevice& device, CFd fd)
{
    CChipSession(fleet, device, std::move(fd)).Run();
}

} // namespace kxsim
