// The dsc_* calls over the converter protocol: a table of attached converters (the handles), each
// with its own link, session token and login keys.
#include "rv05/neci/Neci.h"

#include "rv05/neci/NeciDatagram.h"
#include "rv05/neci/NeciKey.h"
#include "rv05/neci/NeciLink.h"
#include "rv05/neci/NeciSearch.h"

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultPort = 4810;
constexpr size_t kMaxFirmware = 8u * 1024 * 1024;
// LOADSTATUS states.
enum : int { kStateNone = 0, kStateProgramming = 1, kStateDone = 2, kStateFailed = 3 };

// One attached converter. The table and each running call share ownership, so a handle detached in
// the middle of a call stays alive until that call returns.
struct SHandle
{
    CNeciLink link;
    uint32_t session = 0;
    // Set by a successful dsc_Login; cleared by logout, by a restart and by a firmware load. Here
    // only dsc_SetPassword tests it.
    bool loggedIn = false;
    bool ended = false;  // the converter restarted: the session is gone at its end
    CNeciKey::Digest key{};  // of the password of this login, kept to seal a new one
    // pn is drawn here for each login and cn comes back in answer to it; both are kept because
    // dsc_SetPassword seals with them.
    CNeciKey::Nonce pn{}, cn{};
    DscProgressProc proc = nullptr;
    void* user = nullptr;
    ~SHandle() { CNeciKey::Wipe(key); }
};

// Guards the handle table. It is taken only around table access and never across a network
// exchange, so a slow converter does not block calls on other handles here.
std::mutex g_lock;
std::vector<std::shared_ptr<SHandle>> g_handles;
std::atomic<int> g_port{kDefaultPort};
std::atomic<int> g_answerMs{500};
std::atomic<int> g_tries{3};
std::atomic<int> g_searchMs{4000};

// Gives null for a handle out of range or already detached. The returned copy of the pointer is
// what keeps the entry alive once the lock is released.
std::shared_ptr<SHandle> Get(int handle)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (handle < 0 || size_t(handle) >= g_handles.size()) return nullptr;
    return g_handles[size_t(handle)];
}

// One request and its answer on a handle's session. The answer is handed over whatever the result,
// so callers look at the return code before they read it.
int Call(int handle, uint8_t op, const void* payload, size_t length, std::vector<uint8_t>* answer = nullptr)
{
    auto h = Get(handle);
    if (!h) return DSC_PARAM;
    std::vector<uint8_t> a;
    int r = h->link.Call(op, h->session, static_cast<const uint8_t*>(payload), length, a);
    if (r == -13) r = DSC_CONNECT;  // the converter forgot the session (it restarted)
    if (answer) *answer = std::move(a);
    return r;
}

// An identifier that does not fit the wire's byte is refused, not cut (300 would name interface 44).
bool FitsIface(int iface) { return iface >= 0 && iface <= DSC_FIRST_IFACE; }

int GetNet(int handle, uint8_t item, int iface, uint32_t* value)
{
    if (!value || !FitsIface(iface)) return DSC_PARAM;
    uint8_t req[2] = {item, uint8_t(iface)};
    std::vector<uint8_t> a;
    int r = Call(handle, CNeciDatagram::OpGetNet, req, sizeof req, &a);
    if (r == DSC_OK) *value = CNeciDatagram::GetLe32(a.data());
    return r;
}

int SetNet(int handle, uint8_t item, int iface, uint32_t value)
{
    if (!FitsIface(iface)) return DSC_PARAM;
    uint8_t req[8] = {item, uint8_t(iface), 0, 0};
    CNeciDatagram::PutLe32(req + 4, value);
    return Call(handle, CNeciDatagram::OpSetNet, req, sizeof req);
}

int GetInt(int handle, uint8_t op, int* out)
{
    if (!out) return DSC_PARAM;
    std::vector<uint8_t> a;
    int r = Call(handle, op, nullptr, 0, &a);
    // The four bytes are read as a signed number, so 0xFFFFFFFF arrives as -1.
    if (r == DSC_OK) *out = int(int32_t(CNeciDatagram::GetLe32(a.data())));
    return r;
}

void Progress(SHandle& h, uint32_t code, int phase, int value)
{
    // The callback runs on the thread that called the load, between two requests, so a slow one
    // holds up the transfer.
    if (h.proc) h.proc(code, phase, value, h.user);
}

// Sends data as target 1 (configuration) or 2 (firmware) and waits for the programming.
int Load(int handle, uint8_t target, const uint8_t* data, size_t size, int phase)
{
    auto h = Get(handle);
    if (!h) return DSC_PARAM;
    uint8_t begin[12] = {target, 0, 0, 0};
    CNeciDatagram::PutLe32(begin + 4, uint32_t(size));
    CNeciDatagram::PutLe32(begin + 8, uint32_t(crc32(0L, data, uInt(size))));
    std::vector<uint8_t> a;
    int r = h->link.Call(CNeciDatagram::OpLoadBegin, h->session, begin, sizeof begin, a);
    if (r != DSC_OK) return r;
    size_t block = CNeciDatagram::GetLe16(a.data());
    if (block < 1 || block > CNeciDatagram::kMaxSize - CNeciDatagram::kHeaderSize - 4) return DSC_FORMAT;
    size_t blocks = (size + block - 1) / block;
    int shown = -1;
    std::vector<uint8_t> req(4 + block);
    for (size_t i = 0; i < blocks; ++i) {
        size_t n = std::min(block, size - i * block);
        CNeciDatagram::PutLe32(req.data(), uint32_t(i));
        std::memcpy(req.data() + 4, data + i * block, n);
        r = h->link.Call(CNeciDatagram::OpLoadBlock, h->session, req.data(), 4 + n, a);
        if (r != DSC_OK) return r;
        if (CNeciDatagram::GetLe32(a.data()) != uint32_t(i)) return DSC_BLOCK_ACK;
        int pct = int((i + 1) * 100 / blocks);
        if (pct != shown) Progress(*h, DSC_PROGRESS_SEND, phase, shown = pct);
    }
    r = h->link.Call(CNeciDatagram::OpLoadEnd, h->session, nullptr, 0, a);
    if (r != DSC_OK) return r;
    shown = -1;
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(DSC_PROGRAM_LIMIT_MS);
    for (;;) {
        r = h->link.Call(CNeciDatagram::OpLoadStatus, h->session, nullptr, 0, a);
        if (r != DSC_OK) return r;
        int state = a[0], pct = a[1];
        if (pct != shown) Progress(*h, DSC_PROGRESS_PROGRAM, DSC_PHASE_PROGRAM, shown = pct);
        if (state == kStateDone) break;
        if (state == kStateFailed) return DSC_PROGRAM_FAILED;
        if (state != kStateProgramming) return DSC_NOT_LOADED;
        if (std::chrono::steady_clock::now() > limit) return DSC_TIMEOUT;
        // The converter programs on its own; it has no way to tell us when, so we ask.
        std::this_thread::sleep_for(std::chrono::milliseconds(DSC_STATUS_POLL_MS));
    }
    Progress(*h, DSC_PROGRESS_DONE, 0, 0);
    // New firmware starts at once: the session is over.
    if (target == 2) {
        h->loggedIn = false;
        h->ended = true;
    }
    return DSC_OK;
}

} // namespace

void dsc_SetLinkOpt(int port, int answerTimeoutMs, int tries)
{
    // Each option is taken on its own: a value out of range leaves that setting as it was.
    // dsc_Attach reads all three when it opens a link, so set them before attaching.
    if (port > 0 && port < 65536) g_port = port;
    if (answerTimeoutMs > 0) g_answerMs = answerTimeoutMs;
    if (tries > 0) g_tries = tries;
}

int dsc_GetPort() { return g_port; }

int dsc_SetSearchOpt(int timeoutMs, int flags)
{
    if (timeoutMs < 0) return DSC_PARAM;
    g_searchMs = timeoutMs;
    return DSC_OK;
}

int dsc_EnumSearch(uint32_t address, DscSearchProc proc)
{
    CNeciSearch search;
    // Needs no handle. The port is the one that dsc_Attach uses too.
    return search.Run(address, g_port, g_searchMs, proc);
}

int dsc_EnumSearchList(const uint32_t* addresses, int count, int perSecond, DscSearchProc proc)
{
    if (!addresses || count < 1) return DSC_PARAM;
    CNeciSearch search;
    return search.RunList(std::vector<uint32_t>(addresses, addresses + count), g_port, perSecond, g_searchMs, proc);
}

// Opens a link to a found converter and gets a session for it. The handle is written only on
// success; on any earlier return the new entry and its link are simply dropped.
int dsc_Attach(const uint8_t* entry, int* handle)
{
    if (!entry || !handle) return DSC_PARAM;
    auto h = std::make_shared<SHandle>();
    if (!h->link.Open(CNeciDatagram::GetLe32(entry + 8), g_port, g_answerMs, g_tries)) return DSC_CONNECT;
    std::vector<uint8_t> a;
    // Session 0, because the token only comes with this answer. The payload is the entry's last 6
    // bytes, 20 to 25.
    int r = h->link.Call(CNeciDatagram::OpAttach, 0, entry + 20, 6, a);
    if (r != DSC_OK) return r;
    h->session = CNeciDatagram::GetLe32(a.data());
    std::lock_guard<std::mutex> g(g_lock);
    // The first free slot is used again, so a handle number kept after dsc_Detach may later mean
    // another converter. The table never shrinks, which keeps the other handles' indexes valid.
    for (size_t i = 0; i < g_handles.size(); ++i)
        if (!g_handles[i]) {
            g_handles[i] = std::move(h);
            *handle = int(i);
            return DSC_OK;
        }
    g_handles.push_back(std::move(h));
    *handle = int(g_handles.size() - 1);
    return DSC_OK;
}

int dsc_Detach(int handle)
{
    auto h = Get(handle);
    if (!h) return DSC_PARAM;
    std::vector<uint8_t> a;
    // After a restart there is no session left to close, so nothing is sent and the handle is just
    // released.
    int r = h->ended ? DSC_OK : h->link.Call(CNeciDatagram::OpDetach, h->session, nullptr, 0, a);
    std::lock_guard<std::mutex> g(g_lock);
    // Empties the slot without erasing it, since erasing would shift the handles after it. The
    // local h still owns the entry, so the link and key are destroyed after the lock is released.
    g_handles[size_t(handle)].reset();
    // The handle is gone either way; a converter that did not hear it drops the session later.
    return r == DSC_OK || r == DSC_TIMEOUT || r == DSC_CONNECT ? DSC_OK : r;
}

// Logs in by mutual proof: nonces are exchanged, each side proves that it knows the key, and the
// password itself is not put in a request. The handle counts as logged in only after both proofs
// hold.
int dsc_Login(int handle, const char* password)
{
    auto h = Get(handle);
    if (!h) return DSC_PARAM;
    // A fresh nonce for each login, so that the proofs of an earlier one do not fit this one.
    if (!CNeciKey::Random(h->pn.data(), h->pn.size())) return DSC_FAILED;
    std::vector<uint8_t> a;
    int r = h->link.Call(CNeciDatagram::OpChallenge, h->session, h->pn.data(), h->pn.size(), a);
    if (r != DSC_OK) return r;
    std::memcpy(h->cn.data(), a.data(), h->cn.size());
    // A null password logs in as the empty one.
    CNeciKey::Digest key = CNeciKey::FromPassword(password ? password : "");
    // The two proofs take the nonces in opposite order: cn, pn here and pn, cn for the
    // converter's.
    CNeciKey::Digest proof = CNeciKey::LoginProof(key, h->session, h->cn, h->pn);
    r = h->link.Call(CNeciDatagram::OpLogin, h->session, proof.data(), proof.size(), a);
    if (r == DSC_OK) {
        CNeciKey::Digest theirs{};
        std::memcpy(theirs.data(), a.data(), theirs.size());
        // A converter that cannot prove the same key is not the one we mean.
        if (!CNeciKey::Equal(theirs, CNeciKey::ConverterProof(key, h->session, h->pn, h->cn))) r = DSC_FAILED;
    }
    if (r == DSC_OK) {
        h->key = key;
        h->loggedIn = true;
    }
    // Reached after success and refusal alike; on success h->key holds the copy that stays.
    CNeciKey::Wipe(key);
    return r;
}

int dsc_Logout(int handle)
{
    auto h = Get(handle);
    if (!h) return DSC_PARAM;
    // The local state goes first, so the key is wiped even if the converter does not answer or has
    // already restarted.
    h->loggedIn = false;
    CNeciKey::Wipe(h->key);
    if (h->ended) return DSC_OK;
    return Call(handle, CNeciDatagram::OpLogout, nullptr, 0);
}

int dsc_GetKernelInfo(int handle, uint32_t words[3])
{
    if (!words) return DSC_PARAM;
    std::vector<uint8_t> a;
    int r = Call(handle, CNeciDatagram::OpKernel, nullptr, 0, &a);
    if (r == DSC_OK)
        for (int i = 0; i < 3; ++i) words[i] = CNeciDatagram::GetLe32(a.data() + 4 * i);
    return r;
}

// The table must hold 16 bytes whatever maxCount is: the limit is only passed to the converter,
// and the copy has a fixed size. The count is the one the converter reports.
int dsc_GetIfConfig(int handle, int maxCount, int* count, uint8_t* table)
{
    if (!count || !table || maxCount < 1) return DSC_PARAM;
    uint8_t req[4];
    CNeciDatagram::PutLe32(req, uint32_t(maxCount));
    std::vector<uint8_t> a;
    int r = Call(handle, CNeciDatagram::OpIfConfig, req, sizeof req, &a);
    if (r == DSC_OK) {
        *count = int(CNeciDatagram::GetLe32(a.data()));
        std::memcpy(table, a.data() + 4, DSC_IFTABLE_SIZE);
    }
    return r;
}

int dsc_GetIP(int handle, int iface, uint32_t* value) { return GetNet(handle, CNeciDatagram::ItemAddress, iface, value); }
int dsc_GetNetmask(int handle, int iface, uint32_t* value)
{
    return GetNet(handle, CNeciDatagram::ItemNetmask, iface, value);
}
int dsc_GetGateway(int handle, int iface, uint32_t* value)
{
    return GetNet(handle, CNeciDatagram::ItemGateway, iface, value);
}

int dsc_GetIPConfig(int handle, int iface, int* mode)
{
    if (!mode) return DSC_PARAM;
    // Read into a local first, so mode changes only on success.
    uint32_t v = 0;
    int r = GetNet(handle, CNeciDatagram::ItemIpMode, iface, &v);
    if (r == DSC_OK) *mode = int(v);
    return r;
}

int dsc_GetName(int handle, char* name)
{
    if (!name) return DSC_PARAM;
    std::vector<uint8_t> a;
    int r = Call(handle, CNeciDatagram::OpGetName, nullptr, 0, &a);
    if (r == DSC_OK) {
        std::memcpy(name, a.data(), DSC_NAME_SIZE);
        // Forces an end to the string, so a name that fills the field is cut to 39 characters.
        name[DSC_NAME_SIZE - 1] = '\0';
    }
    return r;
}

int dsc_GetAPInfo(int handle, uint8_t* info)
{
    if (!info) return DSC_PARAM;
    std::vector<uint8_t> a;
    int r = Call(handle, CNeciDatagram::OpApInfo, nullptr, 0, &a);
    if (r == DSC_OK) std::memcpy(info, a.data(), DSC_APINFO_SIZE);
    return r;
}

int dsc_GetEnvironmentMode(int handle, int* mode) { return GetInt(handle, CNeciDatagram::OpEnvMode, mode); }
int dsc_GetAPStatus(int handle, int* state) { return GetInt(handle, CNeciDatagram::OpApStatus, state); }

int dsc_GetSerialIOCtl(int handle, int port, int reserved, DscSerialIo* io)
{
    // The port travels as one byte, hence the upper limit of 255.
    if (!io || port < 1 || port > 255) return DSC_PARAM;
    uint8_t req[1] = {uint8_t(port)};
    std::vector<uint8_t> a;
    int r = Call(handle, CNeciDatagram::OpGetSerial, req, sizeof req, &a);
    if (r == DSC_OK) {
        io->baudRate = CNeciDatagram::GetLe32(a.data());
        io->mode = a[4];
        io->flow = a[5];
    }
    return r;
}

int dsc_SetIPConfig(int handle, int iface, int mode)
{
    // Refused here because the cast below would turn -1 into 4294967295.
    if (mode < 0) return DSC_PARAM;
    return SetNet(handle, CNeciDatagram::ItemIpMode, iface, uint32_t(mode));
}
int dsc_SetIP(int handle, int iface, uint32_t value) { return SetNet(handle, CNeciDatagram::ItemAddress, iface, value); }
int dsc_SetNetmask(int handle, int iface, uint32_t value)
{
    return SetNet(handle, CNeciDatagram::ItemNetmask, iface, value);
}
int dsc_SetGateway(int handle, int iface, uint32_t value)
{
    return SetNet(handle, CNeciDatagram::ItemGateway, iface, value);
}

int dsc_SetSerialIOCtl(int handle, int port, int baudIndex, uint8_t mode, uint8_t flow)
{
    if (port < 1 || port > 255 || baudIndex < 0 || baudIndex > 17) return DSC_PARAM;
    // The speed goes out as an index from 0 to 17, while dsc_GetSerialIOCtl reads a 32-bit
    // baudRate.
    uint8_t req[4] = {uint8_t(port), uint8_t(baudIndex), mode, flow};
    return Call(handle, CNeciDatagram::OpSetSerial, req, sizeof req);
}

// Reads the first length bytes of the configuration in pieces. A failure part way leaves the
// earlier pieces in the buffer, so its content counts only with DSC_OK.
int dsc_RecvAPConfig(int handle, uint8_t* buffer, int length)
{
    if (!buffer || length < 1 || length > DSC_CONFIG_SIZE) return DSC_PARAM;
    constexpr int kPiece = 1024;
    for (int off = 0; off < length; off += kPiece) {
        // The last piece is shorter: for 7919 bytes the eighth starts at 7168 and has 751.
        int n = std::min(kPiece, length - off);
        uint8_t req[6];
        CNeciDatagram::PutLe32(req, uint32_t(off));
        req[4] = uint8_t(n);
        req[5] = uint8_t(n >> 8);
        std::vector<uint8_t> a;
        int r = Call(handle, CNeciDatagram::OpReadConfig, req, sizeof req, &a);
        if (r != DSC_OK) return r;
        // Exactly the piece asked for, at the offset asked for.
        if (a.size() != size_t(4 + n) || CNeciDatagram::GetLe32(a.data()) != uint32_t(off)) return DSC_FORMAT;
        std::memcpy(buffer + off, a.data() + 4, size_t(n));
    }
    return DSC_OK;
}

int dsc_UpgradeAPConfig(int handle, const uint8_t* buffer, int length)
{
    // Just the two configuration sizes pass; any other length is refused before a request is sent.
    if (!buffer || (length != DSC_CONFIG_SIZE && length != DSC_CONFIG_DATA_SIZE)) return DSC_PARAM;
    return Load(handle, 1, buffer, size_t(length), DSC_PHASE_CONFIG);
}

int dsc_LibSetProc(int handle, DscProgressProc proc, void* user)
{
    auto h = Get(handle);
    if (!h) return DSC_PARAM;
    // Replaces the earlier callback; null turns reports off. user is handed back as given, so it
    // must stay valid while loads on this handle can run.
    h->proc = proc;
    h->user = user;
    return DSC_OK;
}

int dsc_UpgradeAPKernel(int handle, const char* path)
{
    if (!path) return DSC_PARAM;
    // Closes the file on each way out, the early returns included.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rb"), &std::fclose);
    if (!f) return DSC_OPEN_FILE;
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        // Tested before the bytes are added, so the data never grows past 8 MiB.
        if (data.size() + n > kMaxFirmware) return DSC_FORMAT;
        data.insert(data.end(), buf, buf + n);
    }
    // fread gives 0 both at the end and on an error; without this test a half-read file would be
    // sent as firmware.
    if (std::ferror(f.get())) return DSC_OPEN_FILE;
    if (data.empty()) return DSC_FORMAT;
    return Load(handle, 2, data.data(), data.size(), DSC_PHASE_FIRMWARE);
}

int dsc_SetPassword(int handle, const char* password)
{
    auto h = Get(handle);
    if (!h || !password) return DSC_PARAM;
    // Without a login h->key holds no usable key to seal with, so the call ends before sending.
    if (!h->loggedIn) return DSC_NOT_LOGGED;
    CNeciKey::Digest newKey = CNeciKey::FromPassword(password);
    // The new key travels sealed under the current one, and the tag is made over the sealed form.
    // The request is those two, 32 bytes each.
    CNeciKey::Digest sealed = CNeciKey::Seal(h->key, h->session, h->cn, h->pn, newKey);
    CNeciKey::Digest tag = CNeciKey::SealTag(h->key, h->session, sealed);
    uint8_t req[64];
    std::memcpy(req, sealed.data(), 32);
    std::memcpy(req + 32, tag.data(), 32);
    std::vector<uint8_t> a;
    int r = h->link.Call(CNeciDatagram::OpSetPassword, h->session, req, sizeof req, a);
    // The next password change of this login seals with the key now in force.
    if (r == DSC_OK) h->key = newKey;
    CNeciKey::Wipe(newKey);
    return r;
}

int dsc_Locate(int handle, int on)
{
    // Any nonzero value is sent as 1.
    uint8_t req[1] = {uint8_t(on ? 1 : 0)};
    return Call(handle, CNeciDatagram::OpLocate, req, sizeof req);
}

int dsc_SetName(int handle, const char* name)
{
    if (!name) return DSC_PARAM;
    // Starts as zeros and takes at most 39 characters, so the 40-byte field always ends in a zero
    // and a longer name is cut.
    uint8_t req[DSC_NAME_SIZE] = {};
    std::strncpy(reinterpret_cast<char*>(req), name, DSC_NAME_SIZE - 1);
    return Call(handle, CNeciDatagram::OpSetName, req, sizeof req);
}

int dsc_SetSDKDevFlag(int handle, int flag)
{
    uint8_t req[4];
    CNeciDatagram::PutLe32(req, uint32_t(flag));
    return Call(handle, CNeciDatagram::OpSdkFlag, req, sizeof req);
}

int dsc_SaveAndRestart(int handle)
{
    auto h = Get(handle);
    if (!h) return DSC_PARAM;
    std::vector<uint8_t> a;
    int r = h->link.Call(CNeciDatagram::OpSaveRestart, h->session, nullptr, 0, a);
    // A repeat heard after the restart finds the session gone: unconfirmed, as a lost answer is.
    if (r == -13) r = DSC_CONNECT;
    // Answered or not, the converter may be restarting: nothing more is sent on this session.
    h->loggedIn = false;
    h->ended = true;
    return r;
}

int dsc_WaitRestart(int handle, int limitMs)
{
    auto h = Get(handle);
    if (!h || limitMs < 0) return DSC_PARAM;
    // A request that needs no login: a converter that restarted no longer knows the session (-13);
    // one that still does never got the SAVERESTART. While it boots it says nothing.
    constexpr int kUnknownSession = -13;
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    do {
        std::vector<uint8_t> a;
        int r = h->link.Call(CNeciDatagram::OpKernel, h->session, nullptr, 0, a);
        if (r == kUnknownSession) return DSC_OK;
        if (r == DSC_OK) return DSC_FAILED;
        if (r != DSC_TIMEOUT) return r;
    } while (std::chrono::steady_clock::now() < limit);
    return DSC_TIMEOUT;
}
