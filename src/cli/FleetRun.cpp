/*
 * Upgrades many adapters side by side by running a child process of this same program for each and
 * watching them all from one loop. Main calls Parse, Prepare and Run in that order; from Prepare
 * on, a row's index in m_report ties together its target, its outcome and its Slot in m_running.
 * Run starts children up to the job limit and sleeps in poll on their output pipes and on a wake
 * pipe that the signal handler fills. Lines pass through OnLine into the row's outcome, and Finish
 * closes a row and rewrites the report.
 */
#include "cli/FleetRun.h"

#include "app/TextEscape.h"
#include "base/TmpFileManager.h"
#include "archive/VersionIni.h"
#include "cli/CliCommand.h"
#include "cli/FleetFiles.h"
#include "cli/PasswordOption.h"
#include "cli/TargetsFile.h"
#include "upgrade/Tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

// Main's exit statuses: 1 when an adapter did not end OK or the last report could not be written,
// 2 when bad input kept the run from starting, 130 after a stop signal. 130 is the shell's 128 +
// SIGINT (2), used here for SIGTERM as well.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr int kMaxJobs = 256;
// AllDigits takes at most eight digits.
constexpr int kMaxCanary = 99999999;
// A child told to stop at its time limit gets this long before it is killed.
constexpr int64_t kKillGraceMs = 10000;

// Signals reach the run loop through this pipe: 'C' a child ended, the signal number otherwise.
int g_wake[2] = {-1, -1};

// Runs in signal context, so it only writes one byte, write being among the few calls allowed
// there, and puts errno back for the code it interrupted. The work itself is done in Run.
void OnSignal(int sig)
{
    const int saved = errno;
    const char c = sig == SIGCHLD ? 'C' : static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = ::write(g_wake[1], &c, 1);
    errno = saved;
}

// SIGINT, SIGTERM and SIGCHLD wake the loop while the object lives; the handlers before come back.
class SignalScope
{
public:
    SignalScope()
    {
        // Non-blocking, so the handler cannot hang on a full pipe and Run can read until nothing
        // is left; close-on-exec keeps the pipe out of the children's programs. It has to exist
        // before the handlers are installed, since they write to it.
        if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction sa{};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        // SA_NOCLDSTOP leaves out children that are merely stopped or continued. SA_RESTART does
        // not apply to poll, which returns EINTR after a handler; Run accepts that.
        sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &sa, &m_old[i]);
        m_ok = true;
    }
    ~SignalScope()
    {
        if (!m_ok) return;
        // The old handlers come back before the pipe is closed, or a late signal would write to a
        // closed descriptor.
        for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &m_old[i], nullptr);
        ::close(g_wake[0]);
        ::close(g_wake[1]);
        g_wake[0] = g_wake[1] = -1;
    }
    bool Ok() const { return m_ok; }

private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGCHLD};
    std::array<struct sigaction, 3> m_old{};
    bool m_ok = false;
};

// Wall clock, since the same values are written to the report as dates and also serve as the base
// of the deadlines.
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// With eight digits at most, the std::stoi that follows cannot overflow. An empty text, a sign or
// a space fails.
bool AllDigits(const std::string& s)
{
    return !s.empty() && s.size() < 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string FourPart(uint32_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return buf;
}

// mkdir -p; false with why.
bool MakeFolders(const std::string& path, std::string& why)
{
    std::string part;
    size_t pos = 0;
    // Searching from pos + 1 passes over a leading slash: "/a/b" makes "/a" and then, with pos at
    // npos, the whole path.
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (part.empty()) continue;
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            why = part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st{};
    // mkdir also answers EEXIST when a plain file has the name, so this check decides whether the
    // path really is a folder.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(path.c_str(), W_OK) != 0) {
        why = path + ": not a folder that can be written";
        return false;
    }
    return true;
}

// Goes on after short writes and EINTR. Another failure drops the rest of the text, and the caller
// is not told.
void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Every value of a repeated option, in order.
std::vector<std::string> AllOptions(const std::vector<std::string>& args, const std::string& name)
{
    std::vector<std::string> out;
    const std::string flag = "--" + name;
    // Takes both "--name value" and "--name=value". The ++i in the first form steps over the
    // value, so it is not looked at as an option itself.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == flag && i + 1 < args.size()) out.push_back(args[++i]);
        else if (args[i].rfind(flag + "=", 0) == 0) out.push_back(args[i].substr(flag.size() + 1));
    }
    return out;
}

} // namespace

// The password is kept for the whole run because every child started needs it, so it is wiped only
// here.
CFleetRun::~CFleetRun()
{
    WipePassword(m_password);
}

// One --address alone is no fleet; two of them are, and so is any of the other options asked for
// here, even with a single adapter.
bool CFleetRun::IsFleet(const std::vector<std::string>& args)
{
    std::string unused;
    return AllOptions(args, "address").size() > 1 || CliOption(args, "targets", unused) ||
           CliOption(args, "jobs", unused) || CliOption(args, "report", unused) || CliOption(args, "log-dir", unused) ||
           CliOption(args, "retry-failed", unused) || CliOption(args, "canary", unused);
}

// Problems are collected in errors and parsing goes on, so the user sees them together. The
// targets are gathered first, then narrowed by the retry report, and only then checked for
// repeats.
bool CFleetRun::Parse(const std::vector<std::string>& args, std::vector<std::string>& errors)
{
    static const std::set<std::string> kValued = {"archive", "address", "device", "model", "serial", "params",
                                                  "system-version", "port", "password", "password-file",
                                                  "targets", "jobs", "log-dir", "report", "timeout",
                                                  "retry-failed", "canary"};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--verbose" || a == "--dry-run") continue;
        // Without a '=' the length computed from npos is longer than the rest, so substr takes all
        // of it: "--port=22" and "--port" both give "port". A word without the dashes gives an
        // empty name and is reported as unknown.
        const std::string name = a.rfind("--", 0) == 0 ? a.substr(2, a.find('=') - 2) : std::string();
        if (!kValued.count(name)) {
            errors.push_back("unknown option '" + a + "'");
            continue;
        }
        if (a.find('=') == std::string::npos) {
            if (i + 1 >= args.size()) errors.push_back(a + " needs a value");
            // Steps over the value, which would otherwise be checked as an option.
            ++i;
        }
    }
    m_verbose = CliFlag(args, "verbose");
    m_dryRun = CliFlag(args, "dry-run");
    if (!CliOption(args, "archive", m_archive)) errors.push_back("--archive is missing");
    CliOption(args, "device", m_device);
    CliOption(args, "model", m_model);
    CliOption(args, "params", m_params);
    CliOption(args, "system-version", m_sysver);
    // Read once here, whatever its form; every child gets it on its standard input.
    const int password = PasswordOption(args, m_password);
    // A child reads the password as one line from its standard input, so a line end inside it
    // would cut it short.
    if (password < 0) errors.push_back("the password cannot be read");
    else if (m_password.find('\n') != std::string::npos) errors.push_back("the password holds a line end");
    // Kept apart from the text, so that a password given but empty still counts as given.
    m_hasPassword = password > 0;
    if (CliOption(args, "port", m_port) && !CTargetsFile::IsPort(m_port))
        errors.push_back("--port '" + m_port + "' is not a number from 1 to 65535");
    std::string serial;
    // One serial number is one adapter's: in a fleet it goes on that adapter's line.
    if (CliOption(args, "serial", serial)) errors.push_back("--serial names one adapter: give it on its line of --targets");

    std::string text;
    if (CliOption(args, "jobs", text)) {
        // The digit test has to come first, as std::stoi throws on text that is no number.
        if (!AllDigits(text) || std::stoi(text) < 1 || std::stoi(text) > kMaxJobs)
            errors.push_back("--jobs '" + text + "' is not a number from 1 to " + std::to_string(kMaxJobs));
        else m_jobs = std::stoi(text);
    }
    if (CliOption(args, "timeout", text)) {
        // 0 is accepted and means no limit: StartNext sets a deadline only for a value above 0.
        if (!AllDigits(text)) errors.push_back("--timeout '" + text + "' is not a number of seconds");
        else m_timeoutSec = std::stoi(text);
    }
    if (CliOption(args, "canary", text)) {
        if (!AllDigits(text) || std::stoi(text) < 1)
            errors.push_back("--canary '" + text + "' is not a number of adapters from 1 to " + std::to_string(kMaxCanary));
        else m_canary = static_cast<size_t>(std::stoi(text));
    }
    CliOption(args, "log-dir", m_logDir);
    CliOption(args, "report", m_reportPath);

    for (const auto& a : AllOptions(args, "address")) {
        const std::string problem = CTargetsFile::AddressProblem(a);
        if (!problem.empty()) errors.push_back("--address '" + EscapeControlChars(a) + "' " + problem);
        else m_targets.push_back({a, "", "", "", "", "", "--address " + a});
    }
    for (const auto& f : AllOptions(args, "targets")) CTargetsFile::Read(f, m_targets, errors);
    // Has to follow the reading of --address and --targets, because TakeRetry acts differently
    // when m_targets already holds adapters.
    if (CliOption(args, "retry-failed", m_retryPath)) TakeRetry(errors);

    std::set<std::string> seen;
    for (const auto& t : m_targets) {
        // The same adapter twice at once would have two upgrades writing its drives together.
        in_addr a{};
        inet_pton(AF_INET, t.address.c_str(), &a);
        if (!seen.insert(std::to_string(a.s_addr)).second)
            errors.push_back(t.origin + ": address " + t.address + " is given more than once");
    }
    // A retry that finds nothing to run again is no error: Main says so.
    if (m_targets.empty() && errors.empty() && m_retryPath.empty()) errors.push_back("no adapter to upgrade");
    return errors.empty();
}

// With no targets given, the report's unfinished and failed adapters are taken with the values it
// recorded. With targets given, the report only selects among them: the values of the given lines
// are used, and an address the report does not list as failed or unfinished is dropped without an
// error.
void CFleetRun::TakeRetry(std::vector<std::string>& errors)
{
    tagRetrySource source;
    std::string why;
    if (!CFleetReport::ReadForRetry(m_retryPath, source, why)) {
        errors.push_back("--retry-failed " + m_retryPath + ": " + why);
        return;
    }
    // Device and inode are compared, not the paths, so another spelling of the same file is
    // noticed too. A new report that does not exist yet fails its stat and passes.
    struct stat earlier{}, next{};
    // The new report written over the earlier one would lose the record of those that ended OK.
    if (!m_reportPath.empty() && ::stat(m_retryPath.c_str(), &earlier) == 0 && ::stat(m_reportPath.c_str(), &next) == 0 &&
        earlier.st_dev == next.st_dev && earlier.st_ino == next.st_ino) {
        errors.push_back("--report names the report of --retry-failed: give the new report another name");
        return;
    }
    m_report.retryOf = m_retryPath;
    m_report.retryOfAdapters = source.adapters;
    if (m_targets.empty()) {
        m_targets = std::move(source.again);
        return;
    }
    // The lines given, kept only where the report lists their address as not OK.
    std::set<uint32_t> again;
    for (const auto& t : source.again) {
        in_addr a{};
        inet_pton(AF_INET, t.address.c_str(), &a);
        again.insert(a.s_addr);
    }
    std::erase_if(m_targets, [&again](const tagFleetTarget& t) {
        in_addr a{};
        inet_pton(AF_INET, t.address.c_str(), &a);
        return !again.count(a.s_addr);
    });
}

// Reads the manifest once, for the report. An archive that cannot be read ends the run here,
// before a child is started, and the temporary file is deleted in either case.
bool CFleetRun::ReadManifest(std::vector<std::string>& errors)
{
    const int file = theTmpFiles ? theTmpFiles->CreateTmpFile("fm") : -1;
    if (file < 0) {
        errors.push_back("cannot create a temporary file");
        return false;
    }
    const std::string path = theTmpFiles->GetName(file);
    const bool ok = CTools().ExtractVersionIni(m_archive, path) == 0;
    if (!ok) {
        errors.push_back(m_archive + ": the archive's manifest cannot be read");
    } else {
        CVersionIni m;
        m.SetPath(path);
        auto& out = m_report.manifest;
        out.adapter = m.GetAdapterKeyword();
        out.adapterType = m.GetAdapterType();
        out.creatorVersion = FourPart(m.GetCreatorVersion());
        out.minRequiredVersion = FourPart(m.GetMinRequiredVersion());
        m.GetSupportedDevices(out.supportedDevices);
        // Archives are numbered from 1. The bound of 10000 limits the loop whatever count the
        // manifest states.
        for (int n = 1; n <= m.GetArchivesCount() && n <= 10000; ++n)
            out.archives.push_back({n, m.GetArchiveName(n), m.GetVersionText(n), m.GetVersionExText(n)});
    }
    theTmpFiles->Delete(file);
    return ok;
}

// Main calls this even when Parse failed, so errors may already hold something. In that case the
// paths are still checked, but no rows are built and the answer is false.
bool CFleetRun::Prepare(std::vector<std::string>& errors)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        errors.push_back("cannot find this program's own file");
        return false;
    }
    // readlink writes no terminating zero, so the text is taken by its length.
    m_program.assign(self, static_cast<size_t>(n));
    if (!ReadManifest(errors)) return false;
    std::string why;
    if (!m_reportPath.empty() && !m_report.Open(m_reportPath, why)) errors.push_back("--report " + why);
    if (!m_logDir.empty()) {
        if (MakeFolders(m_logDir, why)) m_logFolder = fleetfiles::OpenFolder(m_logDir, why);
        // Covers both steps: when MakeFolders fails the folder is never opened, and why holds its
        // reason.
        if (!m_logFolder.Valid()) errors.push_back("--log-dir " + why);
    }
    if (!errors.empty()) return false;

    m_report.archive = m_archive;
    m_report.jobs = m_jobs;
    m_report.canary = m_canary;
    for (const auto& t : m_targets) {
        tagFleetRow row;
        row.target = t;
        // A value on the adapter's own line wins over the option given for the whole run. The
        // serial number has no such fallback, as Parse refuses --serial in a fleet.
        if (row.target.device.empty()) row.target.device = m_device;
        if (row.target.model.empty()) row.target.model = m_model;
        if (row.target.params.empty()) row.target.params = m_params;
        if (row.target.port.empty()) row.target.port = m_port;
        // Parse refused repeated addresses, so no two rows share a log.
        if (!m_logDir.empty()) row.logPath = m_logDir + "/" + t.address + ".log";
        m_report.rows.push_back(row);
    }
    return true;
}

std::vector<std::string> CFleetRun::ChildArgs(const tagFleetTarget& t) const
{
    std::vector<std::string> a = {m_program, "upgrade", "--archive", m_archive, "--address", t.address};
    auto add = [&a](const char* name, const std::string& v) {
        // An empty value is left out entirely, so the child sees the option as not given and not
        // as an empty text.
        if (v.empty()) return;
        a.push_back(std::string("--") + name);
        a.push_back(v);
    };
    add("serial", t.serial);
    add("device", t.device);
    add("model", t.model);
    add("params", t.params);
    add("port", t.port);
    add("system-version", m_sysver);
    // Never the password itself: a child's command line is in the process list for every user.
    if (m_hasPassword) a.insert(a.end(), {"--password", "-"});
    if (m_verbose) a.push_back("--verbose");
    if (m_dryRun) a.push_back("--dry-run");
    return a;
}

// Ends in one of two ways: the slot moves to m_running, or the row is closed at once by Finish as
// kStartFailed and the slot is freed on return.
void CFleetRun::StartNext(size_t row)
{
    auto& r = m_report.rows[row];
    const tagFleetTarget& t = r.target;
    auto s = std::make_unique<Slot>();
    s->row = row;
    r.outcome.startMs = NowMs();
    r.outcome.finish = CFleetOutcome::kRunning;
    // A private temporary folder per upgrade: nothing of one is seen by another.
    const std::string dirName = "fleet-" + std::to_string(row);
    s->tmpDir = theTmpFiles ? theTmpFiles->CreateTmpDir(dirName.c_str()) : -1;
    std::string why;
    if (!r.logPath.empty()) {
        CUniqueFd log = fleetfiles::CreateFile(m_logFolder.Get(), t.address + ".log", why);
        // Not run without its log: the record of what was done to the adapter would be missing.
        if (!log.Valid()) {
            // The program's own prefix makes Feed take this line as an error, which Text() then
            // shows for the row. logPath is cleared below so that the report names no log.
            OnLine(*s, "dravist-cli: the log cannot be written: " + m_logDir + "/" + why);
            r.logPath.clear();
            r.outcome.finish = CFleetOutcome::kStartFailed;
            Finish(*s, -1);
            return;
        }
        s->logFd = log.Release();
    }
    if (s->tmpDir < 0) why = "no temporary folder";
    else if (s->child.Start(m_program, ChildArgs(r.target), theTmpFiles->GetName(s->tmpDir),
                                  m_hasPassword ? &m_password : nullptr, why)) {
        // Counted from startMs, taken before the folder and the log were made. The product needs
        // 64 bits: 99999999 seconds are 99999999000 ms, more than a 32-bit int holds.
        if (m_timeoutSec > 0) s->deadlineMs = r.outcome.startMs + int64_t(m_timeoutSec) * 1000;
        m_running.push_back(std::move(s));
        return;
    }
    OnLine(*s, "dravist-cli: the upgrade could not be started: " + why);
    r.outcome.finish = CFleetOutcome::kStartFailed;
    Finish(*s, -1);
}

// Feed comes first because it takes the child's error mark off; screen and log both get its
// answer. Only the screen needs the address in front, as a log belongs to one adapter.
void CFleetRun::OnLine(Slot& s, const std::string& line)
{
    auto& r = m_report.rows[s.row];
    const std::string text = r.outcome.Feed(line);
    // One write per line: lines of different adapters never mix.
    const std::string shown = r.target.address + ": " + text + "\n";
    // The line is written past stdio, so what stdio still holds goes out first to keep the order.
    std::fflush(stdout);
    WriteAll(STDOUT_FILENO, shown);
    if (s.logFd >= 0) WriteAll(s.logFd, text + "\n");
}

void CFleetRun::Drain(Slot& s)
{
    s.child.ReadLines([this, &s](const std::string& line) { OnLine(s, line); });
}

// Has to come after the last Drain, since it closes the log and puts the outcome into the report.
void CFleetRun::Finish(Slot& s, int status)
{
    auto& o = m_report.rows[s.row].outcome;
    o.endMs = NowMs();
    o.exitStatus = status;
    // Only a running row becomes kEnded. A reason set earlier (stopped, timed out, start failed)
    // stays, although the child's exit status is recorded as well.
    if (o.finish == CFleetOutcome::kRunning) o.finish = CFleetOutcome::kEnded;
    if (s.logFd >= 0) ::close(s.logFd);
    s.logFd = -1;
    if (theTmpFiles && s.tmpDir >= 0) theTmpFiles->Delete(s.tmpDir);
    s.tmpDir = -1;
    WriteReport();
}

// m_reportFailed only silences repeats: the first failure is told, and later calls still try to
// write.
void CFleetRun::WriteReport()
{
    if (m_reportPath.empty()) return;
    m_report.endMs = NowMs();
    m_report.interrupted = m_stopping;
    std::string why;
    if (m_report.Write(why)) return;
    if (!m_reportFailed) std::fprintf(stderr, "dravist-cli: the report could not be written: %s\n", why.c_str());
    m_reportFailed = true;
}

// m_stopping keeps Run from starting more rows; those not yet started stay kNotStarted and are
// reported as NF. A row that already timed out keeps that reason.
void CFleetRun::StopAll(int sig)
{
    m_stopping = true;
    ++m_stopSignals;
    for (auto& s : m_running) {
        auto& o = m_report.rows[s->row].outcome;
        if (o.finish == CFleetOutcome::kRunning) o.finish = CFleetOutcome::kStopped;
        // A second Ctrl+C does not wait for a clean end.
        s->child.Signal(m_stopSignals > 1 ? SIGKILL : sig);
    }
}

// Works in two steps: with a limit of 600 seconds, SIGTERM goes out 600 seconds after the start,
// and SIGKILL about 10 seconds later if the child is still there. Each time is set to 0 once used,
// or PollTimeoutMs would keep answering 0 and the loop would spin.
void CFleetRun::CheckDeadlines(int64_t now)
{
    for (auto& s : m_running) {
        if (s->deadlineMs && now >= s->deadlineMs) {
            s->deadlineMs = 0;
            s->killMs = now + kKillGraceMs;
            auto& o = m_report.rows[s->row].outcome;
            if (o.finish == CFleetOutcome::kRunning) o.finish = CFleetOutcome::kTimedOut;
            OnLine(*s, "dravist-cli: stopped after " + std::to_string(m_timeoutSec) + " seconds");
            s->child.Signal(SIGTERM);
        } else if (s->killMs && now >= s->killMs) {
            s->killMs = 0;
            s->child.Signal(SIGKILL);
        }
    }
}

// Gives the wait until the nearest deadline, at most a minute: one 90 seconds ahead gives 60000,
// then about 30000. A time already past gives 0, and -1 lets poll wait without a limit.
int CFleetRun::PollTimeoutMs(int64_t now) const
{
    int64_t next = -1;
    for (const auto& s : m_running)
        for (int64_t t : {s->deadlineMs, s->killMs})
            if (t > 0 && (next < 0 || t < next)) next = t;
    if (next < 0) return -1;
    return static_cast<int>(std::clamp<int64_t>(next - now, 0, 60000));
}

int CFleetRun::Run()
{
    // Stands before the first start, so that the end of even the quickest child reaches the wake
    // pipe.
    SignalScope signals;
    if (!signals.Ok()) {
        std::fprintf(stderr, "dravist-cli: cannot watch for signals\n");
        return kExitFailed;
    }
    m_report.startMs = NowMs();
    // Every adapter on record before the first starts.
    WriteReport();
    size_t next = 0;
    const size_t total = m_report.rows.size();
    // The canaries first; the rest only once they have all ended OK.
    size_t limit = m_canary > 0 ? std::min(m_canary, total) : total;
    // After a stop signal no row is started any more, but the loop goes on until the running
    // children have been reaped.
    while ((next < total && !m_stopping) || !m_running.empty()) {
        // With 10 rows and 2 canaries, limit stays 2 until both have finished and then becomes 10.
        // When one failed, next jumps to total, which ends the loop.
        if (next == limit && limit < total && m_running.empty() && !m_stopping) {
            if (!CanariesPassed(limit)) next = total;
            limit = total;
            continue;
        }
        while (!m_stopping && next < limit && m_running.size() < static_cast<size_t>(m_jobs)) StartNext(next++);

        std::vector<pollfd> fds = {{g_wake[0], POLLIN, 0}};
        // The list is built anew each round, as children come and go. One whose output has ended
        // is left out, and its exit is noticed through the wake pipe.
        for (const auto& s : m_running)
            if (s->child.OutputFd() >= 0) fds.push_back({s->child.OutputFd(), POLLIN, 0});
        const int pr = ::poll(fds.data(), fds.size(), PollTimeoutMs(NowMs()));
        if (pr < 0 && errno != EINTR) break;

        char wake[64];
        ssize_t n;
        // Emptied before the children are reaped: one that ends after its TryReap leaves a new
        // byte, and the next poll returns at once. Emptied afterwards, that byte could be lost
        // with the child still waiting.
        while ((n = ::read(g_wake[0], wake, sizeof wake)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                if (wake[i] != 'C') StopAll(wake[i]);

        for (auto& s : m_running) Drain(*s);
        // Reaped once its output has ended, or at once when it ended and something it started
        // still holds the pipe.
        for (auto it = m_running.begin(); it != m_running.end();) {
            int status = -1;
            if ((*it)->child.TryReap(status)) {
                // Read once more after the exit, or lines written since the Drain above would be
                // missing from the outcome and the log.
                Drain(**it);
                Finish(**it, status);
                it = m_running.erase(it);
            } else {
                ++it;
            }
        }
        CheckDeadlines(NowMs());
    }
    m_report.endMs = NowMs();
    m_report.interrupted = m_stopping;
    bool allOk = true;
    // Planned rows of a dry run count as OK here; rows never started or held back do not, so a
    // failed canary makes the run fail.
    for (const auto& r : m_report.rows) allOk = allOk && r.outcome.Ok();
    if (m_stopping) return kExitInterrupted;
    return allOk ? kExitOk : kExitFailed;
}

// Called when the canaries have all finished and nothing runs. The one named is the first failed
// in row order, not in time. The rest become kNotRun, which is reported as NF, so a later
// --retry-failed takes them up.
bool CFleetRun::CanariesPassed(size_t canaries)
{
    const auto& rows = m_report.rows;
    const auto failed =
        std::find_if(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(canaries),
                     [](const tagFleetRow& r) { return !r.outcome.Ok(); });
    if (failed == rows.begin() + static_cast<std::ptrdiff_t>(canaries)) return true;
    m_report.canaryStop = "not run: the canary " + failed->target.address + " ended " + failed->outcome.Code();
    for (size_t i = canaries; i < rows.size(); ++i) {
        auto& o = m_report.rows[i].outcome;
        o.finish = CFleetOutcome::kNotRun;
        o.notRunWhy = m_report.canaryStop;
    }
    std::fflush(stdout);
    const std::string line = "dravist-cli: " + std::to_string(rows.size() - canaries) + " adapters " +
                             m_report.canaryStop + "\n";
    WriteAll(STDOUT_FILENO, line);
    WriteReport();
    return false;
}

int CFleetRun::Main(const std::vector<std::string>& args)
{
    std::vector<std::string> errors;
    const bool parsed = Parse(args, errors);
    // Prepare stands first in the condition so that it runs even after a failed Parse and adds its
    // complaints to the same list.
    if (!Prepare(errors) || !parsed) {
        for (const auto& e : errors) std::fprintf(stderr, "dravist-cli: %s\n", e.c_str());
        std::fprintf(stderr, "dravist-cli: nothing was started\n");
        return kExitUsage;
    }
    // Parse lets an empty list of targets through only with --retry-failed, so there is nothing to
    // run and no error.
    if (!m_retryPath.empty() && m_report.rows.empty()) {
        std::printf("Every adapter of %s ended OK: nothing to run again\n", m_retryPath.c_str());
        return kExitOk;
    }
    const int rc = Run();
    m_report.PrintTable(stdout);
    if (!m_reportPath.empty()) {
        // Only this last write marks the report complete. If it fails, status 0 becomes 1, while 1
        // and 130 stay as they are.
        m_report.complete = true;
        std::string why;
        if (!m_report.Write(why)) {
            std::fprintf(stderr, "dravist-cli: the report could not be written: %s\n", why.c_str());
            return rc == kExitOk ? kExitFailed : rc;
        }
    }
    return rc;
}
