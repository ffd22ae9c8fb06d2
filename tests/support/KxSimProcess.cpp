#include "KxSimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace testenv {

// Bounds the numbers derived from a block: blocks 0 to 59 give second octets 64 to 123 and ports
// 20001 to 20591.
static const int kBlocks = 60;
static const char* const kScratchPrefix = "kxsim-test-";
static const char* const kOwnerMark = ".owner";

// The steady clock keeps the deadlines right when the system time is changed.
static int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Takes the first free block from `from` upwards. The lock belongs to the open file, so two
// fixtures in one process also get different blocks, and the kernel releases it if the process
// dies. The lock files themselves stay behind; their existence means nothing. When nothing is free
// the current block is kept.
bool KxSimProcess::TakeBlock(int from)
{
    std::string dir = "/tmp/kxsim-blocks";
    ::mkdir(dir.c_str(), 0777);
    for (int n = from; n < kBlocks; ++n) {
        std::string path = dir + "/" + std::to_string(n) + ".lock";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The block left stays held: its locator port is still this fixture's (BlockPort).
            if (m_blockLock >= 0)
                m_leftLocks.push_back(m_blockLock);
            // Set once, with the first block, and left alone when the fixture moves on, so a port
            // a test has already read from BlockPort stays valid.
            if (m_portBlock < 0)
                m_portBlock = n;
            m_block = n;
            m_blockLock = fd;
            return true;
        }
        ::close(fd);
    }
    return false;
}

KxSimProcess::KxSimProcess()
{
    // A failure is not reported here; StartOnce refuses to run without a block or a scratch
    // folder.
    TakeBlock(0);
    const char* tmp = getenv("TMPDIR");
    const std::string parent = tmp && *tmp ? tmp : "/tmp";
    SweepDeadScratchDirs(parent);
    std::string templ = parent + "/" + kScratchPrefix + "XXXXXX";
    if (::mkdtemp(templ.data())) {
        m_scratchDir = m_stateDir = templ;
        // The owner mark appears already locked, so a sweep never sees it free while we live.
        const std::string mark = templ + "/" + kOwnerMark;
        // The lock goes with the open file and survives the rename. Until the rename the folder
        // has no owner mark, and the sweep skips such folders.
        int fd = ::open((mark + ".new").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && std::rename((mark + ".new").c_str(), mark.c_str()) == 0)
            m_ownerLock = fd;
        else if (fd >= 0)
            ::close(fd);
    }
}

void KxSimProcess::SweepDeadScratchDirs(const std::string& parent)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(parent, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kScratchPrefix, 0) != 0)
            continue;
        // Only a folder with an owner mark that nobody holds: its test process is gone.
        int fd = ::open((e.path().string() + "/" + kOwnerMark).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // Getting the lock proves that the owner has closed its descriptor or ended. It is held
        // during the removal, so two sweeps do not delete the same folder at once.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code rc;
            std::filesystem::remove_all(e.path(), rc);
        }
        ::close(fd);
    }
}

KxSimProcess::~KxSimProcess()
{
    // The simulator ends before its folder is removed, and the block locks go last, so another
    // fixture cannot take these addresses while they are still in use.
    Stop();
    if (!m_scratchDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_scratchDir, ec);
    }
    if (m_ownerLock >= 0)
        ::close(m_ownerLock);
    if (m_blockLock >= 0)
        ::close(m_blockLock);
    for (int fd : m_leftLocks)
        ::close(fd);
}

std::string KxSimProcess::Binary() { return std::string(DRAVIST_BIN_DIR) + "/kxsim"; }

std::string KxSimProcess::BlockFirstIp() const
{
    // Block 3 starts at 127.67.0.10.
    return "127." + std::to_string(64 + (m_block < 0 ? 0 : m_block)) + ".0.10";
}

// Block 3 gives 20031, and neighbouring blocks are ten ports apart.
uint16_t KxSimProcess::BlockPort() const { return uint16_t(20001 + 10 * (m_portBlock < 0 ? 0 : m_portBlock)); }

// Accepts both "--name value" and "--name=value", and the first match wins. A name at the very end
// with no value still counts as present and leaves *value as it was.
static bool HasArg(const std::vector<std::string>& args, const std::string& name, std::string* value = nullptr)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (value && i + 1 < args.size())
                *value = args[i + 1];
            return true;
        }
        if (args[i].rfind(name + "=", 0) == 0) {
            if (value)
                *value = args[i].substr(name.size() + 1);
            return true;
        }
    }
    return false;
}

bool KxSimProcess::Start(const std::vector<std::string>& argsIn, int timeoutMs)
{
    // A simulator that is not a fixture's (started by hand, say) may hold an address of this block:
    // kxsim then ends with 1 before it is ready ("Address already in use" on its error output), and
    // the next free block is taken, unless the test chose the addresses itself.
    m_startStatus = -1;
    // Ends at the latest when the blocks run out, since each retry looks above the current block.
    // Failures before the child exists leave the status at -1 and are not retried.
    while (!StartOnce(argsIn, timeoutMs)) {
        if (HasArg(argsIn, "--first-ip") || m_startStatus != 1)
            return false;
        const std::string why = m_error;
        if (!TakeBlock(m_block + 1)) {
            m_error = why;
            return false;
        }
    }
    return true;
}

bool KxSimProcess::StartOnce(const std::vector<std::string>& argsIn, int timeoutMs)
{
    if (Running()) {
        m_error = "already running";
        return false;
    }
    if (m_block < 0 || m_scratchDir.empty()) {
        m_error = "no address block or state folder free";
        return false;
    }
    std::vector<std::string> args = argsIn;
    std::string v;
    if (HasArg(args, "--state", &v)) {
        m_stateDir = v;
    } else {
        m_stateDir = m_scratchDir;
        args.insert(args.end(), {"--state", m_stateDir});
    }
    // Defaults are added only for options the caller did not give, in either spelling.
    if (!HasArg(args, "--first-ip"))
        args.insert(args.end(), {"--first-ip", BlockFirstIp()});
    if (!HasArg(args, "--telnet-port"))
        args.insert(args.end(), {"--telnet-port", "2323"});
    if (!HasArg(args, "--ftp-port"))
        args.insert(args.end(), {"--ftp-port", "2121"});
    if (HasArg(args, "--journal", &v)) {
        m_journalPath = v;
    } else {
        m_journalPath = m_scratchDir + "/journal.log";
        // A second Start of this fixture thus begins with an empty journal; a journal path given
        // by the caller is left untouched.
        std::remove(m_journalPath.c_str());
        args.insert(args.end(), {"--journal", m_journalPath});
    }
    // The simulator's input is the pipe whose write end is m_in. It stays open until Stop, and if
    // the test process dies the kernel closes it, so the simulator sees the end of its input.
    args.push_back("--watch-stdin");
    // Read back after the defaults are in, so the getters report what the child was really given;
    // for a locator port that was not named, 8001 is recorded.
    m_telnetPort = HasArg(args, "--telnet-port", &v) ? uint16_t(std::atoi(v.c_str())) : 23;
    m_ftpPort = HasArg(args, "--ftp-port", &v) ? uint16_t(std::atoi(v.c_str())) : 21;
    m_locatorPort = HasArg(args, "--locator-port", &v) ? uint16_t(std::atoi(v.c_str())) : 8001;

    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copies on 0 and 1 lose the close-on-exec flag; the pipe descriptors themselves do not
    // reach the child.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string bin = Binary();
    std::vector<char*> argv;
    argv.push_back(bin.data());
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(in[0]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(in[1]);
        m_error = "cannot start " + bin + ": " + strerror(rc);
        return false;
    }
    m_pid = pid;
    m_out = out[0];
    m_in = in[1];
    m_output.clear();
    m_pending.clear();
    m_devices.clear();
    if (!ReadUntilReady(timeoutMs)) {
        std::string why = m_error;
        // Stop also collects the exit status of a child that has already ended by itself. That
        // status is what Start looks at: 1 leads to another block, while a child that had to be
        // killed gives -1 and ends the attempt.
        m_startStatus = Stop();
        m_error = why;
        return false;
    }
    return true;
}

// Hands out one line without its newline. A read can end in mid-line, so the rest waits in
// m_pending: "kxsim re" followed by "ady" and a newline gives one line. Lines already buffered are
// returned even after the deadline; m_output keeps the full text for error messages.
bool KxSimProcess::NextLine(std::string& line, int64_t deadlineMs)
{
    for (;;) {
        size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return true;
        }
        int64_t left = deadlineMs - NowMs();
        if (left <= 0 || m_out < 0) {
            m_error = "time-out waiting for kxsim; output: " + m_output;
            return false;
        }
        pollfd p{m_out, POLLIN, 0};
        int n = ::poll(&p, 1, int(left));
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing to read yet: the check of the remaining time above decides whether to go on.
        if (n <= 0)
            continue;
        char buf[4096];
        ssize_t r = ::read(m_out, buf, sizeof buf);
        if (r <= 0) {
            m_error = "kxsim ended; output: " + m_output;
            return false;
        }
        m_pending.append(buf, size_t(r));
        m_output.append(buf, size_t(r));
    }
}

bool KxSimProcess::ReadUntilReady(int timeoutMs)
{
    m_next.clear();
    int64_t end = NowMs() + timeoutMs;
    std::string line;
    while (NextLine(line, end)) {
        if (line == "kxsim ready") {
            // The list is replaced only once it is complete, so a Reboot that times out leaves the
            // previous devices in place.
            m_devices = m_next;
            return true;
        }
        // <kind> <address> <serial> dir=<folder>
        size_t a = line.find(' ');
        size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        size_t c = b == std::string::npos ? b : line.find(" dir=", b + 1);
        if (c == std::string::npos)
            continue;
        SimDevice d;
        d.kind = line.substr(0, a);
        d.address = line.substr(a + 1, b - a - 1);
        d.serial = line.substr(b + 1, c - b - 1);
        d.folder = line.substr(c + 5);
        m_next.push_back(d);
    }
    return false;
}

// Lines before the match are consumed and lost, so wait for several lines in the order they are
// printed. The device list is not updated from them: after an address change, FindAddress still
// knows the old address. A time-out gives "".
std::string KxSimProcess::WaitLine(const std::string& prefix, int timeoutMs)
{
    int64_t end = NowMs() + timeoutMs;
    std::string line;
    while (NextLine(line, end))
        if (line.rfind(prefix, 0) == 0)
            return line;
    return "";
}

// Answers the exit status, or -1 when nothing was running, a signal ended the child or it had to
// be killed.
int KxSimProcess::Stop(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    // The end of its output is the end of the process.
    int64_t end = NowMs() + timeoutMs;
    // Reading on while waiting also keeps the child from blocking on a full pipe before it can
    // exit.
    bool ended = false;
    while (!ended) {
        int64_t left = end - NowMs();
        if (left <= 0)
            break;
        pollfd p{m_out, POLLIN, 0};
        int n = ::poll(&p, 1, int(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        char buf[4096];
        ssize_t r = ::read(m_out, buf, sizeof buf);
        if (r <= 0)
            ended = true;
        else
            m_output.append(buf, size_t(r));
    }
    if (!ended)
        ::kill(m_pid, SIGKILL);
    int status = 0;
    // Cannot hang: the child has either closed its output on the way out or been sent SIGKILL.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(m_out);
    ::close(m_in);
    m_out = m_in = -1;
    m_pid = -1;
    if (!ended || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool KxSimProcess::Reboot(int timeoutMs)
{
    if (m_pid <= 0)
        return false;
    ::kill(m_pid, SIGHUP);
    // The simulator prints its devices and the ready line again after SIGHUP. Pointers from
    // FindSerial and FindAddress, and references into Devices, do not outlive this call.
    return ReadUntilReady(timeoutMs);
}

bool KxSimProcess::SetFaults(const std::string& iniText)
{
    std::string path = m_stateDir + "/faults.ini";
    // Written beside the target and renamed over it, so a reader finds either the old text or the
    // new one, not half a file. The inner block closes the stream before the rename.
    std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out || !(out << iniText) || !out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// The pointer leads into m_devices and is valid until the next Start or Reboot; an unknown serial
// gives null.
const SimDevice* KxSimProcess::FindSerial(const std::string& serial) const
{
    for (auto& d : m_devices)
        if (d.serial == serial)
            return &d;
    return nullptr;
}

const SimDevice* KxSimProcess::FindAddress(const std::string& address) const
{
    for (auto& d : m_devices)
        if (d.address == address)
            return &d;
    return nullptr;
}

std::vector<JournalEntry> KxSimProcess::Journal() const
{
    std::vector<JournalEntry> out;
    std::ifstream in(m_journalPath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only whole lines: the last one may still be on its way.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const size_t a = line.find(' ');
        // Only the first two spaces separate fields, so the command keeps its own: "A B C D"
        // becomes "A", "B" and "C D". A line with a single space gets an empty command.
        const size_t p = a == std::string::npos ? a : line.find(' ', a + 1);
        if (p == std::string::npos)
            out.push_back({line.substr(0, a), a == std::string::npos ? "" : line.substr(a + 1), ""});
        else
            out.push_back({line.substr(0, a), line.substr(a + 1, p - a - 1), line.substr(p + 1)});
    }
    return out;
}

std::vector<std::string> StoredFiles(const std::vector<std::string>& ftpCommands)
{
    std::vector<std::string> out;
    std::string from;  // the name of the last RNFR
    for (const auto& c : ftpCommands) {
        const size_t sp = c.find(' ');
        const std::string verb = c.substr(0, sp), arg = sp == std::string::npos ? "" : c.substr(sp + 1);
        if (verb == "STOR") {
            out.push_back(arg);
        } else if (verb == "RNFR") {
            from = arg;
        } else if (verb == "RNTO") {
            // Only the rename of the file stored last takes its name.
            if (!out.empty() && out.back() == from) out.back() = arg;
            from.clear();
        }
    }
    return out;
}

std::vector<std::string> KxSimProcess::Journal(const std::string& address, const std::string& protocol) const
{
    std::vector<std::string> out;
    for (auto& e : Journal())
        if (e.address == address && e.protocol == protocol)
            out.push_back(e.command);
    return out;
}

bool KxSimProcess::WaitJournal(const std::string& address, const std::string& protocol, const std::string& part,
                               int timeoutMs) const
{
    // Searches the whole journal again each time, so an entry written before the call counts as
    // well.
    auto seen = [&] {
        for (auto& c : Journal(address, protocol))
            if (c.find(part) != std::string::npos)
                return true;
        return false;
    };
    // Watch first, then look: a line written in between still wakes the wait.
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Without inotify there is a single look and no waiting.
    if (fd < 0)
        return seen();
    ::inotify_add_watch(fd, m_journalPath.c_str(), IN_MODIFY);
    const int64_t deadline = NowMs() + timeoutMs;
    bool found = seen();
    while (!found) {
        const int64_t left = deadline - NowMs();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) > 0) {
            char buf[4096];
            // The events are discarded, since only the wake-up matters. They have to be drained or
            // poll would return at once each time; the descriptor is non-blocking, so the loop
            // ends when the queue is empty.
            while (::read(fd, buf, sizeof buf) > 0) {
            }
        }
        // Also runs after a poll that timed out, which gives the journal one last look before the
        // deadline ends the loop.
        found = seen();
    }
    ::close(fd);
    return found;
}

} // namespace testenv
