#include "upgrade/UpgPlan.h"

#include "app/CtrlInfoLog.h"

#include <cctype>
#include <cstring>

namespace {

std::string Sized(const std::string& remote, uint64_t size)
{
    return remote + " (" + std::to_string(size) + " bytes)";
}

// One spelling of an adapter folder: "/" separators, lower case, no trailing separator.
std::string FolderKey(const std::string& folder)
{
    std::string k;
    for (char c : folder) k += c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!k.empty() && k.back() == '/') k.pop_back();
    return k;
}

// Shell commands that only show something.
constexpr const char* kReadingCommands[] = {"ver", "dir", "type", "mem", "help"};

} // namespace

bool CUpgPlan::IsShellRead(const char* command)
{
    if (!command) return true;
    const size_t len = std::strlen(command);
    // ESC gives a fresh prompt; "null" sends nothing and waits (the link's own words).
    if ((std::strstr(command, "esc") && len <= 4) || std::strstr(command, "null")) return true;
    // The text as typed: the braces of a secret and the line ends ("\n" in the script) dropped.
    std::string typed;
    for (size_t i = 0; i < len; ++i) {
        if (command[i] == '{' || command[i] == '}' || command[i] == '\r' || command[i] == '\n') continue;
        if (command[i] == '\\' && i + 1 < len && command[i + 1] == 'n') {
            ++i;
            continue;
        }
        typed += static_cast<char>(std::tolower(static_cast<unsigned char>(command[i])));
    }
    while (!typed.empty() && typed.back() == ' ') typed.pop_back();
    while (!typed.empty() && typed.front() == ' ') typed.erase(0, 1);
    // A line end alone, the login's answers, the console's focus key (one byte that is no letter).
    if (typed.empty() || typed == "$login" || typed == "$passwd") return true;
    if (typed.size() == 1 && !std::isalnum(static_cast<unsigned char>(typed[0]))) return true;
    // A chain or a redirection may write whatever its first word is.
    if (typed.find_first_of(";&|<>") != std::string::npos) return false;
    const std::string word = typed.substr(0, typed.find(' '));
    for (const char* r : kReadingCommands)
        if (word == r) return true;
    return false;
}

CUpgPlan::tagPart& CUpgPlan::Current()
{
    // A file outside any part (none is known to the engine) is listed under a part without name.
    if (m_parts.empty()) m_parts.emplace_back();
    return m_parts.back();
}

void CUpgPlan::BeginPart(const std::string& part, const std::string& folder)
{
    tagPart p;
    p.name = part;
    p.folder = folder;
    m_parts.push_back(p);
}

void CUpgPlan::Send(const std::string& remote, uint64_t size)
{
    Current().send.push_back(Sized(remote, size));
    LogLine(kLogPlain, "Would send " + Sized(remote, size));
}

void CUpgPlan::Offer(const std::string& remote, uint64_t size)
{
    Current().offer.push_back(Sized(remote, size));
    LogLine(kLogPlain, "Would offer " + Sized(remote, size) + "; the adapter keeps it or takes it");
}

void CUpgPlan::PartInDate(const std::string& part, int files)
{
    // The part begun for this copy is the one found in date.
    if (!m_parts.empty() && m_parts.back().name == part && m_parts.back().send.empty() &&
        m_parts.back().offer.empty()) {
        m_parts.back().inDate = true;
        m_parts.back().keptFiles = files;
        return;
    }
    tagPart p;
    p.name = part;
    p.inDate = true;
    p.keptFiles = files;
    m_parts.push_back(p);
}

void CUpgPlan::Step(const std::string& what)
{
    m_steps.push_back(what);
    LogLine(kLogPlain, "Would " + what);
}

bool CUpgPlan::FolderPlanned(const std::string& folder) const
{
    return m_folders.count(FolderKey(folder)) != 0;
}

bool CUpgPlan::MakeFolder(const std::string& folder)
{
    if (!m_folders.insert(FolderKey(folder)).second) return false;
    Step("make the folder " + folder);
    return true;
}

std::vector<std::string> CUpgPlan::Lines() const
{
    std::vector<std::string> out{kHeading};
    for (const auto& p : m_parts) {
        const std::string name = p.name.empty() ? std::string("(no part)") : p.name;
        if (p.inDate) {
            out.push_back("Part " + name + ": in date on the adapter, its " + std::to_string(p.keptFiles) +
                          " files kept");
            continue;
        }
        std::string head = "Part " + name + (p.folder.empty() ? "" : " > " + p.folder) + ": ";
        if (p.offer.empty()) head += std::to_string(p.send.size()) + " files would be sent";
        else head += std::to_string(p.offer.size()) + " files would be offered; the adapter keeps those it holds";
        out.push_back(head);
        for (const auto& f : p.send) out.push_back(kSendMark + f);
        for (const auto& f : p.offer) out.push_back(kOfferMark + f);
    }
    out.push_back("chip.ini: " + (m_chipIni.empty() ? std::string("not written") : m_chipIni));
    out.push_back("BIOS: " + (m_bios.empty() ? std::string("not loaded (no BIOS step reached)") : m_bios));
    out.push_back("Steps that would change the adapter: " + std::to_string(m_steps.size()));
    for (const auto& s : m_steps) out.push_back("  " + s);
    return out;
}

void CUpgPlan::Log() const
{
    for (const auto& l : Lines()) LogLine(kLogResult, l);
}
