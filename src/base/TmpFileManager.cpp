#include "base/TmpFileManager.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

} // namespace

CTmpFileManager::CTmpFileManager()
{
    std::lock_guard<std::mutex> guard(SignalGuard());
    std::string tmpl = SystemTmp() + "/dravist-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) {
        m_folder = std::string(buf.data()) + "/";
        ::chmod(buf.data(), 0700);
    }
    g_signalTarget = this;
}

CTmpFileManager::~CTmpFileManager()
{
    std::lock_guard<std::mutex> guard(SignalGuard());
    if (g_signalTarget == this) g_signalTarget = nullptr;
    RemoveFolder();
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
        if (::rmdir(m_folder.c_str()) == 0 || errno == ENOENT) return;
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

void CTmpFileManager::InstallSignalCleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
        std::thread([] {
            char c = 0;
            while (::read(g_signalPipe[0], &c, 1) < 0 && errno == EINTR) {}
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
