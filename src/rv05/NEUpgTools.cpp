#include "rv05/NEUpgTools.h"

#include "app/CtrlInfoLog.h"
#include "app/Host.h"
#include "app/ResStrings.h"
#include "base/TmpFileManager.h"
#include "archive/tpack/TPack.h"
#include "discovery/IpHlpApi.h"
#include "links/dEvent.h"
#include "rv05/neci/Neci.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The position in this table is what WriteSerialConfig hands to the library, so the order matters
// as much as the values: 9600 is index 12 and 115200 is index 16.
constexpr uint32_t kBauds[] = {50, 75, 110, 134, 150, 300, 600, 1200, 1800, 2400, 4800, 7200, 9600, 19200, 38400,
                               57600, 115200, 230400};
// Index 9 is 2400 baud, the answer for a rate that the table does not hold.
constexpr int kDefaultBaudIndex = 9;
constexpr uint32_t kStopWaitMs = 100;

// Shared by every instance: the search's stop event, its entries and the progress marker.
CdEvent g_stop(false, false);
// Held just for the clear, the append and the copy, so that no library call is made under it.
std::mutex g_entriesLock;
std::vector<std::array<uint8_t, CRv05FoundInfo::kDeviceEntrySize>> g_entries;
// Serves two purposes: the search counts its hello ticks here, while the upgrade keeps the last
// progress value shown, with -2 meaning that nothing has been shown yet.
std::atomic<int> g_marker{0};

void Status(int id)
{
    if (theInfoLog) theInfoLog->SetStatusText(id);
}

void LibMessage(int id)
{
    LogTextF(kLogPlain, "NECILIB>> %s", LoadResString(id).c_str());
}

// Bytes 8 to 11 of the entry hold the address, lowest byte first, so 192, 168, 1, 5 becomes
// 0x0501A8C0; the six bytes from 20 on are passed as the hardware address to go with it. It runs
// before an attach, so that the connection is not made through an outdated neighbour entry.
void RemoveStaleArp(const uint8_t* entry)
{
    CIpHlpApi* ip = CIpHlpApi::Instance();
    uint32_t address = uint32_t(entry[8]) | uint32_t(entry[9]) << 8 | uint32_t(entry[10]) << 16 |
                       uint32_t(entry[11]) << 24;
    if (ip) ip->RemoveStaleArpEntry(address, entry + 20, 6);
}

// A longer password would be cut to one the user never gave.
int RefusePassword()
{
    LogTextF(kLogError, "NECILIB>> %s", LoadResString(IDS_PASSWORD_TOO_LONG).c_str());
    Status(IDS_ERROR);
    return -1;
}

// How much of the user configuration a converter reads and takes depends on its application's
// version: one that was never read would pick the wrong length.
bool VersionWasRead(const CRv05FoundInfo& record)
{
    if (record.WasRead(CRv05FoundInfo::ReadSystem)) return true;
    LogLine(kLogError, "NECILIB>> The converter's application version was not read");
    Status(IDS_ERROR);
    return false;
}

void CopyPassword(char (&out)[CNEUpgTools::kPasswordMax + 1], const char* password)
{
    std::memset(out, 0, sizeof out);
    if (password) std::memcpy(out, password, ::strnlen(password, CNEUpgTools::kPasswordMax));
}

} // namespace

CNEUpgTools::CNEUpgTools() = default;

CNEUpgTools::~CNEUpgTools()
{
    // The thread works on this object: it must end before the object goes.
    if (m_thread) {
        StopSearch();
        ::Wait(m_thread.get(), WAIT_INFINITE_MS);
    }
}

bool CNEUpgTools::PasswordFits(const char* password)
{
    return !password || std::strlen(password) <= size_t(kPasswordMax);
}

int CNEUpgTools::InterfaceOf(const CRv05FoundInfo& record)
{
    unsigned id = record.m_interfaceTable[0] | unsigned(record.m_interfaceTable[1]) << 8;
    if (id > unsigned(DSC_MAX_IFACE)) {
        LogLineF(kLogError, IDS_IFACE_TOO_LARGE, id);
        return -1;
    }
    return int(id);
}

bool CNEUpgTools::IsListedModel(uint16_t code)
{
    for (uint16_t m : kModels)
        if (m == code) return true;
    return false;
}

int CNEUpgTools::BaudIndex(uint32_t baudRate)
{
    for (size_t i = 0; i < sizeof kBauds / sizeof kBauds[0]; ++i)
        if (kBauds[i] == baudRate) return int(i);
    return kDefaultBaudIndex;
}

// Packs the line settings into one byte: bits 0 and 1 hold the data bits less 5, bit 2 is set for
// two stop bits, and bits 3 to 5 take the parity value as it stands. With 8 data bits, one stop
// bit and parity 0 this gives 3; with 7 data bits and two stop bits it gives 6.
uint8_t CNEUpgTools::ModeByte(const tagRVPORTSETTINGS& s)
{
    return uint8_t(((s.dataBits - 5) & 3) | (s.stopBits == 2 ? 4 : 0) | (s.parity & 0x38));
}

void CNEUpgTools::ReportError(int code, bool ignored)
{
    int id;
    switch (code) {
    case DSC_NOT_LOGGED: id = IDS_NOT_LOGGED; break;
    case DSC_MEMORY: id = IDS_NO_MEMORY; break;
    case DSC_TOO_MANY: id = IDS_TOO_MANY_DEVICES; break;
    case DSC_FORMAT: case -7: id = IDS_FILE_FORMAT_ERROR; break;
    case DSC_OPEN_FILE: id = IDS_OPEN_FILE_FAILED; break;
    case DSC_PARAM: id = IDS_BAD_PARAMETER; break;
    case DSC_BREAK: id = IDS_USER_BREAK; break;
    case DSC_CONNECT: id = IDS_CONNECTION_ERROR; break;
    case DSC_TIMEOUT: id = IDS_LINK_TIMEOUT; break;
    case DSC_FAILED: id = IDS_OPERATION_FAILED; break;
    case DSC_PROGRAM_FAILED: id = IDS_PROGRAM_FAILED; break;
    case DSC_BLOCK_ACK: id = IDS_BLOCK_NOT_ACKNOWLEDGED; break;
    case DSC_NOT_LOADED: id = IDS_NOTHING_LOADED; break;
    default: id = IDS_ERROR_TITLE; break;
    }
    LogTextF(ignored ? kLogPlain : kLogError, "NECILIB>> %s (%d)%s", LoadResString(id).c_str(),
             code, ignored ? ", ignored" : "");
    Status(code == DSC_TIMEOUT ? IDS_TIMEOUT : IDS_ERROR);
}

// Sleeps in slices of 100 ms and pumps events before each one. The rounding adds a slice: 500
// gives six slices, about 600 ms, and even 0 gives one.
void CNEUpgTools::PumpWait(int ms)
{
    for (int i = 0; i < (ms + 100) / 100; ++i) {
        if (theHost) theHost->PumpEvents(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// ---- search ----

int CNEUpgTools::StartSearch(uint32_t address, int seconds, int flags)
{
    return BeginSearch(address, {}, 0, seconds, flags);
}

int CNEUpgTools::StartListSearch(std::vector<uint32_t> addresses, int perSecond, int tailSeconds, int flags)
{
    if (addresses.empty()) return -1;
    // Its records are of converters asked by address, as in a search of one address.
    const uint32_t first = addresses.front();
    return BeginSearch(first, std::move(addresses), perSecond, tailSeconds, flags);
}

int CNEUpgTools::BeginSearch(uint32_t address, std::vector<uint32_t> list, int perSecond, int seconds, int flags)
{
    if (m_thread) {
        // A search still running ends before its thread object goes.
        StopSearch();
        ::Wait(m_thread.get(), WAIT_INFINITE_MS);
        m_thread.reset();
    }
    m_address = address;
    m_list = std::move(list);
    m_perSecond = perSecond;
    m_timeoutMs = seconds * 1000;
    m_flags = flags;
    g_marker = 0;
    Status(IDS_NO_CONNECTION);
    g_stop.Reset();
    {
        std::lock_guard<std::mutex> g(g_entriesLock);
        g_entries.clear();
    }
    m_thread = std::make_unique<CdThread>(0, "rv05 search");
    m_searching = true;
    if (!m_thread->Start(&CNEUpgTools::SearchThread, this)) {
        m_thread.reset();
        m_searching = false;
        ReportError(DSC_FAILED);
        return -1;
    }
    LibMessage(IDS_SEARCHING_PROCESS_STARTED);
    Status(IDS_SEARCHING);
    return 0;
}

// Just signals: the search notices it at its next callback, so a caller that needs the thread gone
// has to wait for it as well. Converters already collected are still read after the stop.
void CNEUpgTools::StopSearch() { g_stop.Set(); }

// Meant to be polled: it waits at most 10 ms, and the call that finds the thread ended also
// releases it and logs the end. IsSearching can turn false earlier, because the thread clears that
// flag itself shortly before it returns.
bool CNEUpgTools::IsSearchFinished()
{
    if (!m_thread) return true;
    if (::Wait(m_thread.get(), 10) != WAIT_OBJECT_0_CODE) return false;
    m_thread.reset();
    m_searching = false;
    LibMessage(IDS_SEARCHING_PROCESS_FINISHED);
    Status(IDS_NO_CONNECTION);
    return true;
}

unsigned CNEUpgTools::SearchThread(void* self)
{
    return unsigned(static_cast<CNEUpgTools*>(self)->RunSearch());
}

int CNEUpgTools::RunSearch()
{
    dsc_SetSearchOpt(m_timeoutMs, m_flags);
    m_result = 0;
    int r = m_list.empty() ? dsc_EnumSearch(m_address, &CNEUpgTools::SearchCallback)
                           : dsc_EnumSearchList(m_list.data(), int(m_list.size()), m_perSecond,
                                                &CNEUpgTools::SearchCallback);
    // Too many: the ones the library handed over are still read and listed, and the end says so.
    if (r != DSC_OK && r != DSC_BREAK) ReportError(r);
    if (r != DSC_OK && r != DSC_BREAK && r != DSC_TOO_MANY) {
        m_result = r;
        m_searching = false;
        return -1;
    }
    std::vector<std::array<uint8_t, CRv05FoundInfo::kDeviceEntrySize>> entries;
    {
        std::lock_guard<std::mutex> g(g_entriesLock);
        entries = g_entries;
    }
    int result = int(entries.size());
    for (const auto& e : entries) {
        auto record = std::make_unique<CRv05FoundInfo>();
        if (m_address != kBroadcast) record->m_subnetCheck = 0;
        int rr = ReadDeviceInfo(record.get(), e.data(), -1, false);
        // One converter that cannot be read keeps its first entry; the others are still read.
        if (rr != 0) {
            if (result >= 0) result = rr;
            continue;
        }
        if (theInfoLog) theInfoLog->ReportFoundAdapter(std::move(record), true);
    }
    m_result = r == DSC_TOO_MANY ? r : result;
    m_searching = false;
    return result;
}

int CNEUpgTools::SearchCallback(const uint8_t* entry)
{
    // A tick is the library's own pause; an answer is not held up.
    if (::Wait(&g_stop, entry ? 0 : kStopWaitMs) == WAIT_OBJECT_0_CODE) return 0;
    if (!entry) {
        int n = ++g_marker;
        LogLineF(kLogInfo, IDS_HELLO_SENT, n);
        return 1;
    }
    uint16_t model = uint16_t(entry[4] | entry[5] << 8);
    if (!IsListedModel(model)) return 1;
    auto record = std::make_unique<CRv05FoundInfo>();
    record->FillFromDeviceEntry(entry);
    record->SetIpValue(uint32_t(entry[12]) | uint32_t(entry[13]) << 8 | uint32_t(entry[14]) << 16 |
                       uint32_t(entry[15]) << 24);
    {
        std::lock_guard<std::mutex> g(g_entriesLock);
        std::array<uint8_t, CRv05FoundInfo::kDeviceEntrySize> e;
        std::memcpy(e.data(), entry, e.size());
        g_entries.push_back(e);
    }
    if (theInfoLog) theInfoLog->ReportFoundAdapter(std::move(record), false);
    return 1;
}

// ---- reading ----

int CNEUpgTools::ReadDeviceInfo(CRv05FoundInfo* record, const uint8_t* entry, int handle, bool partial)
{
    if (!record) return -11;
    if (!entry) entry = record->m_deviceEntry;
    RemoveStaleArp(entry);
    if (handle < 0) {
        int r = dsc_Attach(entry, &handle);
        if (r != DSC_OK) return r;
    }
    auto fail = [&](int code) {
        ReportError(code);
        if (!partial) dsc_Detach(handle);
        return -1;
    };
    int r;
    if (!partial) {
        record->FillFromDeviceEntry(entry);
        uint32_t words[3] = {};
        if ((r = dsc_GetKernelInfo(handle, words)) != DSC_OK) return fail(r);
        record->SetKernelInfo(words[0], words[1], words[2]);
    }
    int count = 0;
    uint32_t v = 0;
    int mode = 0;
    if ((r = dsc_GetIfConfig(handle, 1, &count, record->m_interfaceTable)) != DSC_OK) return fail(r);
    if ((r = dsc_GetIP(handle, 0xFF, &v)) != DSC_OK) return fail(r);
    record->SetIpValue(v);
    if ((r = dsc_GetNetmask(handle, 0xFF, &v)) != DSC_OK) return fail(r);
    record->SetNetmaskValue(v);
    if ((r = dsc_GetGateway(handle, 0xFF, &v)) != DSC_OK) return fail(r);
    record->SetGatewayValue(v);
    if ((r = dsc_GetIPConfig(handle, 0xFF, &mode)) != DSC_OK) return fail(r);
    record->SetDhcp(mode);
    record->m_read |= CRv05FoundInfo::ReadNetwork;
    if (!partial) {
        char name[DSC_NAME_SIZE] = {};
        if ((r = dsc_GetName(handle, name)) != DSC_OK) return fail(r);
        record->SetName(name);
        uint8_t info[DSC_APINFO_SIZE] = {};
        if ((r = dsc_GetAPInfo(handle, info)) != DSC_OK) return fail(r);
        record->SetApplicationInfo(info, record->EntryWord0());
        if ((r = dsc_GetEnvironmentMode(handle, &record->m_modeFlag)) != DSC_OK) return fail(r);
        if ((r = dsc_GetAPStatus(handle, &record->m_running)) != DSC_OK) return fail(r);
        record->m_read |= CRv05FoundInfo::ReadSystem;
    }
    for (int port = 1; port <= 2; ++port) {
        DscSerialIo io{};
        if ((r = dsc_GetSerialIOCtl(handle, port, 0, &io)) != DSC_OK) return fail(r);
        record->SetPortSettings(port, io.baudRate, io.mode, io.flow);
    }
    record->m_read |= CRv05FoundInfo::ReadPorts;
    if (!partial) dsc_Detach(handle);
    return 0;
}

// ---- login ----

int CNEUpgTools::Login(CRv05FoundInfo* record, const char* password)
{
    if (!record) return -1;
    if (record->IsLoggedIn()) return 0;
    Status(IDS_NO_CONNECTION);
    LogLineF(kLogProgress, IDS_LOGGING_TO, record->m_ip);
    char pw[kPasswordMax + 1];
    if (password) {
        if (!PasswordFits(password)) return RefusePassword();
        CopyPassword(pw, password);
    } else {
        std::string asked;
        if (!theHost || !theHost->AskPassword(asked)) return -1;
        bool fits = PasswordFits(asked.c_str());
        if (fits) CopyPassword(pw, asked.c_str());
        std::fill(asked.begin(), asked.end(), '\0');
        if (!fits) return RefusePassword();
    }
    int handle = record->m_handle;
    if (handle < 0) {
        RemoveStaleArp(record->m_deviceEntry);
        int r = dsc_Attach(record->m_deviceEntry, &handle);
        if (r != DSC_OK) {
            std::memset(pw, 0, sizeof pw);
            ReportError(r);
            return -1;
        }
    }
    int r = dsc_Login(handle, pw);
    std::memset(pw, 0, sizeof pw);
    if (r != DSC_OK) {
        ReportError(r);
        dsc_Detach(handle);
        record->SetConnection(0, -1);
        return -1;
    }
    record->SetConnection(1, handle);
    LogLineF(kLogPlain, IDS_NECI_LOGGED, record->m_ip);
    Status(IDS_USER_LOGGED);
    return 0;
}

void CNEUpgTools::Logout(CRv05FoundInfo* record)
{
    if (!record) return;
    bool attached = false;
    if (record->IsLoggedIn(&attached)) {
        LogLine(kLogProgress, "Logging out...");
        dsc_Logout(record->m_handle);
        dsc_Detach(record->m_handle);
    } else if (attached) {
        dsc_Detach(record->m_handle);
    }
    record->SetConnection(0, -1);
    LogLineF(kLogPlain, IDS_NECI_LOGOUT, record->m_ip);
    Status(IDS_NO_CONNECTION);
}

int CNEUpgTools::SaveAndRestart(CRv05FoundInfo* record)
{
    if (!record || !record->IsLoggedIn()) return 0;
    LogLine(kLogProgress, "Restarting ... (check parameters after)");
    PumpWait(500);
    int r = dsc_SaveAndRestart(record->m_handle);
    int answer = 1;
    if (r != DSC_OK) {
        ReportError(r, true);
        answer = 0;
    }
    dsc_Logout(record->m_handle);
    dsc_Detach(record->m_handle);
    record->SetConnection(0, -1);
    PumpWait(2000);
    return answer;
}

CNEUpgTools::RestartOutcome CNEUpgTools::SaveAndRestartChecked(CRv05FoundInfo* record, int bootLimitMs)
{
    if (!record || !record->IsLoggedIn()) return RestartNotLogged;
    LogLine(kLogProgress, "Restarting ... (check parameters after)");
    int r = dsc_SaveAndRestart(record->m_handle);
    RestartOutcome outcome = RestartConfirmed;
    if (r == DSC_TIMEOUT || r == DSC_CONNECT) {
        // The answer may be lost in the restart: the converter tells by what it answers afterwards.
        ReportError(r, true);
        int w = dsc_WaitRestart(record->m_handle, bootLimitMs);
        outcome = w == DSC_OK ? RestartSeenAgain : w == DSC_FAILED ? RestartNotDone : RestartNotSeen;
    } else if (r != DSC_OK) {
        ReportError(r);
        outcome = RestartRefused;
    }
    dsc_Logout(record->m_handle);
    dsc_Detach(record->m_handle);
    record->SetConnection(0, -1);
    return outcome;
}

int CNEUpgTools::AttachWhenBack(CRv05FoundInfo* record, int limitMs)
{
    if (!record) return -11;
    if (record->m_handle >= 0) return 0;
    RemoveStaleArp(record->m_deviceEntry);
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int r;
    do {
        int handle = -1;
        r = dsc_Attach(record->m_deviceEntry, &handle);
        if (r == DSC_OK) {
            record->SetConnection(0, handle);
            return 0;
        }
    } while (r == DSC_TIMEOUT && std::chrono::steady_clock::now() < limit);
    return r;
}

// ---- writing ----

int CNEUpgTools::WriteNetworkConfig(CRv05FoundInfo* record, uint32_t values[NetCount], bool waitNote, bool restart)
{
    if (!record || !values || !record->IsLoggedIn()) return -1;
    if (waitNote && theInfoLog) theInfoLog->ShowWaitNote(IDS_WAIT_FOR_WRITING);
    LogLine(kLogProgress, "Writing netwotk configuration...");
    // The interface to write to comes from the converter's own table: never a guessed one.
    const bool tableRead = record->WasRead(CRv05FoundInfo::ReadNetwork);
    if (!tableRead) LogLine(kLogError, "NECILIB>> The converter's interface table was not read");
    int iface = tableRead ? InterfaceOf(*record) : -1;
    if (iface < 0) {
        for (int i = 0; i < NetCount; ++i) values[i] = kNotWritten;
        if (waitNote && theInfoLog) theInfoLog->HideWaitNote();
        return -1;
    }
    int h = record->m_handle;
    int errors = 0, last = DSC_OK;
    auto write = [&](int index, int r) {
        last = r;
        if (r != DSC_OK) {
            ReportError(r);
            ++errors;
            values[index] = kNotWritten;
        }
    };
    if (int32_t(values[NetIpMode]) >= 0) write(NetIpMode, dsc_SetIPConfig(h, iface, int(values[NetIpMode])));
    if (values[NetAddress] != kNotWritten) write(NetAddress, dsc_SetIP(h, iface, values[NetAddress]));
    if (values[NetNetmask] != kNotWritten) write(NetNetmask, dsc_SetNetmask(h, iface, values[NetNetmask]));
    if (values[NetGateway] != kNotWritten) write(NetGateway, dsc_SetGateway(h, iface, values[NetGateway]));
    if (restart) last = SaveAndRestart(record) == 1 ? DSC_OK : DSC_FAILED;
    if (last == DSC_OK) LibMessage(IDS_NETWORK_CONFIG_WRITTEN);
    if (waitNote && theInfoLog) theInfoLog->HideWaitNote();
    return errors ? -1 : 0;
}

int CNEUpgTools::WriteSerialConfig(CRv05FoundInfo* record, int port, tagRVPORTSETTINGS* s, bool waitNote)
{
    if (!record || !s || !record->IsLoggedIn()) return -1;
    if (waitNote && theInfoLog) theInfoLog->ShowWaitNote(IDS_WAIT_FOR_WRITING);
    LogLine(kLogProgress, "Writing serial link configuration ...");
    int errors = 0;
    if (s->baudRate != 0xFFFFFFFFu && s->parity != 0xFF && s->flow != 0xFF) {
        int r = dsc_SetSerialIOCtl(record->m_handle, port, BaudIndex(s->baudRate), ModeByte(*s), s->flow);
        if (r != DSC_OK) {
            ReportError(r);
            s->baudRate = 0xFFFFFFFFu;
            s->parity = s->dataBits = s->stopBits = s->flow = 0xFF;
            ++errors;
        } else {
            LogLineF(kLogPlain, IDS_SERIAL_CONFIG_WRITTEN, port);
        }
    }
    if (waitNote && theInfoLog) theInfoLog->HideWaitNote();
    return errors ? -1 : 0;
}

int CNEUpgTools::ReadUserConfig(CRv05FoundInfo* record)
{
    if (!record) return -1;
    if (!VersionWasRead(*record)) return -1;
    LogLine(kLogProgress, "Reading user configuration ...");
    // As much as the application keeps: before 2.01 only the data, without the block header.
    std::vector<uint8_t> buf(CRv05FoundInfo::kUserConfigSize, 0);
    const int length = record->m_appVersionNumber < 0x0201 ? DSC_CONFIG_DATA_SIZE : DSC_CONFIG_SIZE;
    int r = dsc_RecvAPConfig(record->m_handle, buf.data(), length);
    if (r != DSC_OK) {
        ReportError(r);
        return -1;
    }
    record->SetUserConfig(buf.data(), size_t(length));
    record->m_read |= CRv05FoundInfo::ReadUserConfig;
    LibMessage(IDS_USER_CONFIG_READY);
    return 0;
}

int CNEUpgTools::WriteUserConfig(CRv05FoundInfo* record, const uint8_t* block, bool waitNote)
{
    if (!record || !block || !record->IsLoggedIn() || !VersionWasRead(*record)) return -1;
    LogLine(kLogProgress, "Writing user configuration ...");
    dsc_LibSetProc(record->m_handle, &CNEUpgTools::ProgressCallback, nullptr);
    if (waitNote && theInfoLog) theInfoLog->ShowWaitNote(IDS_WAIT_FOR_WRITING);
    // An application before 2.01 keeps its configuration without the header.
    int r = record->m_appVersionNumber < 0x0201
                ? dsc_UpgradeAPConfig(record->m_handle, block + 18, DSC_CONFIG_DATA_SIZE)
                : dsc_UpgradeAPConfig(record->m_handle, block, DSC_CONFIG_SIZE);
    if (waitNote && theInfoLog) theInfoLog->HideWaitNote();
    if (r != DSC_OK) {
        ReportError(r);
        return -1;
    }
    LibMessage(IDS_USER_INFO_WRITTEN);
    return 0;
}

int CNEUpgTools::SetPassword(CRv05FoundInfo* record, const char* password)
{
    if (!record || !password || !record->IsLoggedIn()) return -1;
    if (!PasswordFits(password)) return RefusePassword();
    char pw[kPasswordMax + 1];
    CopyPassword(pw, password);
    int r = dsc_SetPassword(record->m_handle, pw);
    std::memset(pw, 0, sizeof pw);
    if (r != DSC_OK) {
        ReportError(r);
        return r;
    }
    LibMessage(IDS_PASSWORD_WRITTEN);
    return 0;
}

void CNEUpgTools::StartLocate(CRv05FoundInfo* record)
{
    if (!record) return;
    if (record->m_handle < 0) {
        int handle = -1;
        if (dsc_Attach(record->m_deviceEntry, &handle) != DSC_OK) return;
        // Stored as attached but not logged in. StopLocate needs this handle to switch locating
        // off, and Login or Logout can take it over later.
        record->SetConnection(0, handle);
    }
    int r = dsc_Locate(record->m_handle, 1);
    if (r != DSC_OK) ReportError(r);
    else LibMessage(IDS_LOCATING_STARTED);
}

// Leaves the connection attached; Logout is what releases it.
void CNEUpgTools::StopLocate(CRv05FoundInfo* record)
{
    if (!record || record->m_handle < 0) return;
    int r = dsc_Locate(record->m_handle, 0);
    if (r != DSC_OK) ReportError(r);
    else LibMessage(IDS_LOCATING_STOPPED);
}

// ---- the upgrade's operations ----

void CNEUpgTools::MakeTemporaryRecord(CRv05FoundInfo& record, const tagRV05SYSPARAMS& request)
{
    record.FillFromDeviceEntry(request.entry);
    record.SetIpValue(record.EntryIpValue());
}

// The request's password field is 16 raw bytes that need not end in a zero. CopyPassword reads at
// most 15 of them and terminates the copy, so Login gets a proper string.
int CNEUpgTools::LoginWithRequestPassword(CRv05FoundInfo& record, const tagRV05SYSPARAMS& request)
{
    char pw[kPasswordMax + 1];
    CopyPassword(pw, request.password);
    int r = Login(&record, pw);
    std::memset(pw, 0, sizeof pw);
    return r;
}

int CNEUpgTools::SetSystemParameters(const tagRV05SYSPARAMS& request)
{
    CRv05FoundInfo record;
    MakeTemporaryRecord(record, request);
    Status(IDS_PREPARING);
    // A step before may have restarted the converter: it is given its boot time to answer.
    int r = AttachWhenBack(&record);
    if (r != 0) {
        ReportError(r);
        Status(IDS_STATUS_NO_CONNECTION);
        return -1;
    }
    r = LoginWithRequestPassword(record, request);
    if (r != 0) {
        Status(IDS_STATUS_NO_CONNECTION);
        return -1;
    }
    char name[kNameMax + 1] = {};
    std::memcpy(name, request.name, kNameMax);
    LogLineF(kLogPlain, IDS_SETTING_SYSTEM_PARAMETERS, name);
    auto failed = [&](int code) {
        Logout(&record);
        Status(IDS_STATUS_NO_CONNECTION);
        ReportError(code);
        return -1;
    };
    r = dsc_SetName(record.m_handle, name);
    LogLineF(r == DSC_OK ? kLogPlain : kLogError, IDS_SET_SYSTEM_NAME_RESULT, name, r);
    if (r != DSC_OK) return failed(r);
    r = dsc_SetSDKDevFlag(record.m_handle, 0);
    LogLineF(r == DSC_OK ? kLogPlain : kLogError, IDS_SET_MODE_NORMAL_RESULT, r);
    if (r != DSC_OK) return failed(r);
    r = dsc_SaveAndRestart(record.m_handle);
    LogLineF(kLogPlain, IDS_RESTART_RESULT, r);
    int answer = 1;
    if (r != DSC_OK) {
        ReportError(r, true);
        answer = 0;
    }
    Logout(&record);
    Status(IDS_STATUS_NO_CONNECTION);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return answer;
}

int CNEUpgTools::UpgradeFirmware(const char* fileName, const tagRV05SYSPARAMS& request)
{
    if (!fileName || !theTmpFiles) return -1;
    int tmp = theTmpFiles->CreateTmpFile("fu");
    const char* path = theTmpFiles->GetName(tmp);
    g_marker = -2;
    if (!path || !*path || !TPack_GetArchiveFile(path, fileName)) {
        theTmpFiles->Delete(tmp);
        return -1;
    }
    std::string file = path;
    CRv05FoundInfo record;
    MakeTemporaryRecord(record, request);
    LogLine(kLogInfo, IDS_CONNECTING);
    Status(IDS_CONNECTING);
    // The step before may have restarted the converter: it is given its boot time to answer.
    int r = AttachWhenBack(&record);
    if (r != 0) {
        ReportError(r);
        Status(IDS_STATUS_NO_CONNECTION);
        theTmpFiles->Delete(tmp);
        return -1;
    }
    r = LoginWithRequestPassword(record, request);
    if (r != 0) {
        Status(IDS_STATUS_NO_CONNECTION);
        theTmpFiles->Delete(tmp);
        return -1;
    }
    LogLine(kLogProgress, "Updating firmware ...");
    dsc_LibSetProc(record.m_handle, &CNEUpgTools::ProgressCallback, nullptr);
    r = dsc_UpgradeAPKernel(record.m_handle, file.c_str());
    int answer = 0;
    if (r != DSC_OK) {
        ReportError(r);
        answer = r;
        dsc_Logout(record.m_handle);
    } else {
        LibMessage(IDS_FIRMWARE_UPDATED);
    }
    // The converter restarts with the new firmware; our end of the session is released all the same.
    dsc_Detach(record.m_handle);
    record.SetConnection(0, -1);
    Status(IDS_NO_CONNECTION);
    if (theInfoLog) theInfoLog->SetDataProgress(0);
    theTmpFiles->Delete(tmp);
    return answer;
}

int CNEUpgTools::ReadForPlan(const tagRV05SYSPARAMS& request, std::string& name, std::string& firmware)
{
    CRv05FoundInfo record;
    MakeTemporaryRecord(record, request);
    int r = AttachWhenBack(&record);
    if (r != 0) {
        ReportError(r);
        Status(IDS_STATUS_NO_CONNECTION);
        return -1;
    }
    if (LoginWithRequestPassword(record, request) != 0) {
        Status(IDS_STATUS_NO_CONNECTION);
        return -1;
    }
    char text[DSC_NAME_SIZE + 1] = {};
    uint32_t words[3] = {};
    r = dsc_GetName(record.m_handle, text);
    if (r == DSC_OK) r = dsc_GetKernelInfo(record.m_handle, words);
    Logout(&record);
    if (r != DSC_OK) {
        ReportError(r);
        return -1;
    }
    record.SetKernelInfo(words[0], words[1], words[2]);
    name = text;
    firmware = record.m_firmwareVersion;
    return 0;
}

// Passes the library's progress on to the log: the configuration and firmware phases move the bar,
// the programming phase writes a percentage into the status text. Values equal to the last one
// shown are dropped, so repeated reports do not redraw anything.
int CNEUpgTools::ProgressCallback(uint32_t code, int phase, int value, void*)
{
    if (code == DSC_PROGRESS_SEND || code == DSC_PROGRESS_PROGRAM) {
        if (phase == DSC_PHASE_CONFIG || phase == DSC_PHASE_FIRMWARE) {
            if (value != g_marker) {
                Status(IDS_UPDATING);
                if (theInfoLog) theInfoLog->SetDataProgress(value);
                g_marker = value;
            }
        } else if (phase == DSC_PHASE_PROGRAM) {
            if (value != g_marker) {
                char text[64];
                // The resource text serves as the format and must therefore take exactly one int.
                std::snprintf(text, sizeof text, LoadResString(IDS_PROGRAMMING_PERCENT).c_str(), value);
                if (theInfoLog) theInfoLog->SetStatusText(text);
                g_marker = value;
            }
        } else {
            // Forgets the last value, so the next phase shows its first report even if the number
            // is the same.
            g_marker = -2;
        }
    } else if (code == DSC_PROGRESS_DONE) {
        g_marker = 0;
    }
    // The load blocks its caller, so events are pumped from here to keep the host responsive,
    // except while no progress value is held.
    if (g_marker != -2 && theHost) theHost->PumpEvents(5);
    return 1;
}
