#include "ArchiveKit.h"

#include "RunProgram.h"
#include "TestEnv.h"
#include "archive/ArchiveKey.h"
#include "archive/tpack/TPack.h"

#include <algorithm>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace archivekit {

void WriteTree(const std::string& root, const std::map<std::string, std::string>& files)
{
    for (const auto& [rel, data] : files) {
        const fs::path p = fs::path(root) / rel;
        if (!rel.empty() && rel.back() == '/') {
            fs::create_directories(p);
            continue;
        }
        // Parent folders are made on demand, so "a/b/c.txt" needs no entry of its own for "a/" or
        // "a/b/".
        fs::create_directories(p.parent_path());
        testenv::WriteFile(p.string(), data);
    }
}

void MakeUpgradeFolder(const std::string& path, const UpgradeFolder& f)
{
    fs::create_directories(path);
    std::string ini = "[Upgrade]\nadapter=" + f.adapter + "\nversion=" + f.version + "\n";
    // Optional keys are left out altogether when empty, so a test can tell a missing key from one
    // with a value.
    if (!f.versionEx.empty()) ini += "version_ex=" + f.versionEx + "\n";
    ini += "model=" + f.model + "\ndevices=" + f.devices + "\n";
    if (!f.minRequired.empty()) ini += "dravist_min_required=" + f.minRequired + "\n";
    ini += "\n[Script]\nupgrade files\n";
    testenv::WriteFile(path + "/upgrade.ini", ini);
    WriteTree(path, f.files);
}

std::map<std::string, std::string> ReadTree(const std::string& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    // A root that does not exist gives an empty map; the error_code overload keeps the check from
    // throwing.
    if (!fs::is_directory(root, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).generic_string();
        if (e.is_directory()) out[rel + "/"] = "";
        else out[rel] = testenv::ReadFile(e.path().string());
    }
    return out;
}

std::vector<std::string> ListAll(const std::string& root)
{
    std::vector<std::string> out;
    // The paths come out sorted, because ReadTree collects them in a map.
    for (const auto& [rel, data] : ReadTree(root)) out.push_back(rel);
    return out;
}

TmpFilesScope::TmpFilesScope() : m_mgr(std::make_unique<CTmpFileManager>()), m_old(theTmpFiles)
{
    theTmpFiles = m_mgr.get();
}

TmpFilesScope::~TmpFilesScope()
{
    // Runs before m_mgr is destroyed, so the global does not point at a dead manager. Nested
    // scopes must end in reverse order of their creation.
    theTmpFiles = m_old;
}

std::string KeyTable()
{
    char t[kArchiveKeyBuffer];
    return ParseArchiveKeyTable(kDefaultArchiveKeyTable, t) ? std::string(t) : std::string();
}

std::string Password()
{
    char k[kArchiveKeyBuffer];
    return BuildArchiveKeyFrom(kDefaultArchiveKeyTable, kDefaultArchiveKeyMask, k) ? std::string(k) : std::string();
}

// Standard output and error share one pipe, so out holds both. The result is -1 when the program
// could not be forked or was ended by a signal, 126 when cwd could not be entered and 127 when the
// program could not be executed.
int RunProgram(const std::vector<std::string>& argv, std::string* out, const std::string& cwd)
{
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // Output is read to its end before waitpid: a child that fills the pipe would otherwise block
    // while the parent waits for it. The parent's own write end has to be closed first, or read
    // would not see the end.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool DamageZipMember(std::string& zip, const std::string& member)
{
    constexpr size_t kHeader = 30, kPastCipherHeader = 40;
    // Reads a little-endian 16-bit value: bytes 34 12 give 0x1234. The casts keep bytes above 0x7F
    // from being sign-extended.
    auto word = [&zip](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8);
    };
    for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4)) {
        if (at + kHeader > zip.size()) break;
        const size_t nameLength = word(at + 26), extraLength = word(at + 28);
        std::string name = zip.substr(at + kHeader, nameLength);
        std::replace(name.begin(), name.end(), '\\', '/');
        // For a member "a.txt" with no extra field this is at + 30 + 5 + 0 + 40 = at + 75.
        const size_t data = at + kHeader + nameLength + extraLength + kPastCipherHeader;
        if (name != member || data >= zip.size()) continue;
        // Flips a single bit, so a second call on the same member restores it.
        zip[data] ^= 0x20;
        return true;
    }
    return false;
}

std::string TPackError()
{
    char buf[80];
    TPack_GetLastError(buf, sizeof buf);
    return buf;
}


std::string PackExample(const std::string& family, const std::string& work, std::string& why)
{
    const std::string folders = work + "/src", archive = work + "/" + family + ".kxa";
    std::error_code ec;
    std::filesystem::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/" + family, folders,
                          std::filesystem::copy_options::recursive, ec);
    if (ec) {
        why = ec.message();
        return {};
    }
    const auto r = testrun::Run({std::string(DRAVIST_BIN_DIR) + "/dravist-cli", "pack", "-t:" + archive, "-l:" + folders});
    if (r.status != 0) {
        why = r.output;
        return {};
    }
    return archive;
}

} // namespace archivekit
