/*
 * Reads and edits INI files behind two interfaces: functions with the platform's profile names
 * that fill caller buffers, and the ini namespace with strings and vectors. A lookup or change
 * loads the file anew into a list of lines, and SectionName and KeyValue interpret a line only
 * when it is looked at. Writes go through Modify, which changes single lines of that list and has
 * Store put the whole text back through a temporary file and a rename, so comments and lines of no
 * known form survive.
 */
#include "base/IniFile.h"

#include "base/DurableReplace.h"
#include "base/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Trim(const std::string& s) { return text::Trim(s, " \t\r"); }

using text::IEquals;

// Missing and Unreadable are kept apart because Modify may create a missing file but must not
// replace one whose contents it could not read.
enum class ReadResult { Ok, Missing, Unreadable };

ReadResult ReadFile(const char* path, std::string& out)
{
    out.clear();
    if (!path || !*path) return ReadResult::Missing;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { ::close(fd); return ReadResult::Unreadable; }
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return ReadResult::Unreadable;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

// A newline ends a line rather than starting another, so "a\r\nb\n" gives "a" and "b" without an
// empty third. Parsed::finalNewline keeps what is lost by this.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) { lines.push_back(text.substr(pos)); break; }
        std::string l = text.substr(pos, nl - pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
        pos = nl + 1;
    }
    if (!lines.empty() && !lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    return lines;
}

// A section header gives its name; anything else gives false.
bool SectionName(const std::string& line, std::string& name)
{
    std::string t = Trim(line);
    if (t.size() < 2 || t[0] != '[') return false;
    // What follows the first ] is ignored: "[ Main ] x" names the section "Main".
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

bool KeyValue(const std::string& line, std::string& key, std::string& value)
{
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    // Only the first = separates, so "path = a=b" gives the key "path" and the value "a=b"; a line
    // without one is no pair.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return true;
}

struct Parsed
{
    std::vector<std::string> lines;
    bool crlf = true;
    bool finalNewline = true;
};

ReadResult Load(const char* file, Parsed& p)
{
    std::string text;
    ReadResult r = ReadFile(file, text);
    if (r != ReadResult::Ok) return r;
    p.lines = SplitLines(text);
    size_t nl = text.find('\n');
    // The first newline decides for the whole file, and Store then uses that ending throughout, so
    // a file with mixed endings comes out uniform. Without any newline CRLF is taken.
    p.crlf = (nl == std::string::npos) ? true : (nl > 0 && text[nl - 1] == '\r');
    p.finalNewline = text.empty() || text.back() == '\n';
    return ReadResult::Ok;
}

// Index range [begin, end) of the section's body lines; false when there is no such section.
bool FindSection(const std::vector<std::string>& lines, const std::string& section, size_t& begin, size_t& end)
{
    std::string want = Trim(section), name;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (SectionName(lines[i], name) && IEquals(name, want)) {
            // The first section of that name wins; a later one with the same name is not looked
            // at. begin - 1 is the header line, which Modify relies on when it removes a section.
            begin = i + 1;
            end = begin;
            while (end < lines.size() && !SectionName(lines[end], name)) ++end;
            return true;
        }
    }
    return false;
}

bool FindValue(const Parsed& p, const std::string& section, const std::string& key, std::string& value)
{
    size_t b, e;
    if (!FindSection(p.lines, section, b, e)) return false;
    std::string want = Trim(key), k, v;
    for (size_t i = b; i < e; ++i) {
        // The first match is the answer, as in Modify, so with a key given twice both read and
        // change the same line.
        if (KeyValue(p.lines[i], k, v) && IEquals(k, want)) { value = v; return true; }
    }
    return false;
}

unsigned CopyOut(const std::string& s, char* buf, unsigned size)
{
    if (!buf || size == 0) return 0;
    size_t n = std::min<size_t>(s.size(), size - 1);
    std::memcpy(buf, s.data(), n);
    buf[n] = 0;
    return static_cast<unsigned>(n);
}

// Zero-separated list ending in a double zero, cut as the platform cuts it (size-2 on overflow).
unsigned CopyList(const std::vector<std::string>& items, char* buf, unsigned size)
{
    if (!buf || size == 0) return 0;
    if (size == 1) { buf[0] = 0; return 0; }
    size_t pos = 0;
    for (const auto& it : items) {
        if (pos + it.size() + 2 > size) {
            size_t room = size - 2 - pos;
            std::memcpy(buf + pos, it.data(), std::min(room, it.size()));
            pos += std::min(room, it.size());
            buf[pos] = 0;
            buf[pos + 1] = 0;
            return static_cast<unsigned>(size - 2);
        }
        std::memcpy(buf + pos, it.data(), it.size());
        pos += it.size();
        buf[pos++] = 0;
    }
    // The count returned includes the zero of each item but not the closing one: "ab" and "c" in a
    // buffer of 8 fill six bytes and return 5. An empty list still gets two zeros.
    buf[pos] = 0;
    if (pos == 0 && size > 1) buf[1] = 0;
    return static_cast<unsigned>(pos);
}

bool Store(const char* file, const Parsed& p)
{
    std::string text;
    const char* eol = p.crlf ? "\r\n" : "\n";
    for (size_t i = 0; i < p.lines.size(); ++i) {
        text += p.lines[i];
        if (i + 1 < p.lines.size() || p.finalNewline) text += eol;
    }
    std::string path(file);
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    struct stat st{};
    // mkstemp makes the file private to its owner, so without this step an edit would take away
    // the access others had.
    if (stat(file, &st) == 0) fchmod(fd, st.st_mode & 07777);
    size_t off = 0;
    bool ok = true;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) { if (errno == EINTR) continue; ok = false; break; }
        off += static_cast<size_t>(n);
    }
    // Synced here, which is what entitles the call below to AlreadySynced.
    if (ok && fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    return durable::Replace(name.data(), file, durable::DataSync::AlreadySynced);
}

// A text that would end its line or change how the line reads back.
bool Unwritable(const std::string& text, const char* alsoBad)
{
    return text.find_first_of(std::string("\r\n") + alsoBad) != std::string::npos;
}

bool Modify(const char* file, const char* section, const std::vector<std::pair<std::string, const char*>>& writes,
            bool removeSection, bool newFileLf = false)
{
    if (!file || !*file || !section) return false;
    if (Unwritable(section, "]")) return false;
    // All pairs are checked before the file is loaded, so one bad pair stops the whole call with
    // the file unchanged. A = in a key would move the split, and a leading [ would keep the line
    // from reading as a pair. A null value asks for removal and has no text to check.
    for (const auto& [key, value] : writes)
        if (Unwritable(key, "=[") || Trim(key).empty() || (value && Unwritable(value, ""))) return false;
    Parsed p;
    ReadResult r = Load(file, p);
    if (r == ReadResult::Unreadable) return false;
    if (r == ReadResult::Missing) p.crlf = !newFileLf;
    size_t b, e;
    bool have = FindSection(p.lines, section, b, e);
    if (removeSection) {
        if (!have) return true;
        p.lines.erase(p.lines.begin() + static_cast<long>(b - 1), p.lines.begin() + static_cast<long>(e));
        return Store(file, p);
    }
    for (const auto& [key, value] : writes) {
        // Searched anew for each pair: the one before may have added the section or shifted its
        // lines.
        have = FindSection(p.lines, section, b, e);
        if (!have) {
            if (!value) continue;
            if (!p.lines.empty() && !Trim(p.lines.back()).empty()) p.lines.emplace_back();
            p.lines.push_back("[" + std::string(section) + "]");
            p.lines.push_back(key + "=" + value);
            continue;
        }
        std::string k, v, want = Trim(key);
        bool done = false;
        for (size_t i = b; i < e; ++i) {
            if (KeyValue(p.lines[i], k, v) && IEquals(k, want)) {
                if (value) p.lines[i] = key + "=" + value;
                else p.lines.erase(p.lines.begin() + static_cast<long>(i));
                done = true;
                // Stopping here is needed after an erase, as e no longer marks the section's end.
                break;
            }
        }
        if (!done && value) {
            // Blank lines at the section's end stay behind the new one: with "a=1", "" and then
            // "[Next]", the new line lands right after "a=1".
            size_t at = e;
            while (at > b && Trim(p.lines[at - 1]).empty()) --at;
            p.lines.insert(p.lines.begin() + static_cast<long>(at), key + "=" + value);
        }
    }
    if (r == ReadResult::Missing) p.finalNewline = true;
    return Store(file, p);
}

} // namespace

// A null section lists the section names and a null key the section's keys; a file that cannot be
// loaded gives an empty list, or the default when a key is asked for. A key present with an empty
// value answers empty, not def.
unsigned GetPrivateProfileStringA(const char* section, const char* key, const char* def, char* buf,
                                  unsigned size, const char* file)
{
    Parsed p;
    bool loaded = Load(file, p) == ReadResult::Ok;
    if (!section) {
        std::vector<std::string> names;
        std::string n;
        if (loaded)
            for (const auto& l : p.lines)
                if (SectionName(l, n)) names.push_back(n);
        return CopyList(names, buf, size);
    }
    if (!key) {
        std::vector<std::string> keys;
        size_t b, e;
        std::string k, v;
        if (loaded && FindSection(p.lines, section, b, e))
            for (size_t i = b; i < e; ++i)
                if (KeyValue(p.lines[i], k, v)) keys.push_back(k);
        return CopyList(keys, buf, size);
    }
    std::string value;
    if (loaded && FindValue(p, section, key, value)) return CopyOut(value, buf, size);
    return CopyOut(Trim(def ? def : ""), buf, size);
}

int GetPrivateProfileIntA(const char* section, const char* key, int def, const char* file)
{
    Parsed p;
    std::string value;
    if (!section || !key || Load(file, p) != ReadResult::Ok || !FindValue(p, section, key, value)) return def;
    // def stands only for an absent value; one that is present without leading digits gives 0.
    return ini::ParseLeadingInt(value);
}

unsigned GetPrivateProfileSectionA(const char* section, char* buf, unsigned size, const char* file)
{
    std::vector<std::string> items;
    Parsed p;
    size_t b, e;
    if (section && Load(file, p) == ReadResult::Ok && FindSection(p.lines, section, b, e)) {
        for (size_t i = b; i < e; ++i) {
            std::string t = Trim(p.lines[i]);
            if (t.empty() || t[0] == ';') continue;
            items.push_back(t);
        }
    }
    return CopyList(items, buf, size);
}

bool WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* file)
{
    // A null key removes the section, header included, while a null value with a key removes just
    // that key's line.
    if (!key) return Modify(file, section, {}, true);
    return Modify(file, section, {{std::string(key), value}}, false);
}

namespace ini {

std::string GetString(const std::string& file, const std::string& section, const std::string& key, const std::string& def)
{
    Parsed p;
    std::string value;
    if (Load(file.c_str(), p) == ReadResult::Ok && FindValue(p, section, key, value)) return value;
    return def;
}

int GetInt(const std::string& file, const std::string& section, const std::string& key, int def)
{
    return GetPrivateProfileIntA(section.c_str(), key.c_str(), def, file.c_str());
}

bool HasKey(const std::string& file, const std::string& section, const std::string& key)
{
    Parsed p;
    std::string value;
    return Load(file.c_str(), p) == ReadResult::Ok && FindValue(p, section, key, value);
}

std::vector<Entry> GetSection(const std::string& file, const std::string& section)
{
    std::vector<Entry> out;
    Parsed p;
    size_t b, e;
    std::string k, v;
    if (Load(file.c_str(), p) == ReadResult::Ok && FindSection(p.lines, section, b, e))
        for (size_t i = b; i < e; ++i)
            if (KeyValue(p.lines[i], k, v)) out.push_back({k, v});
    return out;
}

std::vector<std::string> GetSectionNames(const std::string& file)
{
    std::vector<std::string> names;
    Parsed p;
    std::string n;
    if (Load(file.c_str(), p) == ReadResult::Ok)
        for (const auto& l : p.lines)
            if (SectionName(l, n)) names.push_back(n);
    return names;
}

bool Write(const std::string& file, const std::string& section, const std::string& key, const std::string& value,
           bool newFileLf)
{
    // c_str is never null, so this cannot remove a key; an empty value is stored as "key=".
    return Modify(file.c_str(), section.c_str(), {{key, value.c_str()}}, false, newFileLf);
}

bool WriteMany(const std::string& file, const std::string& section, const std::vector<Entry>& entries,
               bool newFileLf)
{
    std::vector<std::pair<std::string, const char*>> w;
    // The reference matters: w holds pointers into entries, which a copy made per turn would leave
    // dangling. One Modify call means one rewrite, so the pairs appear together or not at all.
    for (const auto& e : entries) w.emplace_back(e.key, e.value.c_str());
    return Modify(file.c_str(), section.c_str(), w, false, newFileLf);
}

int ParseLeadingInt(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) { neg = text[i] == '-'; ++i; }
    long long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i] - '0');
        // Held at 2147483647 after each digit, so v times 10 cannot overflow however long the
        // number is: "99999999999" gives 2147483647 and "-99999999999" gives -2147483647.
        if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL;
        ++i;
    }
    return static_cast<int>(neg ? -v : v);
}

} // namespace ini
