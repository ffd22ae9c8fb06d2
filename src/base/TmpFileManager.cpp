#include "base/TmpFileManager.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

CTmpFileManager* theTmpFiles = nullptr;

namespace {

std::string SystemTmp()
{
    const char* t = std::getenv("TMPDIR");
    std::string d = (t && *t) ? t : "/tmp";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

unsigned RandomBits()
{
    unsigned v = 0;
    if (getrandom(&v, sizeof v, 0) != sizeof v) v = static_cast<unsigned>(std::rand()) ^ static_cast<unsigned>(getpid());
    return v;
}

// The manager the signal cleanup works on. The guard orders that cleanup against the making of the
// private folder and against the destructor, so a signal never meets a half-made or freed manager.
std::mutex& SignalGuard()
{
    static std::mutex m;
    return m;
}
CTmpFileManager* g_signalTarget = nullptr;
int g_signalPipe[2] = {-1, -1};

void OnSignal(int sig)
{
    char c = static_cast<char>(sig);
    if (g_signalPipe[1] >= 0) {
        ssize_t r = ::write(g_signalPipe[1], &c, 1);
        (void)r;
    }
}

constexpr const char kPrefix[] = "dravist-";
// Beside each private folder, held locked by the folder's owner for its whole life: a folder whose
// lock anyone can take has lost its owner (killed, so that nothing ran on its way out).
constexpr const char kOwnerLock[] = ".owner";

// "/tmp/.dravist-XXXXXX.owner" for "/tmp/dravist-XXXXXX/".
std::string LockOf(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.find_last_of('/');
    return folder.substr(0, slash + 1) + "." + folder.substr(slash + 1) + kOwnerLock;
}

// Removes path with everything under it; links are removed, never followed.
void RemoveTree(const std::string& path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            RemoveTree(path + "/" + e->d_name);
        }
        ::closedir(d);
    }
    ::rmdir(path.c_str());
}

// The private folders of this user's earlier runs that ended without removing them.
void SweepOrphans(const std::string& tmp)
{
    DIR* d = ::opendir(tmp.c_str());
    if (!d) return;
    std::vector<std::string> orphans;
    std::vector<int> locks;
    while (dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) != 0 || std::strlen(e->d_name) != sizeof kPrefix + 5)
            continue;
        const std::string folder = tmp + "/" + e->d_name;
        struct stat st{};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const int fd = ::open(LockOf(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // no lock: being made right now, or not one of ours
        struct stat ls{};
        if (::fstat(fd, &ls) != 0 || !S_ISREG(ls.st_mode) || ls.st_uid != ::geteuid() ||
            ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);  // its owner runs
            continue;
        }
        orphans.push_back(folder);
        locks.push_back(fd);  // held while the folder goes
    }
    ::closedir(d);
    for (size_t i = 0; i < orphans.size(); ++i) {
        RemoveTree(orphans[i]);
        ::unlink(LockOf(orphans[i]).c_str());
        ::close(locks[i]);
    }
}

// Takes the owner's lock of folder: made under another name and renamed into place once held, so
// that no sweep ever finds it unlocked. -1 on failure.
int TakeOwnerLock(const std::string& folder)
{
    const std::string fresh = LockOf(folder) + "-new";
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.c_str(), LockOf(folder).c_str()) != 0) {
        ::close(fd);
        ::unlink(fresh.c_str());
        return -1;
    }
    return fd;
}

} // namespace

CTmpFileManager::CTmpFileManager()
{
    std::lock_guard<std::mutex> guard(SignalGuard());
    const std::string tmp = SystemTmp();
    SweepOrphans(tmp);
    std::string tmpl = tmp + "/" + kPrefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) {
        m_folder = std::string(buf.data()) + "/";
        ::chmod(buf.data(), 0700);
        m_ownerLock = TakeOwnerLock(m_folder);
    } else {
        const char* env = std::getenv("TMPDIR");
        m_failure = "the temporary folder " + tmp + (env && *env ? " (TMPDIR)" : "") + " cannot be used: " +
                    std::strerror(errno);
    }
    g_signalTarget = this;
}

CTmpFileManager::~CTmpFileManager()
{
    std::lock_guard<std::mutex> guard(SignalGuard());
    if (g_signalTarget == this) g_signalTarget = nullptr;
    RemoveFolder();
    if (m_ownerLock >= 0) ::close(m_ownerLock);
}

int CTmpFileManager::CreateTmpFile(const char* prefix)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_folder.empty()) return -1;
    std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
    for (char& c : pre)
        if (c == '/' || c == '\0') c = '_';
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%04X%04X", RandomBits() & 0xFFFF, RandomBits() & 0xFFFF);
        std::string path = m_folder + pre + hex + ".TMP";
        struct stat st{};
        if (lstat(path.c_str(), &st) == 0) continue;
        bool taken = false;
        for (const auto& [n, p] : m_entries)
            if (p == path) { taken = true; break; }
        if (taken) continue;
        m_entries[++m_last] = path;
        return m_last;
    }
    return -1;
}

int CTmpFileManager::CreateTmpDir(const char* name)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_folder.empty() || !name || !*name) return -1;
    std::string n(name);
    if (n == "." || n == ".." || n.find('/') != std::string::npos) return -1;
    std::string path = m_folder + n;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) ::mkdir(path.c_str(), 0700);
    m_entries[++m_last] = path;
    return m_last;
}

const char* CTmpFileManager::GetName(int number) const
{
    if (number < 0) return nullptr;
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_entries.find(number);
    static const char empty[] = "";
    return it == m_entries.end() ? empty : it->second.c_str();
}

void CTmpFileManager::Delete(int number)
{
    if (number < 0) return;
    std::string path;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_entries.find(number);
        if (it == m_entries.end()) return;
        path = it->second;
        m_entries.erase(it);
    }
    RemovePath(path);
}

void CTmpFileManager::DeleteAll()
{
    std::map<int, std::string> all;
    {
        std::lock_guard<std::mutex> g(m_lock);
        all.swap(m_entries);
    }
    for (const auto& [n, p] : all) RemovePath(p);
}

void CTmpFileManager::RemoveFolder()
{
    DeleteAll();
    if (m_folder.empty()) return;
    // The folder is the manager's alone: what a library left in it unrecorded goes too. A second pass
    // takes what another thread was still writing while the first one ran.
    for (int pass = 0; pass < 2; ++pass) {
        if (DIR* d = ::opendir(m_folder.c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
                RemovePath(m_folder + e->d_name);
            }
            ::closedir(d);
        }
        if (::rmdir(m_folder.c_str()) == 0 || errno == ENOENT) {
            // The lock stays held (the descriptor is open) until the manager goes; its name goes now.
            if (m_ownerLock >= 0) ::unlink(LockOf(m_folder).c_str());
            return;
        }
    }
}

bool CTmpFileManager::IsInside(const std::string& path) const
{
    if (m_folder.empty() || path.size() <= m_folder.size() || path.compare(0, m_folder.size(), m_folder) != 0)
        return false;
    // No climbing out through "..".
    std::string rest = path.substr(m_folder.size());
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t slash = rest.find('/', pos);
        std::string part = rest.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (part == "..") return false;
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return true;
}

bool CTmpFileManager::RemovePath(const std::string& path) const
{
    if (!IsInside(path)) return false;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return true;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
    // Symbolic links inside are removed as links, never followed.
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            RemovePath(path + "/" + e->d_name);
        }
        ::closedir(d);
    }
    return ::rmdir(path.c_str()) == 0;
}

void CTmpFileManager::InstallSignalCleanup(void (*beforeCleanup)())
{
    static std::once_flag once;
    std::call_once(once, [beforeCleanup] {
        if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
        std::thread([beforeCleanup] {
            char c = 0;
            while (::read(g_signalPipe[0], &c, 1) < 0 && errno == EINTR) {}
            if (beforeCleanup) beforeCleanup();
            // Held until the process ends: no manager is made or destroyed behind the cleanup.
            SignalGuard().lock();
            if (g_signalTarget) g_signalTarget->RemoveFolder();
            std::signal(c, SIG_DFL);
            std::raise(c);
            std::_Exit(128 + c);
        }).detach();
        struct sigaction sa{};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
    });
}
