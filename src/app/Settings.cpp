#include "app/Settings.h"

#include "base/IniFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DefaultValue { const char* key; const char* value; };

// Built-in values; the settings file overrides each of them.
const DefaultValue kDefaults[] = {
    {"DefaultLogin", "qxj"},
    {"FtpUser", "ftp"},
    {"FtpPassword", "wvk"},
    {"SearchBroadcast", "255.255.255.255"},
    {"TelnetPort", "23"},
    {"FtpPort", "21"},
    {"ArchiveKeyTable", kDefaultArchiveKeyTable},
    {"ArchiveKeyMask", kDefaultArchiveKeyMask},
    // How the window's runs check the files they put on the adapter: none, size or full.
    {"VerifyAfterUpgrade", "none"},
    // The creator's unpack code: a decimal number as text.
    {"UnpackCode", "71604"},
};

// The XDG rules ignore a relative path in any of their variables; so do we, for HOME too.
const char* AbsoluteEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? v : nullptr;
}

// A real folder (not a link) of this user that no one else may enter.
bool IsPrivateFolder(const char* dir)
{
    struct stat st{};
    return ::lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Without a home or a runtime folder: a folder of our own with a name no one can guess, made once
// per process (a fixed name in /tmp could be made first by another user). Empty when none can be made.
const std::string& PrivateFolder()
{
    static std::once_flag once;
    static std::string dir;
    std::call_once(once, [] {
        const char* tmp = AbsoluteEnv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/tmp") + "/dravist-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            dir = pattern;
            std::fprintf(stderr, "dravist: no HOME; the settings of this run are kept in %s\n", dir.c_str());
        }
    });
    return dir;
}

// The folder that holds dravist/dravist.ini.
std::string ConfigBase()
{
    if (const char* x = AbsoluteEnv("XDG_CONFIG_HOME")) return x;
    if (const char* h = AbsoluteEnv("HOME")) return std::string(h) + "/.config";
    if (const char* r = AbsoluteEnv("XDG_RUNTIME_DIR"); r && IsPrivateFolder(r)) return r;
    return PrivateFolder();
}

// Makes each folder above the file: "/a/b/c.ini" gives "/a", then "/a/b". Results are ignored,
// since mkdir simply fails on a folder that exists.
void MakeParents(const std::string& file)
{
    // Starts past a leading "/", which would otherwise give an empty folder name.
    std::string::size_type pos = 1;
    while ((pos = file.find('/', pos)) != std::string::npos) {
        ::mkdir(file.substr(0, pos).c_str(), 0700);
        ++pos;
    }
}

} // namespace

std::string CSettings::Path()
{
    std::string path;
    if (const char* p = std::getenv("DRAVIST_CONFIG"); p && *p) {
        path = p;
    } else {
        const std::string base = ConfigBase();
        if (base.empty()) return "";
        path = base + "/dravist/dravist.ini";
    }
    MakeParents(path);
    return path;
}

const char* CSettings::Default(const char* key)
{
    for (const auto& d : kDefaults)
        if (key && strcasecmp(d.key, key) == 0) return d.value;
    return "";
}

std::string CSettings::Get(const char* key, const char* section)
{
    // Only the [Dravist] section has built-in values; a key missing elsewhere reads as empty text.
    // The section is compared exactly, while Default ignores the case of the key.
    const char* def = std::strcmp(section, kDravistSection) == 0 ? Default(key) : "";
    return ini::GetString(Path(), section, key, def);
}

int CSettings::GetInt(const char* key, const char* section)
{
    return ini::ParseLeadingInt(Get(key, section));
}

bool CSettings::Set(const char* key, const std::string& value, const char* section)
{
    // The settings file is this system's own: a new one gets its line ends.
    return ini::Write(Path(), section, key, value, true);
}
