/*
 * Turns adapter paths into host paths in two steps. Parse works on the text alone and yields a
 * drive and a list of parts with "." and ".." already resolved; HostPath then walks those parts on
 * disk below m_root, matching names without case. List reads a host folder, such as one HostPath
 * has found.
 */
#include "Drives.h"

#include "IniText.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace kxsim {

// A folder that already exists counts as made, so a state folder can be used again with its
// contents. Each mkdir makes one level, so the parent of m_root must exist.
bool CDrives::Create() const
{
    if (::mkdir(m_root.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    for (const char* d = kLetters; *d; ++d)
        if (::mkdir(DriveFolder(*d).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    return true;
}

bool CDrives::Parse(const std::string& textIn, const SAdapterPath& cwd, SAdapterPath& out)
{
    std::string text = textIn;
    // A NUL would end the host path early at c_str(), so the system would see another name than
    // the one checked here.
    if (text.find('\0') != std::string::npos)
        return false;
    // "/a:/x" as some clients send it
    if (text.size() >= 3 && (text[0] == '/' || text[0] == '\\') && text[2] == ':' && std::isalpha(static_cast<unsigned char>(text[1])))
        text.erase(0, 1);
    SAdapterPath p = cwd;
    size_t i = 0;
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
        char d = char(std::tolower(static_cast<unsigned char>(text[0])));
        bool known = false;
        for (const char* k = kLetters; *k; ++k)
            known = known || *k == d;
        if (!known)
            return false;
        p.drive = d;
        p.parts.clear(); // each drive starts at its root
        i = 2;
    }
    // A leading separator drops the current folder but keeps the drive: from b:\x, "/y" gives
    // b:\y.
    if (i < text.size() && (text[i] == '\\' || text[i] == '/'))
        p.parts.clear();
    std::string part;
    // Ends one part. Empty parts and "." vanish, and ".." at the root stays there: from a:\x,
    // "..\..\z" gives a:\z. A colon is accepted only in the drive prefix, already skipped by now.
    auto flush = [&]() {
        std::string t = Trim(part);
        part.clear();
        if (t.empty() || t == ".")
            return true;
        if (t == "..") {
            if (!p.parts.empty())
                p.parts.pop_back();
            return true;
        }
        if (t.find(':') != std::string::npos)
            return false;
        p.parts.push_back(t);
        return true;
    };
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' || c == '/') {
            if (!flush())
                return false;
        } else {
            part += c;
        }
    }
    // The last part has no separator after it, so it is still pending here.
    if (!flush())
        return false;
    out = p;
    return true;
}

std::string CDrives::Display(const SAdapterPath& p)
{
    std::string s;
    s += p.drive;
    s += ":\\";
    for (size_t i = 0; i < p.parts.size(); ++i) {
        if (i)
            s += '\\';
        s += p.parts[i];
    }
    return s;
}

// Name of an entry of folder equal to name without case; empty when none.
static std::string FindNoCase(const std::string& folder, const std::string& name)
{
    struct stat st {};
    // An exact match wins over names that differ only in case. lstat also finds a link whose
    // target is missing, which lets HostPath refuse it.
    if (::lstat((folder + "/" + name).c_str(), &st) == 0)
        return name;
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return "";
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (EqualNoCase(e->d_name, name)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// With a folder "dir" on drive a, a:\DIR\New.txt gives <root>/a/dir/New.txt even if the file does
// not exist yet, so callers can create it. On failure out keeps its old value.
bool CDrives::HostPath(const SAdapterPath& p, std::string& out) const
{
    std::string path = DriveFolder(p.drive);
    for (size_t i = 0; i < p.parts.size(); ++i) {
        const std::string& want = p.parts[i];
        std::string name = FindNoCase(path, want);
        bool last = i + 1 == p.parts.size();
        if (name.empty()) {
            if (!last)
                return false;
            name = want;
        }
        std::string next = path + "/" + name;
        struct stat st {};
        // lstat looks at the entry itself; stat would follow a link and hide it from the test
        // below.
        if (::lstat(next.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return false;
            if (!last && !S_ISDIR(st.st_mode))
                return false;
        }
        path = next;
    }
    out = path;
    return true;
}

bool CDrives::List(const std::string& hostFolder, Listing& out)
{
    out.clear();
    DIR* d = ::opendir(hostFolder.c_str());
    if (!d)
        return false;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || n.find(".kxsim-tmp") != std::string::npos)
            continue;
        struct stat st {};
        // An entry deleted since readdir returned it is skipped as well.
        if (::lstat((hostFolder + "/" + n).c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        out.push_back({n, S_ISDIR(st.st_mode) ? -1 : (long long)st.st_size});
    }
    ::closedir(d);
    // Names compare by byte, so upper case sorts before lower case.
    std::sort(out.begin(), out.end());
    return true;
}

} // namespace kxsim
