#include "links/ConnTimeoutsStore.h"

#include "app/Settings.h"
#include "base/IniFile.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>
#include <vector>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Set by CProcessServices to the store it owns, and null again once its destructor has begun.
CConnTimeoutsStore* theTimeouts = nullptr;

namespace {

// A pointer to member lets one loop read or write the fields by name; a new setting needs a row
// here and a default in SetDefaults.
struct Value { const char* name; int CConnTimeoutsStore::*field; };

// Written in this order, as the registry key was.
const Value kValues[] = {
    {"TelnetTimeout", &CConnTimeoutsStore::m_nTelnetTimeout},
    {"TelnetRetry", &CConnTimeoutsStore::m_nTelnetRetry},
    {"FtpTimeout", &CConnTimeoutsStore::m_nFtpTimeout},
    {"FtpRetry", &CConnTimeoutsStore::m_nFtpRetry},
    {"FtpPassiveMode", &CConnTimeoutsStore::m_nFtpPassiveMode},
    {"UdpTimeout", &CConnTimeoutsStore::m_nUdpTimeout},
    {"UdpRetry", &CConnTimeoutsStore::m_nUdpRetry},
};

// A stored value: decimal digits only (a sign allowed); anything else does not count as readable.
bool ParseValue(const std::string& text, int& out)
{
    if (text.empty()) return false;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    // strtol sets errno on overflow but does not clear it on success. The range test is for
    // platforms with a 64-bit long, where "3000000000" converts without error yet does not fit an
    // int.
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || v < -2147483647L - 1 || v > 2147483647L) return false;
    out = static_cast<int>(v);
    return true;
}

// A missing file counts as readable, so Load goes on to its section check; any other open failure
// makes Load keep the defaults in memory and write nothing.
bool Readable(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    ::close(fd);
    return true;
}

} // namespace

void CConnTimeoutsStore::SetDefaults()
{
    static_cast<tagCONNTIMEOUTS&>(*this) = tagCONNTIMEOUTS{};
}

void CConnTimeoutsStore::Load()
{
    SetDefaults();
    const std::string path = CSettings::Path();
    if (!Readable(path)) return;
    const char* section = CSettings::kTimeoutsSection;
    bool exists = false;
    for (const auto& name : ini::GetSectionNames(path))
        if (strcasecmp(name.c_str(), section) == 0) exists = true;
    if (!exists) {
        Save();
        return;
    }
    for (const auto& v : kValues) {
        int n;
        if (ini::HasKey(path, section, v.name) && ParseValue(ini::GetString(path, section, v.name), n)) this->*v.field = n;
    }
    // Folds every non-zero stored number, such as 5 or -1, into 1.
    if (m_nFtpPassiveMode != 0) m_nFtpPassiveMode = 1;
}

void CConnTimeoutsStore::Save()
{
    std::vector<ini::Entry> entries;
    for (const auto& v : kValues) entries.push_back({v.name, std::to_string(this->*v.field)});
    ini::WriteMany(CSettings::Path(), CSettings::kTimeoutsSection, entries, true);
}
