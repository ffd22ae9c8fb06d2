// The RV05 configuration file and the user configuration block of CRv05FoundInfo.
#include "discovery/Rv05FoundInfo.h"

#include "base/DurableReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kSignature10[] = "RV05CFGFILE_1_0";
const char kSignature11[] = "RV05CFGFILE_1_1";
const char kBlockSignature[] = "Varnok-RV05Conf";
// The text fields have fixed widths, so every later field sits at a fixed offset: 4 * 20 bytes of
// text, 6 * 4 of numbers and 2 * 8 of ports put the user configuration at 120. With its 7919 bytes
// the file is 8039 long, which is kFileSize11.
constexpr size_t kSignatureField = 20;
constexpr size_t kTextField = 20;
constexpr size_t kBlockSignatureField = 16;
constexpr size_t kPortSize = 8;

void PutLe32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutText(std::vector<uint8_t>& v, const char* text, size_t field)
{
    // At most field - 1 characters are taken, so at least one zero always ends the text: 11
    // characters in a field of 20 are followed by 9 zeros.
    size_t n = strnlen(text, field - 1);
    v.insert(v.end(), text, text + n);
    v.insert(v.end(), field - n, 0);
}

void PutPort(std::vector<uint8_t>& v, const tagRVPORTSETTINGS& p)
{
    // Written field by field in the order GetPort reads them back; the two must change together.
    PutLe32(v, p.baudRate);
    v.push_back(p.parity);
    v.push_back(p.dataBits);
    v.push_back(p.stopBits);
    v.push_back(p.flow);
}

void GetText(char* out, const uint8_t* p)
{
    std::memcpy(out, p, kTextField);
    // A file may fill all 20 bytes, so the last one is forced to zero. The destination must hold
    // at least 20 bytes.
    out[kTextField - 1] = '\0';
}

tagRVPORTSETTINGS GetPort(const uint8_t* p)
{
    return tagRVPORTSETTINGS{GetLe32(p), p[4], p[5], p[6], p[7]};
}

// A single write may take fewer bytes than asked, so this goes on from where it stopped and
// retries after a signal. False means the file may be partly written.
bool WriteAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

bool CRv05FoundInfo::SaveConfigFile(const char* path)
{
    if (!path || !*path) return false;
    std::vector<uint8_t> d;
    d.reserve(kFileSize11);
    PutText(d, kSignature11, kSignatureField);
    PutText(d, m_ip, kTextField);
    PutText(d, m_netmask, kTextField);
    PutText(d, m_gateway, kTextField);
    PutLe32(d, uint32_t(m_dhcp));
    PutLe32(d, uint32_t(m_modeFlag));
    PutLe32(d, uint32_t(m_ipMode));
    PutLe32(d, m_ipValue);
    PutLe32(d, m_netmaskValue);
    PutLe32(d, m_gatewayValue);
    PutPort(d, m_port1);
    PutPort(d, m_port2);
    d.insert(d.end(), m_userConfig, m_userConfig + kUserConfigSize);

    // Written beside the old file and renamed over it only when complete, so that a failed write
    // never costs the user the configuration saved before.
    std::string tmp;
    int fd = durable::CreateFresh(std::string(path) + ".", tmp);
    if (fd < 0) return false;
    // The file keeps the mode of the one it replaces; a new one takes the user's umask.
    struct stat old {};
    if (::stat(path, &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    bool ok = WriteAll(fd, d.data(), d.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) return durable::Replace(tmp, path, durable::DataSync::AlreadySynced);
    ::unlink(tmp.c_str());
    return false;
}

bool CRv05FoundInfo::LoadConfigFile(const char* path)
{
    if (!path) return false;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One byte more than the longest file, to see a file that is too long.
    std::vector<uint8_t> d(kFileSize11 + 1);
    size_t have = 0;
    // Reads may come back short, so they repeat until the buffer is full or the file ends. A read
    // error also ends the loop, and the length checks below decide on what arrived.
    while (have < d.size()) {
        ssize_t r = ::read(fd, d.data() + have, d.size() - have);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        have += size_t(r);
    }
    ::close(fd);
    if (have < kSignatureField) return false;
    // The extra zero byte ends the string even when the file's signature field has no terminator.
    char sig[kSignatureField + 1] = {};
    std::memcpy(sig, d.data(), kSignatureField);
    bool v11 = std::strcmp(sig, kSignature11) == 0;
    bool v10 = std::strcmp(sig, kSignature10) == 0;
    // The record changes only when the whole file is as its version says.
    if ((!v11 && !v10) || have != (v11 ? kFileSize11 : kFileSize10)) return false;

    // The offsets below count from the end of the signature, so the block at p + 100 is byte 120
    // of the file.
    const uint8_t* p = d.data() + kSignatureField;
    GetText(m_ip, p);
    GetText(m_netmask, p + 20);
    GetText(m_gateway, p + 40);
    m_dhcp = int(GetLe32(p + 60));
    m_modeFlag = int(GetLe32(p + 64));
    m_ipMode = int(GetLe32(p + 68));
    m_ipValue = GetLe32(p + 72);
    m_netmaskValue = GetLe32(p + 76);
    m_gatewayValue = GetLe32(p + 80);
    m_port1 = GetPort(p + 84);
    m_port2 = GetPort(p + 84 + kPortSize);
    const uint8_t* block = p + 84 + 2 * kPortSize;
    if (v11) {
        std::memcpy(m_userConfig, block, kUserConfigSize);
    } else {
        // Version 1.0 holds the block without its 18-byte header: 120 + 5309 = 5429 bytes in all.
        // The data goes behind the header space, and the header is built here.
        std::memcpy(m_userConfig + kBlockHeaderSize, block, kBlockDataSize);
        m_userConfig[0] = 1;
        m_userConfig[1] = 1;
        std::memset(m_userConfig + 2, 0, kBlockSignatureField);
        std::memcpy(m_userConfig + 2, kBlockSignature, std::strlen(kBlockSignature));
    }
    return true;
}

void CRv05FoundInfo::SetUserConfig(const uint8_t* bytes, size_t size)
{
    if (!bytes) return;
    if (size > kUserConfigSize) size = kUserConfigSize;
    size_t sigLen = std::strlen(kBlockSignature);
    // Size is tested first so that the comparison stays inside the bytes given. A block that
    // already carries the signature is stored as it came, header included.
    if (size >= 2 + sigLen && std::memcmp(bytes + 2, kBlockSignature, sigLen) == 0) {
        std::memcpy(m_userConfig, bytes, size);
        return;
    }
    // The converter's application keeps its configuration without the header.
    m_userConfig[0] = 1;
    // Versions compare as major * 256 + minor: 2.00 is 0x0200 and gets 1, 2.01 is 0x0201 and gets
    // 2. SetApplicationInfo must have run before, as the number starts at 0.
    m_userConfig[1] = m_appVersionNumber < 0x0201 ? 1 : 2;
    std::memset(m_userConfig + 2, 0, kBlockSignatureField);
    std::memcpy(m_userConfig + 2, kBlockSignature, sigLen);
    // At most 5309 bytes follow the header. Shorter input leaves the rest of the block as it was.
    std::memcpy(m_userConfig + kBlockHeaderSize, bytes, size < kBlockDataSize ? size : kBlockDataSize);
}
