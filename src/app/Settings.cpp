/*
 * Reads and writes the program's settings in an INI file, with a table of built-in values behind
 * it. Each access works out the path again and goes to the file, as nothing is cached here, so a
 * changed file or environment variable counts from the next call.
 */
#include "app/Settings.h"

#include "base/IniFile.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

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
    // The creator's unpack code: a decimal number as text.
    {"UnpackCode", "71604"},
};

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
        std::string base;
        if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
        else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
        else base = "/tmp";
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
