/*
 * Serves a small UDP file protocol with one socket per KX12 device and one thread that polls them
 * all. Start binds the sockets and launches the thread. Run then hands each readable socket to
 * Drain, which applies the device's faults, journals the request and passes it to Handle for an
 * answer. A query sets up the adapter's transfer, and the blocks after it must arrive in order,
 * since each is checked against the last one accepted. Transfer state has no lock: the thread
 * alone uses it until Join has waited for the thread to end, and Join then drops unfinished files.
 */
#include "Kx12FileServer.h"

#include "Device.h"
#include "Fleet.h"
#include "IniText.h"
#include "Journal.h"
#include "StoreWrong.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kxsim {

namespace {

// The wire: little-endian numbers, zero-terminated texts in fixed fields.
constexpr size_t kQuerySize = 230;
// Header fields used here: code at 0, the value 1 at 2, block number at 4, block count at 6 and
// total datagram length at 8.
constexpr size_t kBlockHeader = 16;
constexpr size_t kBlockData = 1000;
constexpr size_t kBlockAnswer = 32;
constexpr size_t kNameField = 100;
constexpr unsigned kQueryCode = 12, kBlockCode = 13;
constexpr unsigned kAccepted = 0, kRefused = 250;
// Error codes of a refused block.
constexpr int kIncompatible = 3, kBadBlock = 6, kFileError = 8;

// Indexing is unchecked, so callers must have tested the datagram's size first. The casts keep
// bytes of 0x80 and above from being sign-extended: bytes E8 03 give 1000.
unsigned Get16(const std::string& s, size_t at)
{
    return unsigned(static_cast<unsigned char>(s[at])) | (unsigned(static_cast<unsigned char>(s[at + 1])) << 8);
}

uint32_t Get32(const std::string& s, size_t at) { return Get16(s, at) | (uint32_t(Get16(s, at + 2)) << 16); }

void Put16(std::string& s, size_t at, unsigned v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
}

void Put32(std::string& s, size_t at, uint32_t v)
{
    Put16(s, at, v & 0xFFFF);
    Put16(s, at + 2, v >> 16);
}

// Text without a zero inside its field comes back empty, which Query treats like a missing name.
std::string Field(const std::string& s, size_t at, size_t size)
{
    std::string f = s.substr(at, size);
    size_t nul = f.find('\0');
    return nul == std::string::npos ? std::string() : f.substr(0, nul); // a field must hold its zero
}

// Cuts the text to 99 bytes so that a zero always fits, and clears the rest of the field, because
// the answer starts as a copy of the request and would otherwise keep old bytes there.
void PutField(std::string& s, size_t at, const std::string& text)
{
    std::string t = text.substr(0, kNameField - 1);
    std::memcpy(&s[at], t.data(), t.size());
    std::memset(&s[at + t.size()], 0, kNameField - t.size());
}

// Host path of an adapter path; the folders on the way are made as the adapter's firmware does.
// False for a path outside the drives or through a symbolic link.
bool TargetPath(const CDrives& drives, const std::string& text, std::string& host)
{
    SAdapterPath root;
    root.drive = 'c';
    SAdapterPath p;
    if (!CDrives::Parse(text, root, p) || p.parts.empty())
        return false;
    SAdapterPath step;
    step.drive = p.drive;
    // Stops before the last part, which is the file itself: for c:\a\b\f.txt it checks or makes
    // c:\a and then c:\a\b.
    for (size_t i = 0; i + 1 < p.parts.size(); ++i) {
        step.parts.push_back(p.parts[i]);
        std::string folder;
        if (!drives.HostPath(step, folder))
            return false;
        struct stat st {};
        // lstat does not follow a symbolic link, so a link fails the directory test below even
        // when it points to a folder.
        if (::lstat(folder.c_str(), &st) != 0) {
            if (::mkdir(folder.c_str(), 0755) != 0)
                return false;
        } else if (!S_ISDIR(st.st_mode)) {
            return false;
        }
    }
    return drives.HostPath(p, host);
}

bool WriteAll(int fd, const char* p, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too; retrying it could loop forever.
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

// The journal's line for a datagram the adapter heard: "QUERY <path> <size>", "BLOCK <number>/<count>
// <n> bytes", or "OTHER <n> bytes" for one not of the protocol.
std::string JournalLine(const std::string& request)
{
    // The size test must come first, since the header reads below do not check bounds.
    if (request.size() >= kBlockHeader && Get16(request, 2) == 1) {
        if (Get16(request, 0) == kQueryCode && request.size() == kQuerySize)
            return "QUERY " + Field(request, 120, kNameField) + " " + std::to_string(Get32(request, 116));
        if (Get16(request, 0) == kBlockCode)
            return "BLOCK " + std::to_string(Get16(request, 4)) + "/" + std::to_string(Get16(request, 6)) + " " +
                   std::to_string(request.size() - kBlockHeader) + " bytes";
    }
    return "OTHER " + std::to_string(request.size()) + " bytes";
}

// Echoes the block's number and count so that the sender can match the answer to its block. The
// error code at offset 18 is filled in only for a refusal and stays 0 otherwise.
std::string BlockAnswer(const std::string& request, unsigned status, int code)
{
    std::string a(kBlockAnswer, '\0');
    Put16(a, 0, status);
    Put16(a, 2, 1);
    Put16(a, 4, Get16(request, 4));
    Put16(a, 6, Get16(request, 6));
    Put32(a, 8, uint32_t(kBlockAnswer));
    Put16(a, 14, 1);
    a[18] = char(status == kRefused ? code : 0);
    return a;
}

} // namespace

// The loss draws come from this generator, so the same seed and the same traffic give the same
// losses.
CKx12FileServer::CKx12FileServer(CFleet& fleet, uint16_t port, uint64_t seed)
    : m_fleet(fleet), m_port(port), m_rng(seed ^ 0x6B7831326669ULL)
{
}

CKx12FileServer::~CKx12FileServer() { Join(); }

bool CKx12FileServer::Start(std::string& error)
{
    for (auto& d : m_fleet.Devices()) {
        if (d->Id().kind != EKind::Kx12)
            continue;
        SAdapter a;
        a.device = d.get();
        a.fd = BindUdp(d->BindIp(), m_port, &error);
        // Sockets bound before the failure stay in m_adapters, but no thread runs yet, so Join has
        // nothing to wait for.
        if (!a.fd.Valid())
            return false;
        m_adapters.push_back(std::move(a));
    }
    // The list must not change from here on: Run pairs its poll entries with m_adapters by
    // position.
    if (!m_adapters.empty())
        m_thread = std::thread([this] { Run(); });
    return true;
}

// Does not ask the thread to stop; it returns once the fleet's stop descriptor has ended Run.
// Transfers are abandoned after that, when nothing else can be writing to them.
void CKx12FileServer::Join()
{
    if (m_thread.joinable())
        m_thread.join();
    for (auto& a : m_adapters)
        Abandon(a.transfer);
}

void CKx12FileServer::Run()
{
    std::vector<pollfd> fds;
    // Entry 0 is the stop descriptor, so adapter i sits at entry i + 1.
    fds.push_back({m_fleet.StopFd(), POLLIN, 0});
    for (auto& a : m_adapters)
        fds.push_back({a.fd.Get(), POLLIN, 0});
    for (;;) {
        int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                Drain(m_adapters[i - 1]);
    }
}

void CKx12FileServer::Drain(SAdapter& a)
{
    char buf[2048];
    // At most 256 datagrams per call, so that one busy adapter cannot keep the thread from the
    // others or from the stop descriptor.
    for (int guard = 0; guard < 256; ++guard) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(a.fd.Get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0)
            return;
        // Answers go only to this machine's loopback network.
        if (from.sin_family != AF_INET || !IsLoopback(ntohl(from.sin_addr.s_addr)))
            continue;
        CDevice& d = *a.device;
        if (d.Booting())
            continue;
        SFaults f = m_fleet.FaultsOf(d);
        if (f.silentUdp)
            continue;
        // A lost exchange: half of them the adapter does not hear, half of them its answer is lost.
        bool lost = f.lossPercent > 0 && int(m_rng() % 100) < f.lossPercent;
        // With lossPercent at 20, about 10 in 100 requests are dropped here unheard, and another
        // 10 are handled in full but lose their answer below. The second kind changes the
        // transfer, so the sender's repeat meets the lastAccepted test in Block.
        bool heard = !lost || (m_rng() & 1);
        if (!heard)
            continue;
        std::string request(buf, size_t(n));
        CJournal::Write(d.BindIp(), "KX12", JournalLine(request));
        std::string answer = Handle(a, request);
        if (answer.empty() || lost)
            continue;
        // This wait holds up the shared thread, so a slow adapter delays the others as well.
        if (f.slowMs > 0 && !SleepUnlessStopped(f.slowMs, m_fleet.StopFd()))
            return;
        ::sendto(a.fd.Get(), answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
}

std::string CKx12FileServer::Handle(SAdapter& a, const std::string& request)
{
    if (request.size() >= kBlockHeader && Get16(request, 2) == 1) {
        if (Get16(request, 0) == kQueryCode && request.size() == kQuerySize)
            return Query(a, request);
        if (Get16(request, 0) == kBlockCode)
            return Block(a, request, m_fleet.FaultsOf(*a.device).kx12Error);
    }
    return std::string(); // not of this protocol: no answer
}

// An open descriptor is the sign that the temporary file exists and is ours to delete. Resetting
// the whole record also puts lastAccepted back to -1, which no block number can equal.
void CKx12FileServer::Abandon(STransfer& t)
{
    if (t.fd.Valid()) {
        t.fd.Reset();
        ::unlink(t.temp.c_str());
    }
    t = STransfer();
}

std::string CKx12FileServer::Query(SAdapter& a, const std::string& request)
{
    std::string name = Field(request, 16, kNameField);
    std::string path = Field(request, 120, kNameField);
    uint32_t size = Get32(request, 116);
    uint32_t time = Get32(request, 224);
    std::string host;
    // A query naming no usable file gets no answer: the query has no error field.
    if (name.empty() || path.empty() || !TargetPath(a.device->Drives(), path, host))
        return std::string();
    size_t slash = host.rfind('/');
    // The name field must match the last part of the path, ignoring case, or the query gets no
    // answer.
    if (!EqualNoCase(host.substr(slash + 1), name))
        return std::string();

    struct stat st {};
    bool exists = ::lstat(host.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return std::string();
    // The same size, and the same time when the query gives one: the adapter keeps its file.
    bool keep = exists && uint64_t(st.st_size) == size && (time == 0 || uint32_t(st.st_mtime) == time);

    // Starting from the request returns every field not set below unchanged.
    std::string answer = request;
    PutField(answer, 16, name);
    Put32(answer, 116, size);
    PutField(answer, 120, exists ? host.substr(slash + 1) : std::string());
    Put32(answer, 220, exists ? uint32_t(st.st_size) : 0);
    Put32(answer, 224, exists ? uint32_t(st.st_mtime) : 0);
    answer[228] = char(exists ? 1 : 0);
    answer[229] = char(keep ? 1 : 0);

    STransfer& t = a.transfer;
    // Reached only by a query that gets an answer, so an unusable one leaves a running transfer
    // alone. A file that is kept ends the old transfer and starts none.
    Abandon(t);
    if (!keep) {
        t.active = true;
        t.target = host;
        t.temp = host + ".kxsim-tmp";
        t.size = size;
        // Rounds up: 2500 bytes make 3 blocks, 2000 make 2. The sum is done in 64 bits so that
        // sizes near 4 GiB do not wrap.
        t.blocks = int((uint64_t(size) + kBlockData - 1) / kBlockData);
        if (size == 0) {
            // Nothing follows: the empty file is there at once.
            CFd fd(::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
            t = STransfer();
        }
    }
    return answer;
}

std::string CKx12FileServer::Block(SAdapter& a, const std::string& request, int forcedError)
{
    // A forced error is answered before the transfer is looked at, so the same block can still be
    // accepted once the fault is gone.
    if (forcedError >= 0)
        return BlockAnswer(request, kRefused, forcedError);
    STransfer& t = a.transfer;
    int number = int(Get16(request, 4));
    int count = int(Get16(request, 6));
    size_t n = request.size() - kBlockHeader;
    if (Get32(request, 8) != request.size())
        return BlockAnswer(request, kRefused, kIncompatible);
    // A repeat of the block accepted last: its answer was lost.
    if (number == t.lastAccepted && count == t.blocks)
        return BlockAnswer(request, kAccepted, 0);
    if (!t.active)
        return BlockAnswer(request, kRefused, kFileError);
    if (count != t.blocks)
        return BlockAnswer(request, kRefused, kIncompatible);
    if (number != t.lastAccepted + 1)
        return BlockAnswer(request, kRefused, kBadBlock);
    // The last block carries the remainder: for 2500 bytes, block 2 must hold 2500 - 2000 = 500.
    // The number is below t.blocks by now, so the subtraction cannot go negative.
    size_t expect = number + 1 < t.blocks ? kBlockData : t.size - size_t(number) * kBlockData;
    if (n != expect)
        return BlockAnswer(request, kRefused, kIncompatible);
    if (number == 0) {
        // If this fails the transfer stays active with nothing accepted, so block 0 may be sent
        // again.
        t.fd = CFd(::open(t.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!t.fd.Valid())
            return BlockAnswer(request, kRefused, kFileError);
    }
    if (!WriteAll(t.fd.Get(), request.data() + kBlockHeader, n)) {
        // The file cannot be continued after a partial write; further blocks are refused until a
        // new query.
        Abandon(t);
        return BlockAnswer(request, kRefused, kFileError);
    }
    t.lastAccepted = number;
    if (number + 1 == t.blocks) {
        // Closed before the file is altered or renamed. Abandon would no longer delete it after
        // this, hence the explicit unlink when the rename fails.
        t.fd.Reset();
        SpoilStored(t.temp, t.target, m_fleet.FaultsOf(*a.device).storeWrong);
        // Both names are in the same folder, so the rename replaces the target in one step and no
        // reader sees a half-written file.
        if (::rename(t.temp.c_str(), t.target.c_str()) != 0) {
            ::unlink(t.temp.c_str());
            t = STransfer();
            return BlockAnswer(request, kRefused, kFileError);
        }
        // Done; a repeat of the last block is still answered.
        t.active = false;
    }
    return BlockAnswer(request, kAccepted, 0);
}

} // namespace kxsim
