/*
 * Plays one converter on the wire: Handle takes a datagram, checks its 16-byte header and returns
 * the answer, or an empty vector when nothing is to be sent. Execute serves SEARCH and ATTACH
 * itself and passes a request with a known session token to its handler in kHandlers. A client
 * attaches, then proves its key with CHALLENGE and LOGIN before it may change stored settings; an
 * upload runs through LOADBEGIN, LOADBLOCK, LOADEND and LOADSTATUS and is held in the session
 * meanwhile. The settings are guarded by m_lock and written to the folder by Save. A restart sets
 * m_bootEnd, and Handle stays silent until Booting has cleared it.
 */
#include "Rv05Converter.h"

#include "IniText.h"
#include "Journal.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kxsim {

namespace {

// The values run on without gaps from 1 to 26 and go over the wire, so a new opcode belongs at the
// end. kOpNames is indexed by the same order.
enum : uint8_t {
    kSearch = 0x01, kAttach, kDetach, kChallenge, kLogin, kLogout, kKernel, kIfConfig, kGetNet, kSetNet, kGetName,
    kSetName, kApInfo, kEnvMode, kApStatus, kGetSerial, kSetSerial, kReadConfig, kLoadBegin, kLoadBlock, kLoadEnd,
    kLoadStatus, kSetPassword, kLocate, kSdkFlag, kSaveRestart,
};
// The journal's names of the opcodes, from kSearch on (as the protocol's page names them).
const char* const kOpNames[] = {"SEARCH", "ATTACH", "DETACH", "CHALLENGE", "LOGIN", "LOGOUT", "KERNEL",
                                "IFCONFIG", "GETNET", "SETNET", "GETNAME", "SETNAME", "APINFO", "ENVMODE",
                                "APSTATUS", "GETSERIAL", "SETSERIAL", "READCONFIG", "LOADBEGIN", "LOADBLOCK",
                                "LOADEND", "LOADSTATUS", "SETPASSWORD", "LOCATE", "SDKFLAG", "SAVERESTART"};
// This catches a missing name, but not two names in the wrong order.
static_assert(sizeof kOpNames / sizeof kOpNames[0] == kSaveRestart - kSearch + 1, "one name per opcode");

std::string OpName(uint8_t op)
{
    if (op >= kSearch && op <= kSaveRestart) return kOpNames[op - kSearch];
    return "OTHER " + std::to_string(op);
}

// Status words, sent as 32-bit two's complement with the low byte first: kNotLogged, -12, goes out
// as F4 FF FF FF.
constexpr int kOk = 1, kFailed = -1, kParam = -5, kFormat = -9, kNotLogged = -12, kNoSession = -13;
constexpr uint32_t kLastIpMode = 3; // 0 static, 1 DHCP, 2 BOOTP, 3 DHCP and BOOTP
// m_config has kConfigSize bytes in memory and on disk whatever the application version;
// HeldConfigSize says how many of them a client may read or load. kBlock limits one piece in both
// directions.
constexpr size_t kConfigSize = 7919, kDataSize = 5309, kBlock = 1024;
constexpr uint32_t kMaxFirmware = 8u << 20;
constexpr size_t kMaxSessions = 16;
// SETSERIAL sends an index into this table, while GETSERIAL answers the rate itself: index 12 is
// stored and read back as 9600.
const uint32_t kBauds[18] = {50, 75, 110, 134, 150, 300, 600, 1200, 1800, 2400, 4800, 7200, 9600, 19200, 38400,
                             57600, 115200, 230400};

// Reads four bytes without a length check, so the callers test the size of the request first.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}
void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

using Key = CRv05Converter::Key;
using Nonce = CRv05Converter::Nonce;

// HMAC-SHA-256 over the label, the session token and the two byte ranges in the given order. The
// label keeps a value made for one purpose from fitting another, and the token ties it to one
// session. A null b is fine as long as bn is 0.
Key Mac(const Key& key, const char* label, uint32_t session, const uint8_t* a, size_t an, const uint8_t* b, size_t bn)
{
    std::vector<uint8_t> m(label, label + strlen(label));
    Put32(m, session);
    m.insert(m.end(), a, a + an);
    m.insert(m.end(), b, b + bn);
    Key out{};
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), m.data(), m.size(), out.data(), &len);
    return out;
}

std::string Hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

bool FromHex(const std::string& s, uint8_t* out, size_t n)
{
    // A text of any other length changes nothing, so a missing key entry in the ini leaves the key
    // that was set before.
    if (s.size() != 2 * n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned v;
        if (sscanf(s.c_str() + 2 * i, "%2x", &v) != 1)
            return false;
        out[i] = uint8_t(v);
    }
    return true;
}

// Addresses are kept in network order. On a little-endian host 0x7F00000A becomes 0x0A00007F,
// which Put32 sends as 7F 00 00 0A, the octets in reading order.
uint32_t NetValue(uint32_t hostOrder) { return htonl(hostOrder); }

// The first octet is the lowest byte: 0x0A00007F prints as 127.0.0.10.
std::string Dotted(uint32_t net)
{
    char b[20];
    snprintf(b, sizeof b, "%u.%u.%u.%u", net & 255, (net >> 8) & 255, (net >> 16) & 255, net >> 24);
    return b;
}

bool ParseDotted(const std::string& s, uint32_t& net)
{
    unsigned a, b, c, d;
    char tail;
    if (sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    net = a | b << 8 | c << 16 | d << 24;
    return true;
}

bool WriteFileAtomic(const std::string& path, const uint8_t* data, size_t n)
{
    std::string tmp = path + ".tmp";
    {
        // The inner scope closes the stream, and so writes out its buffer, before the rename puts
        // the file in place. The temporary name lies in the same folder because rename does not
        // work across file systems.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(n));
        if (!out)
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector; Load then discards it by its size.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

// SHA-256 of a fixed prefix and the password. The empty password has a key as well, which is the
// factory state.
CRv05Converter::Key CRv05Converter::KeyOf(const std::string& password)
{
    std::string m = "RVNC-key" + password;
    Key k{};
    SHA256(reinterpret_cast<const uint8_t*>(m.data()), m.size(), k.data());
    // The joined text holds the password in clear, so it is wiped before its memory is given back.
    OPENSSL_cleanse(m.data(), m.size());
    return k;
}

CRv05Converter::CRv05Converter(SRv05Identity id, const SRv05Options& options)
    : m_id(std::move(id)), m_options(options), m_config(kConfigSize, 0), m_seed(0)
{
    char name[40];
    // The name takes the serial from its fifth character on, so the serial must have at least
    // four.
    snprintf(name, sizeof name, "RV05_%s", m_id.serial.c_str() + 4);
    m_name = name;
    m_key = KeyOf("");
    m_ip = NetValue(m_id.bindIp);
    m_netmask = NetValue(0xFF000000);
    m_gateway = NetValue(0x7F000001);
    // The factory configuration: a 2.01 application keeps the block with its header.
    if (m_options.appVersion >= 0x00020001) {
        m_config[0] = 1;
        m_config[1] = 2;
        // The 15 characters go in without a terminator and fill bytes 2 to 16; byte 17 stays 0 and
        // the data starts at 18.
        memcpy(&m_config[2], "Varnok-RV05Conf", 15);
    }
    // A filler that can be recomputed and depends on the last byte of the MAC, so that converters
    // differ. With 3 there, byte 18 is 18 * 7 + 3 = 129; larger sums wrap at 256.
    for (size_t i = 18; i < kConfigSize; ++i)
        m_config[i] = uint8_t(i * 7 + m_id.mac[5]);
    // An older application has no header and its data starts at byte 0. The formula is the same,
    // so in effect only the first 18 bytes change.
    if (m_options.appVersion < 0x00020001)
        for (size_t i = 0; i < kDataSize; ++i)
            m_config[i] = uint8_t(i * 7 + m_id.mac[5]);
    // Taken before Load can replace m_config, so that a restart with the restartForgets fault has
    // the factory state to return to.
    m_factoryConfig = m_config;
}

bool CRv05Converter::Install(std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(m_id.folder, ec);
    // The folder's existence decides, not ec.
    if (!std::filesystem::is_directory(m_id.folder)) {
        error = "cannot make " + m_id.folder;
        return false;
    }
    std::lock_guard<std::mutex> g(m_lock);
    // Stored settings come first, then a password from the options overrides the stored key, and
    // Save writes the outcome. Load and Save do not lock, so the caller has to hold m_lock.
    Load();
    if (m_options.havePassword)
        m_key = KeyOf(m_options.password);
    Save();
    return true;
}

// Each setting falls back to the value the member already has, so a missing file or entry leaves
// the factory value.
void CRv05Converter::Load()
{
    CIniText ini;
    if (!ini.Load(m_id.folder + "/rv05.ini"))
        return;
    const char* s = "converter";
    // Cut to 39 characters so that the name and a closing zero fit the 40-byte field of GETNAME.
    m_name = ini.Get(s, "name", m_name).substr(0, 39);
    FromHex(ini.Get(s, "key"), m_key.data(), m_key.size());
    ParseDotted(ini.Get(s, "ip"), m_ip);
    ParseDotted(ini.Get(s, "netmask"), m_netmask);
    ParseDotted(ini.Get(s, "gateway"), m_gateway);
    m_ipMode = uint32_t(ini.GetInt(s, "ipmode", int(m_ipMode)));
    for (int p = 0; p < 2; ++p) {
        std::string k = "port" + std::to_string(p + 1);
        m_baud[p] = uint32_t(ini.GetInt(s, k + "baud", int(m_baud[p])));
        m_mode[p] = uint8_t(ini.GetInt(s, k + "mode", m_mode[p]));
        m_flow[p] = uint8_t(ini.GetInt(s, k + "flow", m_flow[p]));
    }
    m_firmwareVersion = uint32_t(std::strtoul(ini.Get(s, "firmware", "0x00030005").c_str(), nullptr, 0));
    m_sdkFlag = uint32_t(ini.GetInt(s, "sdkflag", int(m_sdkFlag)));
    std::vector<uint8_t> c = ReadFile(m_id.folder + "/config.bin");
    // A file of any other size is ignored, because reads and uploads count on m_config having its
    // full length.
    if (c.size() == kConfigSize)
        m_config = c;
}

// Writes the ini and the configuration block together, whichever of them changed. The handlers
// call it with m_lock held by Handle.
void CRv05Converter::Save() const
{
    CIniText ini;
    const char* s = "converter";
    ini.Set(s, "name", m_name);
    // The converter keeps the key of its password, never the password.
    ini.Set(s, "key", Hex(m_key.data(), m_key.size()));
    ini.Set(s, "ip", Dotted(m_ip));
    ini.Set(s, "netmask", Dotted(m_netmask));
    ini.Set(s, "gateway", Dotted(m_gateway));
    ini.Set(s, "ipmode", std::to_string(m_ipMode));
    for (int p = 0; p < 2; ++p) {
        std::string k = "port" + std::to_string(p + 1);
        ini.Set(s, k + "baud", std::to_string(m_baud[p]));
        ini.Set(s, k + "mode", std::to_string(m_mode[p]));
        ini.Set(s, k + "flow", std::to_string(m_flow[p]));
    }
    char fw[16];
    snprintf(fw, sizeof fw, "0x%08X", m_firmwareVersion);
    ini.Set(s, "firmware", fw);
    ini.Set(s, "sdkflag", std::to_string(m_sdkFlag));
    ini.Save(m_id.folder + "/rv05.ini");
    WriteFileAtomic(m_id.folder + "/config.bin", m_config.data(), m_config.size());
}

// Carries both the address the converter is bound to and its configured one. SETNET changes only
// the second, so the two can differ.
std::vector<uint8_t> CRv05Converter::Entry() const
{
    std::vector<uint8_t> e;
    Put32(e, 0x52560000u | m_id.model);
    Put16(e, m_id.model);
    Put16(e, 0);
    Put32(e, NetValue(m_id.bindIp));
    Put32(e, m_ip);
    Put32(e, m_netmask);
    e.insert(e.end(), m_id.mac, m_id.mac + 6);
    return e;
}

// Ends the boot phase: the first call at or after m_bootEnd sets it to 0 and reports the reboot
// once. Passing time alone is not enough, since Handle tests for non-zero and not for the clock;
// this has to be called for the converter to answer again.
bool CRv05Converter::Booting(int64_t now, std::vector<std::string>& events)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_bootEnd == 0)
        return false;
    if (now < m_bootEnd)
        return true;
    m_bootEnd = 0;
    char b[20];
    snprintf(b, sizeof b, "%u.%u.%u.%u", m_id.bindIp >> 24, (m_id.bindIp >> 16) & 255, (m_id.bindIp >> 8) & 255,
             m_id.bindIp & 255);
    events.push_back("kxsim rebooted " + m_id.serial + " " + b);
    return false;
}

int64_t CRv05Converter::BootEnd() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_bootEnd;
}

std::vector<uint8_t> CRv05Converter::Handle(const uint8_t* d, size_t n, const std::string& sender, int64_t now,
                                            const SRv05Faults& faults, std::vector<std::string>& events)
{
    // Header: four magic bytes, a 1, the opcode, a byte that is 0 in a request and 1 in an answer,
    // a 0, then the sequence number and the session token. Anything else is dropped without an
    // answer.
    if (n < 16 || n > 1400 || memcmp(d, "RVNC", 4) != 0 || d[4] != 1 || d[6] != 0 || d[7] != 0)
        return {};
    uint8_t op = d[5];
    uint32_t seq = Le32(d + 8), session = Le32(d + 12);
    std::lock_guard<std::mutex> g(m_lock);
    if (m_bootEnd != 0)
        return {};
    m_faults = faults;
    // Tested ahead of the journal and the cache, so an ignored restart leaves no trace in either.
    if (op == kSaveRestart && m_faults.ignoreRestart)
        return {};
    // Written before the cache is asked, so a repeated request is journaled again.
    CJournal::Write(m_id.bindIp, "RV05", OpName(op));
    // A repeated request gets the answer it had, without running twice.
    std::string cacheKey = session ? std::to_string(session) : sender;
    // The cache keeps one answer per session, or per sender while the token is 0. SEARCH stays out
    // of it: it changes nothing, and its answer would push out that sender's ATTACH answer, whose
    // repeat would then open a second session.
    if (op != kSearch) {
        auto c = m_cache.find(cacheKey);
        if (c != m_cache.end() && c->second.seq == seq)
            return c->second.answer;
    }
    std::vector<uint8_t> body = Execute(op, session, d + 16, n - 16, now, events);
    // Set by FinishProgram while LOADSTATUS runs. The sessions are cleared here and not there
    // because the handler still uses its session after that call. The answer with the final state
    // still goes out; max keeps m_bootEnd off 0, which means not booting.
    if (m_restartAfterAnswer) {
        m_restartAfterAnswer = false;
        m_sessions.clear();
        m_cache.clear();
        m_bootEnd = std::max<int64_t>(1, now + m_options.bootMs);
        events.push_back("kxsim rv05 restart " + m_id.serial);
        std::vector<uint8_t> a(d, d + 16);
        a[6] = 1;
        a.insert(a.end(), body.begin(), body.end());
        return a;
    }
    if (body.empty())
        return {};
    std::vector<uint8_t> a(d, d + 16);
    a[6] = 1;
    a.insert(a.end(), body.begin(), body.end());
    // The restart has already taken place by now; only its answer is lost, and nothing is cached.
    if (op == kSaveRestart && m_faults.loseRestart)
        return {};
    if (op != kSearch) {
        // Emptying the whole cache bounds its size simply; a request repeated after that runs
        // again.
        if (m_cache.size() > 256)
            m_cache.clear();
        // OnSaveRestart clears the cache before this line, so its own answer stays: the same
        // request repeated after the boot gets the same answer instead of kNoSession.
        m_cache[cacheKey] = SCached{seq, a};
    }
    return a;
}

namespace {

// Every answer starts with its status word; a handler appends what follows it.
std::vector<uint8_t> Status(int st)
{
    std::vector<uint8_t> a;
    Put32(a, uint32_t(st));
    return a;
}

} // namespace

// SEARCH and ATTACH are missing because Execute serves them before it looks for a session. The get
// and set opcodes of net and serial share a handler, which tells them apart by r.op.
const CRv05Converter::SHandler CRv05Converter::kHandlers[] = {
    {kDetach, &CRv05Converter::OnDetach},
    {kChallenge, &CRv05Converter::OnChallenge},
    {kLogin, &CRv05Converter::OnLogin},
    {kLogout, &CRv05Converter::OnLogout},
    {kKernel, &CRv05Converter::OnKernel},
    {kIfConfig, &CRv05Converter::OnIfConfig},
    {kGetNet, &CRv05Converter::OnNet},
    {kSetNet, &CRv05Converter::OnNet},
    {kGetName, &CRv05Converter::OnGetName},
    {kSetName, &CRv05Converter::OnSetName},
    {kApInfo, &CRv05Converter::OnApInfo},
    {kEnvMode, &CRv05Converter::OnEnvMode},
    {kApStatus, &CRv05Converter::OnApStatus},
    {kGetSerial, &CRv05Converter::OnSerial},
    {kSetSerial, &CRv05Converter::OnSerial},
    {kReadConfig, &CRv05Converter::OnReadConfig},
    {kLoadBegin, &CRv05Converter::OnLoadBegin},
    {kLoadBlock, &CRv05Converter::OnLoadBlock},
    {kLoadEnd, &CRv05Converter::OnLoadEnd},
    {kLoadStatus, &CRv05Converter::OnLoadStatus},
    {kSetPassword, &CRv05Converter::OnSetPassword},
    {kLocate, &CRv05Converter::OnLocate},
    {kSdkFlag, &CRv05Converter::OnSdkFlag},
    {kSaveRestart, &CRv05Converter::OnSaveRestart},
};

std::vector<uint8_t> CRv05Converter::Execute(uint8_t op, uint32_t token, const uint8_t* p, size_t n, int64_t now,
                                             std::vector<std::string>& events)
{
    std::vector<uint8_t> a;
    if (op == kSearch) {
        // An empty result means silence, unlike an error status, which is sent.
        if (n != 0)
            return {};
        a = Status(kOk);
        std::vector<uint8_t> e = Entry();
        a.insert(a.end(), e.begin(), e.end());
        return a;
    }
    if (op == kAttach) {
        if (n != 6 || memcmp(p, m_id.mac, 6) != 0)
            return {}; // another converter's
        uint32_t t = 0;
        // Draws until the token is neither 0, which stands for no session in the header, nor one
        // in use.
        while (t == 0 || m_sessions.count(t))
            RAND_bytes(reinterpret_cast<uint8_t*>(&t), sizeof t);
        // With 16 sessions open, the one unused for longest makes room. Its client gets kNoSession
        // on its next new request.
        if (m_sessions.size() >= kMaxSessions) {
            auto oldest = m_sessions.begin();
            for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
                if (it->second.lastUse < oldest->second.lastUse)
                    oldest = it;
            m_sessions.erase(oldest);
        }
        SSession& s = m_sessions[t];
        s.token = t;
        s.lastUse = now;
        a = Status(kOk);
        Put32(a, t);
        return a;
    }
    auto it = m_sessions.find(token);
    if (it == m_sessions.end())
        return Status(kNoSession);
    SSession& s = it->second;
    // Any request with a valid token counts as use, even one its handler then refuses.
    s.lastUse = now;
    // Each opcode of a session has its handler; an opcode it does not know is a format error.
    for (const auto& h : kHandlers)
        if (h.op == op) {
            // The request refers to the session inside the map, so a handler that erases sessions
            // must not touch r.session afterwards.
            SRequest request{op, token, p, n, now, s, events};
            return (this->*h.handle)(request);
        }
    return Status(kFormat);
}

std::vector<uint8_t> CRv05Converter::OnDetach(SRequest& r)
{
    const size_t n = r.n;
    if (n)
        return Status(kFormat);
    // Locating belongs to the converter and not to a session, so a detach by any client ends it.
    if (m_locating)
        m_locating = false;
    m_sessions.erase(r.token);
    return Status(kOk);
}

// Stores the client's 16 random bytes and answers 16 of its own. Both stay in the session after
// the login, because SETPASSWORD derives its pad from them; a new challenge replaces them and
// leaves loggedIn as it is.
std::vector<uint8_t> CRv05Converter::OnChallenge(SRequest& r)
{
    const uint8_t* p = r.p;
    const size_t n = r.n;
    SSession& s = r.session;
    std::vector<uint8_t> a;
    if (n != 16)
        return Status(kFormat);
    memcpy(s.pn.data(), p, 16);
    RAND_bytes(s.cn.data(), 16);
    s.challenge = true;
    a = Status(kOk);
    a.insert(a.end(), s.cn.begin(), s.cn.end());
    return a;
}

std::vector<uint8_t> CRv05Converter::OnLogin(SRequest& r)
{
    const uint32_t token = r.token;
    const uint8_t* p = r.p;
    const size_t n = r.n;
    SSession& s = r.session;
    std::vector<uint8_t> a;
    if (n != 32)
        return Status(kFormat);
    if (!s.challenge)
        return Status(kFailed);
    s.challenge = false; // one login per challenge
    Key want = Mac(m_key, "login", token, s.cn.data(), 16, s.pn.data(), 16);
    // CRYPTO_memcmp takes the same time wherever the bytes differ. A failed attempt also ends a
    // login the session had before.
    if (m_faults.refuseLogin || CRYPTO_memcmp(want.data(), p, 32) != 0) {
        s.loggedIn = false;
        return Status(kFailed);
    }
    s.loggedIn = true;
    // The session keeps its own copy, so a password change in another session does not disturb
    // this one.
    s.key = m_key;
    // Proves to the client that the converter knows the key too. The other label and the swapped
    // random values make it differ from what the client sent.
    Key proof = Mac(m_key, "converter", token, s.pn.data(), 16, s.cn.data(), 16);
    a = Status(kOk);
    a.insert(a.end(), proof.begin(), proof.end());
    return a;
}

// Only the login ends; the session and its token stay valid.
std::vector<uint8_t> CRv05Converter::OnLogout(SRequest& r)
{
    SSession& s = r.session;
    s.loggedIn = false;
    return Status(kOk);
}

std::vector<uint8_t> CRv05Converter::OnKernel(SRequest& r)
{
    std::vector<uint8_t> a;
    a = Status(kOk);
    // Follows the last programmed image that carried a version, see FinishProgram; the two words
    // after it are fixed.
    Put32(a, m_firmwareVersion);
    Put32(a, 0x00010002);
    Put32(a, 0x4E453431);
    return a;
}

std::vector<uint8_t> CRv05Converter::OnIfConfig(SRequest& r)
{
    const uint8_t* p = r.p;
    const size_t n = r.n;
    std::vector<uint8_t> a;
    // The word sent must be at least 1; however large it is, one entry is answered.
    if (n != 4 || Le32(p) < 1)
        return Status(kParam);
    a = Status(kOk);
    Put32(a, 1);
    Put16(a, 1);
    a.insert(a.end(), m_id.mac, m_id.mac + 6);
    a.resize(a.size() + 8, 0);
    return a;
}

// Reads or sets one of four network values: p[0] selects it, and a new value stands at p + 4. The
// length test comes first because the bytes after it are read unchecked. Reading needs no login.
std::vector<uint8_t> CRv05Converter::OnNet(SRequest& r)
{
    const uint8_t op = r.op;
    const uint8_t* p = r.p;
    const size_t n = r.n;
    std::vector<uint8_t> a;
    auto needLogin = [&] { return !r.session.loggedIn; };
    if ((op == kGetNet && n != 2) || (op == kSetNet && n != 8))
        return Status(kFormat);
    if (p[1] != 0xFF && p[1] != 1)
        return Status(kParam);
    // One pointer serves both directions, so a further field needs only its number here, plus a
    // range test below if not every value is valid.
    uint32_t* field = p[0] == 0 ? &m_ip : p[0] == 1 ? &m_netmask : p[0] == 2 ? &m_gateway : p[0] == 3 ? &m_ipMode : nullptr;
    if (!field)
        return Status(kParam);
    if (op == kGetNet) {
        a = Status(kOk);
        Put32(a, *field);
        return a;
    }
    if (needLogin())
        return Status(kNotLogged);
    uint32_t v = Le32(p + 4);
    // Only the mode has a range; addresses are stored as they come.
    if (p[0] == 3 && v > kLastIpMode)
        return Status(kParam);
    *field = v;
    Save();
    return Status(kOk);
}

std::vector<uint8_t> CRv05Converter::OnGetName(SRequest& r)
{
    std::vector<uint8_t> a;
    a = Status(kOk);
    // The zero fill pads the name and, with at most 39 characters copied, always leaves a closing
    // zero.
    a.resize(4 + 40, 0);
    memcpy(&a[4], m_name.data(), std::min<size_t>(m_name.size(), 39));
    return a;
}

std::vector<uint8_t> CRv05Converter::OnSetName(SRequest& r)
{
    const uint8_t* p = r.p;
    const size_t n = r.n;
    auto needLogin = [&] { return !r.session.loggedIn; };
    if (n != 40)
        return Status(kFormat);
    if (needLogin())
        return Status(kNotLogged);
    // The limit of 39 also ends a name whose 40 bytes contain no zero.
    m_name.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 39));
    Save();
    return Status(kOk);
}

std::vector<uint8_t> CRv05Converter::OnApInfo(SRequest& r)
{
    std::vector<uint8_t> a;
    a = Status(kOk);
    size_t base = a.size();
    // A 56-byte record after the status: the name from 0, the version at 40, the date and time
    // from 44 and the size at 52, numbers low byte first. Bytes not set below stay 0.
    a.resize(base + 56, 0);
    const char* appName = "Varnok RV05 gateway";
    memcpy(&a[base], appName, strlen(appName));
    uint32_t v = m_options.appVersion;
    for (int i = 0; i < 4; ++i)
        a[base + 40 + i] = uint8_t(v >> (8 * i));
    a[base + 44] = 0xE8; // 2024
    a[base + 45] = 0x07;
    a[base + 46] = 5;  // month
    a[base + 47] = 17; // day
    a[base + 48] = 9;
    a[base + 49] = 30;
    // A fixed figure that does not follow uploaded images.
    uint32_t size = 183296;
    for (int i = 0; i < 4; ++i)
        a[base + 52 + i] = uint8_t(size >> (8 * i));
    return a;
}

std::vector<uint8_t> CRv05Converter::OnEnvMode(SRequest& r)
{
    std::vector<uint8_t> a;
    a = Status(kOk);
    // SDKFLAG stores its word whole; here any non-zero value reads as 1.
    Put32(a, m_sdkFlag ? 1 : 0);
    return a;
}

std::vector<uint8_t> CRv05Converter::OnApStatus(SRequest& r)
{
    std::vector<uint8_t> a;
    a = Status(kOk);
    Put32(a, 1);
    return a;
}

std::vector<uint8_t> CRv05Converter::OnSerial(SRequest& r)
{
    const uint8_t op = r.op;
    const uint8_t* p = r.p;
    const size_t n = r.n;
    std::vector<uint8_t> a;
    auto needLogin = [&] { return !r.session.loggedIn; };
    if ((op == kGetSerial && n != 1) || (op == kSetSerial && n != 4))
        return Status(kFormat);
    // Ports are numbered 1 and 2 on the wire and 0 and 1 in the arrays. The number is tested
    // before the login, so a bad port gets kParam even without one.
    if (p[0] != 1 && p[0] != 2)
        return Status(kParam);
    int port = p[0] - 1;
    if (op == kGetSerial) {
        a = Status(kOk);
        Put32(a, m_baud[port]);
        a.push_back(m_mode[port]);
        a.push_back(m_flow[port]);
        return a;
    }
    if (needLogin())
        return Status(kNotLogged);
    // Baud index 0..17; mode: data bits in 0-1, two stop bits in 2, a known parity code in 3-5;
    // flow 0 none, 1 RTS/CTS, 2 XON/XOFF, 3 DTR/DSR.
    const uint8_t parity = p[2] & 0x38;
    // Nothing is stored unless all three settings pass, and the limit of 17 protects the table
    // lookup below. Mode 0x03 passes with parity 0, while 0x13 has parity bits 16 and is refused.
    // The refuseSerialPort fault looks like a bad parameter to the client.
    if (p[1] > 17 || (p[2] & 0xC0) || (parity != 0 && parity != 8 && parity != 24 && parity != 40 && parity != 56) ||
        p[3] > 3 || p[0] == m_faults.refuseSerialPort)
        return Status(kParam);
    m_baud[port] = kBauds[p[1]];
    m_mode[port] = p[2];
    m_flow[port] = p[3];
    Save();
    return Status(kOk);
}

std::vector<uint8_t> CRv05Converter::OnReadConfig(SRequest& r)
{
    const uint8_t* p = r.p;
    const size_t n = r.n;
    std::vector<uint8_t> a;
    auto needLogin = [&] { return !r.session.loggedIn; };
    if (n != 6)
        return Status(kFormat);
    if (needLogin())
        return Status(kNotLogged);
    uint32_t off = Le32(p);
    uint32_t len = uint32_t(p[4] | p[5] << 8);
    // Only what this application keeps: 5309 bytes before 2.01, the whole block from then on.
    const uint32_t held = uint32_t(HeldConfigSize());
    // off is compared first so that held - off cannot wrap below zero. With 5309 bytes held and
    // off 5120, 189 are left: a len of 189 passes and 190 gets kParam.
    if (len == 0 || len > kBlock || off > held || len > held - off)
        return Status(kParam);
    a = Status(kOk);
    Put32(a, off);
    a.insert(a.end(), m_config.begin() + off, m_config.begin() + off + len);
    return a;
}

std::vector<uint8_t> CRv05Converter::OnLoadBegin(SRequest& r)
{
    const uint8_t* p = r.p;
    const size_t n = r.n;
    SSession& s = r.session;
    std::vector<uint8_t> a;
    auto needLogin = [&] { return !r.session.loggedIn; };
    if (n != 12)
        return Status(kFormat);
    if (needLogin())
        return Status(kNotLogged);
    uint32_t size = Le32(p + 4);
    // A configuration (1) must have exactly the size this application holds; firmware (2) may have
    // 1 byte to 8 MiB.
    bool ok = (p[0] == 1 && size == HeldConfigSize()) ||
              (p[0] == 2 && size >= 1 && size <= kMaxFirmware);
    if (!ok)
        return Status(kParam);
    // Starts over and drops whatever an earlier upload left in the session. A target of 0 means no
    // upload is open.
    s.target = p[0];
    s.size = size;
    s.crc = Le32(p + 8);
    s.next = 0;
    s.data.clear();
    s.data.reserve(size);
    // States as LOADSTATUS reports them: 0 loading, 1 programming, 2 done, 3 failed.
    s.state = 0;
    a = Status(kOk);
    Put16(a, uint16_t(kBlock));
    return a;
}

std::vector<uint8_t> CRv05Converter::OnLoadBlock(SRequest& r)
{
    const uint8_t* p = r.p;
    const size_t n = r.n;
    SSession& s = r.session;
    std::vector<uint8_t> a;
    auto needLogin = [&] { return !r.session.loggedIn; };
    if (needLogin())
        return Status(kNotLogged);
    if (n < 5 || s.target == 0)
        return Status(kFormat);
    uint32_t index = Le32(p);
    size_t len = n - 4;
    size_t left = s.size - s.data.size();
    // Blocks come strictly in order and full except the last: 5309 bytes are five blocks of 1024
    // and one of 189. A refused block changes nothing, so the expected one can still follow. A
    // repeat with the same sequence number is answered from the cache in Handle and does not get
    // here.
    if (index != s.next || len != std::min(kBlock, left))
        return Status(kFormat);
    s.data.insert(s.data.end(), p + 4, p + n);
    ++s.next;
    a = Status(kOk);
    Put32(a, index);
    return a;
}

std::vector<uint8_t> CRv05Converter::OnLoadEnd(SRequest& r)
{
    const int64_t now = r.now;
    SSession& s = r.session;
    std::vector<std::string>& events = r.events;
    auto needLogin = [&] { return !r.session.loggedIn; };
    if (needLogin())
        return Status(kNotLogged);
    // The size is compared before the CRC, so an incomplete upload fails here too. Failure closes
    // the upload, and the client has to go back to LOADBEGIN.
    if (s.target == 0 || s.data.size() != s.size ||
        uint32_t(crc32(0L, s.data.data(), uInt(s.data.size()))) != s.crc) {
        s.target = 0;
        s.state = 3;
        return Status(kFormat);
    }
    if (s.target == 1) {
        // A 5309-byte upload overwrites only the start of the block; assigning it would shorten
        // m_config, and Load would then reject the saved file.
        if (s.size == kConfigSize)
            m_config = s.data;
        else
            std::copy(s.data.begin(), s.data.end(), m_config.begin());
        Save();
        s.state = 2;
        s.target = 0;
        events.push_back("kxsim rv05 config " + m_id.serial + " " + std::to_string(s.size));
    } else {
        s.state = 1;
        s.programStart = now;
        // Simulated programming time: 183296 bytes give 100 + 22 = 122 ms. Nothing runs in the
        // background; the image is written when LOADSTATUS is asked after that time, so a session
        // that ends earlier leaves it unwritten.
        s.programMs = 100 + int64_t(s.size) / 8192;
    }
    return Status(kOk);
}

std::vector<uint8_t> CRv05Converter::OnLoadStatus(SRequest& r)
{
    const int64_t now = r.now;
    SSession& s = r.session;
    std::vector<std::string>& events = r.events;
    std::vector<uint8_t> a;
    auto needLogin = [&] { return !r.session.loggedIn; };
    if (needLogin())
        return Status(kNotLogged);
    int pct = s.state == 2 ? 100 : 0;
    if (s.state == 1) {
        // programMs is at least 100, so the division below is always defined. After 61 of 122 ms
        // the answer is 50 percent.
        int64_t el = now - s.programStart;
        if (el >= s.programMs && m_faults.failProgram)
            s.state = 3, s.data.clear();
        else if (el >= s.programMs)
            FinishProgram(s, now, events), pct = 100;
        else
            pct = int(el * 100 / s.programMs);
    }
    a = Status(kOk);
    a.push_back(uint8_t(s.state));
    a.push_back(uint8_t(pct));
    return a;
}

std::vector<uint8_t> CRv05Converter::OnSetPassword(SRequest& r)
{
    const uint32_t token = r.token;
    const uint8_t* p = r.p;
    const size_t n = r.n;
    SSession& s = r.session;
    std::vector<std::string>& events = r.events;
    auto needLogin = [&] { return !r.session.loggedIn; };
    if (n != 64)
        return Status(kFormat);
    if (needLogin())
        return Status(kNotLogged);
    // The first 32 bytes are the new key under a pad and the last 32 their tag. The tag is checked
    // before anything is unpacked, so a damaged request leaves m_key alone.
    Key tag = Mac(s.key, "setpw", token, p, 32, nullptr, 0);
    if (CRYPTO_memcmp(tag.data(), p + 32, 32) != 0)
        return Status(kFailed);
    // The pad comes from the session's key and the random values of its latest challenge; XOR with
    // it uncovers the new key. It is a key as KeyOf makes it, not a password.
    Key pad = Mac(s.key, "seal", token, s.cn.data(), 16, s.pn.data(), 16);
    for (size_t i = 0; i < 32; ++i)
        m_key[i] = uint8_t(p[i] ^ pad[i]);
    // The client knows the new key too, so later requests of this session are checked with it.
    // Other sessions keep theirs.
    s.key = m_key;
    Save();
    events.push_back("kxsim rv05 password " + m_id.serial);
    return Status(kOk);
}

std::vector<uint8_t> CRv05Converter::OnLocate(SRequest& r)
{
    const uint8_t* p = r.p;
    const size_t n = r.n;
    std::vector<std::string>& events = r.events;
    if (n != 1)
        return Status(kFormat);
    // Needs no login and is not saved; a detach or SAVERESTART switches it off again.
    m_locating = p[0] != 0;
    events.push_back("kxsim rv05 locate " + m_id.serial + (m_locating ? " on" : " off"));
    return Status(kOk);
}

std::vector<uint8_t> CRv05Converter::OnSdkFlag(SRequest& r)
{
    const uint8_t* p = r.p;
    const size_t n = r.n;
    auto needLogin = [&] { return !r.session.loggedIn; };
    if (n != 4)
        return Status(kFormat);
    if (needLogin())
        return Status(kNotLogged);
    m_sdkFlag = Le32(p);
    Save();
    return Status(kOk);
}

std::vector<uint8_t> CRv05Converter::OnSaveRestart(SRequest& r)
{
    const int64_t now = r.now;
    std::vector<std::string>& events = r.events;
    auto needLogin = [&] { return !r.session.loggedIn; };
    if (needLogin())
        return Status(kNotLogged);
    // This fault loses only the configuration block; name, addresses and port settings survive. It
    // comes before Save so that the folder gets the factory block as well.
    if (m_faults.restartForgets)
        m_config = m_factoryConfig;
    Save();
    // r.session is gone from here on, so the login test had to come first. Handle builds the
    // answer from the request's own bytes and can still send it.
    m_sessions.clear();
    m_cache.clear();
    m_locating = false;
    m_bootEnd = now + m_options.bootMs;
    // 0 would mean not booting, and the reboot would never be reported.
    if (m_bootEnd == 0)
        m_bootEnd = 1;
    events.push_back("kxsim rv05 restart " + m_id.serial);
    return Status(kOk);
}

// The version is packed as in 0x00020001 for 2.01; anything lower holds the shorter block without
// a header.
size_t CRv05Converter::HeldConfigSize() const
{
    return m_options.appVersion < 0x00020001 ? kDataSize : kConfigSize;
}

void CRv05Converter::FinishProgram(SSession& s, int64_t now, std::vector<std::string>& events)
{
    s.state = 2;
    s.target = 0;
    WriteFileAtomic(m_id.folder + "/firmware.bin", s.data.data(), s.data.size());
    // Only an image with this marker and at least 12 bytes changes the reported version, taken
    // from bytes 8 to 11. Any other image is stored all the same and leaves the version as it was.
    if (s.data.size() >= 12 && memcmp(s.data.data(), "RV05FW", 6) == 0)
        m_firmwareVersion = Le32(s.data.data() + 8);
    Save();
    char crc[16];
    // Size and CRC go into the event, so they are taken before the data is released below.
    snprintf(crc, sizeof crc, "%08X", unsigned(crc32(0L, s.data.data(), uInt(s.data.size()))));
    events.push_back("kxsim rv05 firmware " + m_id.serial + " " + std::to_string(s.data.size()) + " " + crc);
    s.data.clear();
    // clear alone would keep the reserved memory, up to 8 MiB for a session.
    s.data.shrink_to_fit();
    // Handle acts on this once the handler has returned, so the client still learns that
    // programming finished before the converter falls silent.
    m_restartAfterAnswer = true;
}

} // namespace kxsim
