/*
 * Merges the configured paths and the detected devices into one map of COM numbers, rebuilt on
 * every List call, so a device's number can change as others come or go. Resolve registers any
 * other device path in a process-wide table, where it keeps its number because nothing here
 * removes entries. PathOf goes back from number to path through the same two sources. The table is
 * shared between threads under one lock.
 */
#include "links/pcomm/SerialPortList.h"

#include "app/Settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <strings.h>

namespace {

// The order sets the numbering: ttyS devices come first. Index 0 is the kind that gets the UART
// check, and SystemDevices has one list for each entry.
const char* const kKinds[] = {"ttyS", "ttyUSB", "ttyACM"};

// Not recursive, and List takes it itself, so PathOf and Resolve must not hold it when they call
// List.
std::mutex g_runtimeLock;
std::map<std::string, int>& RuntimePaths()
{
    static std::map<std::string, int> paths;
    return paths;
}

// The number after the prefix when the whole rest is digits; -1 otherwise.
int NumberAfter(const char* name, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0 || !name[n]) return -1;
    for (const char* p = name + n; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
    return std::atoi(name + n);
}

// A ttyS port of the 8250 driver exists for every possible UART; "type" 0 says none is there.
bool HasUart(const std::string& sysDir, const std::string& name)
{
    std::ifstream f(sysDir + "/" + name + "/type");
    if (!f) return true;
    int type = 0;
    f >> type;
    return !f.fail() && type != 0;
}

int ComNumber(const std::string& name)
{
    if (name.size() < 4 || strncasecmp(name.c_str(), "COM", 3) != 0) return -1;
    return NumberAfter(("COM" + name.substr(3)).c_str(), "COM");
}

} // namespace

std::vector<std::string> CSerialPortList::SystemDevices(const std::string& devDir, const std::string& sysDir)
{
    std::vector<std::string> out;
    DIR* d = ::opendir(devDir.c_str());
    if (!d) return out;
    std::vector<std::pair<int, std::string>> found[3];
    while (dirent* e = ::readdir(d)) {
        for (int k = 0; k < 3; ++k) {
            const int n = NumberAfter(e->d_name, kKinds[k]);
            if (n < 0) continue;
            if (k == 0 && !HasUart(sysDir, e->d_name)) continue;
            found[k].emplace_back(n, e->d_name);
        }
    }
    ::closedir(d);
    for (auto& kind : found) {
        // readdir promises no order; sorting on the number puts ttyUSB2 before ttyUSB10, which a
        // sort by name would not.
        std::sort(kind.begin(), kind.end());
        for (auto& [n, name] : kind) out.push_back(devDir + "/" + name);
    }
    return out;
}

std::vector<tagSERIALPORT> CSerialPortList::List()
{
    std::map<int, std::string> byNumber;
    std::vector<std::string> configured;
    for (int n = 1; n <= kMaxNumber; ++n) {
        std::string path = CSettings::Get(("COM" + std::to_string(n)).c_str(), CSettings::kSerialPortsSection);
        if (path.empty()) continue;
        byNumber[n] = path;
        configured.push_back(path);
    }
    // Devices fill the numbers the settings left free: with COM1=/dev/ttyUSB0 set and ttyS0 and
    // ttyUSB0 present, ttyS0 becomes COM2 and ttyUSB0 is skipped.
    int next = 1;
    for (const std::string& path : SystemDevices("/dev", "/sys/class/tty")) {
        if (std::find(configured.begin(), configured.end(), path) != configured.end()) continue;
        while (byNumber.count(next)) ++next;
        if (next > kMaxNumber) break;
        byNumber[next] = path;
    }
    std::vector<tagSERIALPORT> out;
    for (auto& [n, path] : byNumber) out.push_back({n, path});
    std::lock_guard<std::mutex> g(g_runtimeLock);
    for (auto& [path, n] : RuntimePaths()) out.push_back({n, path});
    return out;
}

std::string CSerialPortList::PathOf(int number)
{
    {
        std::lock_guard<std::mutex> g(g_runtimeLock);
        for (auto& [path, n] : RuntimePaths())
            if (n == number) return path;
    }
    if (number < 1 || number > kMaxNumber) return "";
    for (const auto& p : List())
        if (p.number == number) return p.path;
    return "";
}

int CSerialPortList::Resolve(const std::string& nameOrPath)
{
    if (int n = ComNumber(nameOrPath); n >= 1 && n <= kMaxNumber) return n;
    if (nameOrPath.empty() || nameOrPath[0] != '/') return -1;
    for (const auto& p : List())
        if (p.path == nameOrPath) return p.number;
    // List has released the lock, so another thread may have added the path since; looking again
    // keeps one number per path.
    std::lock_guard<std::mutex> g(g_runtimeLock);
    auto& paths = RuntimePaths();
    auto it = paths.find(nameOrPath);
    if (it != paths.end()) return it->second;
    // With no removals the size gives the next free number: 256 for the first path, 257 for the
    // second.
    const int n = kFirstRuntimeNumber + int(paths.size());
    paths[nameOrPath] = n;
    return n;
}
