#include "upgrade/ProcessUpg.h"

#include "app/CtrlInfoLog.h"
#include "app/Host.h"
#include "app/ResStrings.h"
#include "base/IniFile.h"
#include "base/Text.h"
#include "base/TmpFileManager.h"
#include "upgrade/ScriptLine.h"
#include "upgrade/UpgKx12files.h"
#include "upgrade/UpgKx16files.h"
#include "upgrade/UpgPlan.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using text::Lower;
using text::Trim;
using text::TrimLeft;
using text::TrimRight;
using text::Upper;

// The text after the first n characters ("" when shorter).
std::string After(const std::string& s, size_t n) { return s.size() > n ? s.substr(n) : std::string(); }

// What the user is told for a script's error code, and whether "Bad INI file: " goes first (the
// faults of the script itself). A switch without default: a new code without a text does not build.
struct ScriptErrorText
{
    int id;
    bool badIni;
};
ScriptErrorText TextOf(CProcessUpg::EScriptError code)
{
    switch (code) {
    case CProcessUpg::kErrFailed: return {IDS_SCRIPT_FAILED, false};
    case CProcessUpg::kErrAdapterType: return {IDS_WRONG_ADAPTER_TYPE, true};
    case CProcessUpg::kErrParameter: return {IDS_BAD_PARAMETER, true};
    case CProcessUpg::kErrCommand: return {IDS_UNKNOWN_COMMAND, true};
    case CProcessUpg::kErrTelnetOrder: return {IDS_BAD_TELNET_STRUCTURE, true};
    case CProcessUpg::kErrFormat: return {IDS_BAD_FORMAT, true};
    case CProcessUpg::kErrExtract: return {IDS_EXTRACT_FAILED, false};
    case CProcessUpg::kErrChipIniFetch: return {IDS_CHIP_INI_NOT_FETCHED, false};
    case CProcessUpg::kErrChipIniMissing: return {IDS_CHIP_INI_NOT_IN_ARCHIVE, false};
    case CProcessUpg::kErrChipTool: return {IDS_CHIP_TOOL_MISSING, false};
    case CProcessUpg::kErrConfig: return {IDS_CONFIG_ERROR, false};
    case CProcessUpg::kErrNotNamed: break;
    case CProcessUpg::kErrBiosAborted: return {IDS_BIOS_UPGRADE_ABORTED, false};
    }
    return {IDS_BAD_INI_FILE, false};
}

bool IsScriptError(int code)
{
    return code <= CProcessUpg::kErrFailed && code >= CProcessUpg::kErrBiosAborted;
}

// Why a forced jump's run ends ER: the parts it skipped never reached the adapter.
constexpr const char* kSkippedTelnetSilent = "files not upgraded: the adapter's telnet did not answer";
constexpr const char* kSkippedTelnetOff = "files not upgraded: the adapter's telnet is switched off in its chip.ini";
constexpr const char* kSkippedShell = "files not upgraded: the adapter's shell did not answer";
constexpr const char* kSkippedFtp = "files not upgraded: the adapter's FTP did not answer";

} // namespace

CProcessUpg::CProcessUpg() = default;

CProcessUpg::~CProcessUpg()
{
    if (m_worker) Stop();
}

void CProcessUpg::SetAdapter(const char* paramText, const char* systemVersion, const char* address, const char* serial,
                             int udpPort)
{
    // A null text becomes an empty one. snprintf cuts a longer text to the buffer and still ends
    // it with a zero, which the later strstr searches need.
    std::snprintf(m_szParamText, sizeof m_szParamText, "%s", paramText ? paramText : "");
    std::snprintf(m_szSystemVersion, sizeof m_szSystemVersion, "%s", systemVersion ? systemVersion : "");
    m_strAddress = address ? address : "";
    m_strSerial = Upper(serial ? serial : "");
    m_nUdpPort = udpPort;
}

void CProcessUpg::SetArchive(const char* archivePath, const char* deviceName, const char* modelCode)
{
    m_strArchivePath = archivePath ? archivePath : "";
    m_strDeviceName = deviceName ? deviceName : "";
    m_strModelCode = modelCode ? modelCode : "";
}

int CProcessUpg::Start()
{
    // A folder is made only when none is held, so a Start repeated after a failed one uses the
    // same folder again.
    if (theTmpFiles && m_nUnpackFolder < 0) m_nUnpackFolder = theTmpFiles->CreateTmpDir("unpackfiles");
    m_worker = std::make_unique<CdThread>(0, "upgrade");
    if (!m_worker->Start(&CProcessUpg::WorkerMain, this)) {
        m_worker.reset();
        return -1;
    }
    return 0;
}

void CProcessUpg::Stop()
{
    m_evStop.Set();
    if (m_worker) {
        // The worker uses this object and the file-upgrade objects until it ends: it is never let
        // go while still running, however long its run (a BIOS load, an open box) takes.
        if (::Wait(m_worker.get(), kStopWaitMs) != 0) {
            LogLine(kLogPlain, "Waiting for the upgrade run to end ...");
            ::Wait(m_worker.get(), WAIT_INFINITE_MS);
        }
        m_worker.reset();
    }
    m_kx12.reset();
    m_kx16.reset();
    if (theTmpFiles && m_nUnpackFolder >= 0) theTmpFiles->Delete(m_nUnpackFolder);
    m_nUnpackFolder = -1;
}

bool CProcessUpg::Run()
{
    // Refused while the last run is not done. The event is reset here and not only in the worker,
    // so that a caller who waits for it right after Run does not see the end of the run before.
    if (::Wait(&m_evDone, 0) != 0) return false;
    m_evDone.Reset();
    m_evStart.Set();
    return true;
}

unsigned CProcessUpg::WorkerMain(void* self)
{
    static_cast<CProcessUpg*>(self)->WorkerLoop();
    return 0;
}

void CProcessUpg::WorkerLoop()
{
    const CdHandle* objs[] = {&m_evStart, &m_evStop};
    for (;;) {
        uint32_t w = WaitAny(2, objs, false, WAIT_INFINITE_MS);
        // Index 0 is the start event; any other answer, the stop event among them, ends the
        // thread.
        if (w != 0) return;
        m_evDone.Reset();
        // The result is stored before m_evDone is set, so whoever that event wakes reads a
        // finished value.
        m_nResult = RunOnce();
        m_evDone.Set();
    }
}

int CProcessUpg::RunOnce()
{
    int r = Unpack();
    if (r != 0) {
        // Whatever Unpack answered, the user is told of a failed extraction and the script is not
        // started.
        ReportError(kErrExtract);
        return -1;
    }
    r = RunScript();
    if (theInfoLog) theInfoLog->SetStatusText(IDS_NO_CONNECTION);
    return r;
}

int CProcessUpg::RunScript()
{
    std::string script;
    int r = LoadScript(script);
    if (r != 0) {
        // A run that cannot have its script says so, as every failed run does.
        ReportError(r);
        UnloadScript();
        return r;
    }
    r = RunScriptText(script);
    UnloadScript();
    return r;
}

int CProcessUpg::RunScriptText(const std::string& script)
{
    int kind = KindNone, mark = 0;
    m_nKind = KindNone;
    // The file-upgrade objects get this run's plan (or none) from the adapter line; until then they
    // hold none, never the plan of an earlier run.
    for (CUpgFiles* files : {Files(KindKx16), Files(KindKx12)})
        if (files) files->SetPlan(nullptr);
    if (m_bDryRun) m_plan = std::make_unique<CUpgPlan>();
    m_strJumpReason.clear();
    m_strPartsSkipped.clear();
    // A script of nothing but line ends fails with its size + 1.
    int result = static_cast<int>(script.size()) + 1;
    bool error = false;
    int errorCode = 0;
    size_t pos = 0;
    int number = 0;
    while (pos < script.size() && !error) {
        tagScriptLine line;
        if (!ReadScriptLine(script, pos, number, line)) continue;
        result = 0;
        if (!line.isEntry) continue;
        const std::string& key = line.key;
        const std::string& value = line.value;

        if (mark >= 1 && mark <= 999) {
            // Skipping to a label: only its `command = label N` line is looked at.
            if (key == "command" && value.compare(0, 5, "label") == 0 &&
                ini::ParseLeadingInt(After(value, 5)) == mark) {
                mark = 0;
                m_strJumpReason.clear();
            } else if (key == "dir_contens" && !m_strJumpReason.empty() && m_strPartsSkipped.empty()) {
                m_strPartsSkipped = m_strJumpReason;
            }
            continue;
        }
        if (key == "telnet") {
            result = TelnetExchange(value, kind);
            if (result != 0) { error = true; errorCode = result; }
        } else if (key == "command") {
            if (kind == KindNone) {
                LogLine(kLogError, "Upgrade script: a command before the adapter line: " + value);
                result = -1;
                break;
            }
            m_strJumpReason.clear();
            int r = Command(value, kind);
            if (r < 0) { error = true; errorCode = r; result = r; }
            else mark = r;
            if (mark < 1 || mark > 999) m_strJumpReason.clear();
        } else if (key == "dir_contens") {
            bool chip = (mark == kMarkChipIni), crc = (mark > kMarkChipIni);
            if (mark >= kMarkChipIni) mark = 0;
            result = DirContents(value, kind, chip, crc);
            if (result != 0) { error = true; errorCode = result; }
        } else if (key == "adapter") {
            result = SelectAdapter(value, kind);
            m_nKind = kind;
            if (kind == KindNone) {
                LogLine(kLogError, "Upgrade script: unknown adapter " + value);
                result = -1;
                break;
            }
            if (result != 0) { error = true; errorCode = result; }
        }
    }
    if (error) {
        CloseLinks(kind);
        ReportError(errorCode);
        result = -1;
    }
    if (result > 0) LogLine(kLogError, "Upgrade script: no lines");
    if (!error && result == 0 && !m_strPartsSkipped.empty()) {
        // The script went on to what it does without the adapter's shell (the forced BIOS load),
        // but the parts it jumped over are not on the adapter: not OK.
        LogLine(kLogError, m_strPartsSkipped);
        ShowReport(m_strPartsSkipped);
        result = -1;
    }
    if (m_bDryRun) m_plan->Log();
    FinishKind(kind);
    return result;
}

int CProcessUpg::SelectAdapter(const std::string& value, int& kind)
{
    std::string v = Lower(value);
    if (v == "kx16" || v == "kx160_kx16" || v == "kx160") {
        kind = KindKx16;
        if (!m_kx16) m_kx16 = std::make_unique<CUpgKx16files>();
        m_kx16->SetTimeouts(m_timeouts);
        m_kx16->SetAddress(m_strAddress.c_str());
        if (m_nUdpPort > 0) m_kx16->SetUdpPort(m_nUdpPort);
        m_kx16->SetPlan(m_bDryRun ? m_plan.get() : nullptr);
        return 0;
    }
    if (v == "kx12") {
        kind = KindKx12;
        if (!m_kx12) m_kx12 = std::make_unique<CUpgKx12files>();
        m_kx12->SetTimeouts(m_timeouts);
        m_kx12->SetAddress(m_strAddress.c_str());
        if (m_nUdpPort > 0) m_kx12->SetUdpPort(m_nUdpPort);
        m_kx12->SetPlan(m_bDryRun ? m_plan.get() : nullptr);
        return 0;
    }
    if (v == "rv05") {
        kind = KindRv05;
        return 0;
    }
    kind = KindNone;
    return kErrFailed;
}

// Null for KindRv05 and KindNone, and for an adapter whose object has not been made yet, so
// callers have to test the answer.
CUpgFiles* CProcessUpg::Files(int kind) const
{
    switch (kind) {
    case KindKx16: return m_kx16.get();
    case KindKx12: return m_kx12.get();
    default: return nullptr;
    }
}

int CProcessUpg::Command(const std::string& value, int kind)
{
    auto starts = [&](const char* w) { return value.compare(0, std::strlen(w), w) == 0; };
    CUpgFiles* kx = Files(kind);
    if (starts("open") || starts("close")) {
        bool open = starts("open");
        std::string rest = After(value, open ? 4 : 5);
        if (!kx) return kErrFailed;
        if (rest.find("udp") != std::string::npos) return open ? kx->OpenUdp() : kx->CloseUdp();
        if (rest.find("ftp") != std::string::npos) return open ? kx->OpenFtp() : kx->CloseFtp();
        if (rest.find("telnet") != std::string::npos) return open ? kx->OpenTelnet() : kx->CloseTelnet();
        return kErrFailed;
    }
    if (starts("prepare")) return Prepare(value, kind);
    if (starts("wait")) return Wait(value);
    if (starts("mkdir")) {
        // The KX12 has no folders to make.
        if (!kx || kind == KindKx12) return kErrAdapterType;
        return kx->MakeDir(Trim(After(value, 5)).c_str()) == 0 ? 0 : -1;
    }
    if (starts("upgrade")) return UpgradeCmd(value, kind);
    if (starts("label")) return 0;
    if (starts("logmsg")) {
        LogLine(kLogPlain, After(value, 7));
        return 0;
    }
    if (starts("nop")) return 0;
    return kErrCommand;
}

// A command is only stored; the response that follows sends it and compares the reply. `telnet =
// command ver` sends nothing until `telnet = response ok` comes, and a response with no command
// stored is an order error.
int CProcessUpg::TelnetExchange(const std::string& value, int kind)
{
    size_t c = value.find("command");
    if (c != std::string::npos) m_strPendingCommand = Lower(TrimLeft(value.substr(c + 7)));
    size_t r = value.find("response");
    if (r != std::string::npos) {
        if (m_strPendingCommand.empty()) return kErrTelnetOrder;
        std::string expected = Trim(value.substr(r + 8));
        std::string command = m_strPendingCommand;
        // Cleared before sending, so a command serves one response even when the exchange fails.
        m_strPendingCommand.clear();
        CUpgFiles* files = Files(kind);
        if (!files) return kErrFailed;
        return files->TelnetCommand(command.c_str(), expected.c_str()) == 0 ? 0 : -1;
    }
    size_t t = value.find("timeout");
    // Before an adapter is chosen a timeout is passed over without an error.
    if (t != std::string::npos && Files(kind)) Files(kind)->SetTelnetTimeout(ini::ParseLeadingInt(value.substr(t + 7)));
    return 0;
}

// Cuts "NO" off the first "NOBIOS" in the parameter text: "A NOBIOS B" becomes "A BIOS B".
// BiosCommand then no longer finds the word and takes the BIOS load as needed.
void CProcessUpg::NobiosToBios()
{
    char* p = std::strstr(m_szParamText, "NOBIOS");
    if (!p) return;
    // The ranges overlap, hence memmove; the + 1 takes the terminating zero along.
    std::memmove(p, p + 2, std::strlen(p + 2) + 1);
}

int CProcessUpg::Prepare(const std::string& value, int kind)
{
    std::string args = TrimLeft(After(value, 7)) + " ";
    if (kind == KindNone) return kErrAdapterType;
    if (kind == KindRv05) return PrepareRv05(args);
    CUpgFiles* files = Files(kind);
    if (!files) return kErrParameter;
    bool biosForced = false;
    const int r = files->Prepare(args, biosForced);
    if (biosForced) {
        NobiosToBios();
        NoteForcedJump(ForcedJumpReason(args.empty() ? 0 : args[0]));
    }
    return r;
}

const char* CProcessUpg::ForcedJumpReason(char prepareStep)
{
    switch (prepareStep) {
    case '1': return Kx16() && Kx16()->TelnetSwitchedOff() ? kSkippedTelnetOff : kSkippedTelnetSilent;
    case '2': return kSkippedShell;
    default: return kSkippedFtp;
    }
}

int CProcessUpg::Wait(const std::string& value)
{
    int n = ini::ParseLeadingInt(After(value, 4));
    if (n < 1) return kErrParameter;
    std::string after = After(value, 4);
    size_t p = after.find("ping");
    bool ping = p != std::string::npos && p > 0;
    if (m_bDryRun) {
        // A wait gives the adapter time for what was changed; nothing was.
        LogTextF(kLogPlain, "No wait of %d s in a dry run", n);
        return 0;
    }
    LogLineF(kLogPlain, IDS_WAIT_SECONDS, n);
    return WaitSeconds(n, ping);
}

int CProcessUpg::WaitSeconds(int n, bool ping)
{
    int replies = 0;
    // The third reply ends the wait, and replies need not follow each other. As only even passes
    // ping, that is after pass 6 at the earliest.
    for (int i = 1; i <= n && replies < 3; ++i) {
        if (theInfoLog) {
            char status[64];
            // The resource text serves as the format, so it has to hold exactly one integer place.
            std::snprintf(status, sizeof status, LoadResString(IDS_WAIT_SECONDS).c_str(), i);
            theInfoLog->SetStatusText(status);
        }
        if (ping && i % 2 == 0) {
            // A negative answer is followed by a one-second sleep, so that failing pings do not
            // rush through the count; after a 0 nothing is added.
            int r = PingAdapter(1000);
            if (r > 0) ++replies;
            else if (r < 0) SleepMs(1000);
        } else {
            SleepMs(1000);
        }
    }
    return 0;
}

int CProcessUpg::UpgradeCmd(const std::string& value, int kind)
{
    size_t f = value.find("files");
    // 7 is the length of "upgrade": the word has to stand behind it.
    if (f != std::string::npos && f >= 7) {
        std::string rest = value.substr(f + 5);
        // Nothing is uploaded here. The mark makes the next dir_contens line send chip.ini too, or
        // use CRC control.
        if (rest.find("chip.ini") != std::string::npos) return kMarkChipIni;
        if (rest.find("crc.ini") != std::string::npos) return kMarkCrc;
        return 0;
    }
    size_t fw = value.find("firmware");
    if (fw != std::string::npos && fw >= 7) {
        if (kind != KindRv05) return kErrParameter;
        return UpgradeFirmwareRv05(TrimLeft(value.substr(fw + 8)));
    }
    if (value.find("bios") != std::string::npos) return BiosCommand(value, kind);
    return kErrParameter;
}

int CProcessUpg::BiosCommand(const std::string& valueIn, int kind)
{
    std::string value = valueIn;
    bool needed = true;
    size_t chk = value.find("check_bios_to:");
    if (std::strstr(m_szParamText, "NOBIOS")) {
        needed = false;
        if (chk != std::string::npos && chk > 0) {
            std::string want = "CRTOS:" + TrimRight(value.substr(chk + 14));
            needed = Trim(m_szSystemVersion) != want;
        }
    }
    if (chk != std::string::npos) value = TrimRight(value.substr(0, chk));
    if (!needed && m_bDryRun)
        m_plan->Bios(chk != std::string::npos && chk > 0
                         ? "not loaded (NOBIOS, and the adapter runs " + Trim(m_szSystemVersion) + ")"
                         : std::string("not loaded (NOBIOS)"));
    if (!needed) return 0;
    if (!Files(kind) || kind == KindKx12) return kErrParameter;
    size_t b = value.find("bios");
    // "bios" only inside the version check: no file named.
    if (b == std::string::npos) return kErrParameter;
    std::string args = TrimLeft(value.substr(b + 4));
    int seconds = 15;
    size_t blank = args.rfind(' ');
    if (blank != std::string::npos && blank > 0) {
        seconds = ini::ParseLeadingInt(args.substr(blank + 1));
        args = args.substr(0, blank);
    }
    bool modified = false;
    size_t m = args.find("modified");
    if (m != std::string::npos && m > 0) {
        modified = true;
        args = args.substr(0, m);
    }
    std::string file = TrimRight(args);
    int r = UpgradeBios(file, modified);
    switch (r) {
    case 0:
        // As a wait command without ping; "modified" taken as the seconds gives 0: no wait. A dry
        // run loaded nothing to wait for.
        if (seconds >= 1 && !m_bDryRun) {
            LogLineF(kLogPlain, IDS_WAIT_SECONDS, seconds);
            WaitSeconds(seconds, false);
        }
        return 0;
    case -1: return kErrChipTool;
    case 1: return kErrBiosAborted;
    case -2: return kErrExtract;
    // No usable settings of the adapter (the reason is logged): a failed BIOS load, not a bad script.
    case -3: return kErrBiosAborted;
    default: return r;
    }
}

int CProcessUpg::UpgradeBios(const std::string& fileName, bool modified)
{
    CUpgFiles* files = Files(m_nKind);
    if (!files) return kErrParameter;
    return files->UpgradeBios(fileName.c_str(), modified, m_strSerial.c_str());
}

int CProcessUpg::DirContents(const std::string& value, int kind, bool withChipIni, bool crcControlled)
{
    size_t gt = value.find('>');
    if (gt == std::string::npos) return kErrFormat;
    const std::string part = TrimRight(value.substr(0, gt));
    std::string folder = TrimLeft(value.substr(gt + 1));
    if (!Files(kind)) return 0;
    CUpgFiles& kx = *Files(kind);
    folder = kx.RemoteFolder(folder, m_szParamText);
    kx.ClearCounters();
    kx.CountPart(part.c_str());
    if (m_bDryRun) m_plan->BeginPart(part, folder);
    if (withChipIni && kx.TakesChipIni()) {
        std::string deciphered;
        int d = DecryptConfig(deciphered);
        if (d < 0) {
            ReportError(kErrConfig);
            d = 0;
        }
        std::string source = d == 1 ? deciphered : part + "\\chip.ini";
        int r = kx.UploadChipIni(source.c_str(), m_strDeviceName.c_str(), d != 1);
        if (r != 0) return r - 7;  // -1 kErrChipIniFetch, -2 kErrChipIniMissing
    }
    if (crcControlled) kx.SetCrcControlled(true);
    int r = kx.UploadPart(part.c_str(), folder.c_str());
    kx.ReportCount();
    return r;
}

void CProcessUpg::ReportError(int code)
{
    const ScriptErrorText e = IsScriptError(code) ? TextOf(static_cast<EScriptError>(code))
                                                  : ScriptErrorText{IDS_BAD_INI_FILE, false};
    std::string text = LoadResString(e.id);
    if (e.badIni) text = LoadResString(IDS_BAD_INI_FILE) + text;
    LogLine(kLogError, text);
    ShowReport(text);
}

void CProcessUpg::ShowReport(const std::string& text)
{
    // Without a host the line in the log is all that remains of the error.
    if (theHost) theHost->MessageBox(text, LoadResString(IDS_ERROR_TITLE), HB_OK | HB_ICONERROR);
}

void CProcessUpg::CloseLinks(int kind)
{
    if (CUpgFiles* files = Files(kind)) files->CloseAll();
}

void CProcessUpg::FinishKind(int kind)
{
    if (CUpgFiles* files = Files(kind)) files->Finish();
    // The temporary file goes after every script that ran, failed or not; the -1 keeps it from
    // being deleted twice.
    if (theTmpFiles && m_nDecrypted >= 0) {
        theTmpFiles->Delete(m_nDecrypted);
        m_nDecrypted = -1;
    }
}

// Waits on the stop event instead of sleeping. Setting it again makes later calls return at once
// too, so the sleeps left in WaitSeconds run out quickly.
void CProcessUpg::SleepMs(int ms)
{
    // A stop request cuts the wait short (and stays set for the worker loop).
    if (::Wait(&m_evStop, static_cast<uint32_t>(ms)) == 0) m_evStop.Set();
}
