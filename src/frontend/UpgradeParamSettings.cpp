#include "frontend/UpgradeParamSettings.h"

#include "app/CtrlInfoLog.h"

#include <vector>

namespace {
constexpr size_t kConfigTagLength = 7;  // "CONFIG:"
constexpr size_t kDiscLetterOffset = 5; // "DISC:" then the letter

std::vector<std::string> SplitWords(const std::string& text)
{
    // Empty words are kept here, so "A::B" gives "A", "" and "B"; AddWord drops them when the list
    // is rebuilt.
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        words.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) return words;
        start = colon + 1;
    }
}

void AddWord(std::string& list, const std::string& word)
{
    if (word.empty()) return;
    if (!list.empty()) list += ':';
    list += word;
}
}  // namespace

void CUpgradeParamSettings::SetAdapterKind(int kind)
{
    m_kind = kind;
    m_saveSources.clear();
}

void CUpgradeParamSettings::SetBiosOptions(bool upgradeBios, bool biosAllowed)
{
    m_upgradeBios = upgradeBios;
    m_biosAllowed = biosAllowed;
}

void CUpgradeParamSettings::ParseParameters(const std::string& text)
{
    if (m_kind == 2 || m_kind == 5) {
        m_upgradeBios = text.find("NOBIOS") == std::string::npos;
        const size_t config = text.find("CONFIG");
        m_useConfig = config != std::string::npos;
        // The length test keeps substr from throwing when the text ends right after "CONFIG": at
        // position 0 that is 7 against a size of 6, so the path stays empty.
        m_configPath = m_useConfig && config + kConfigTagLength <= text.size() ? text.substr(config + kConfigTagLength)
                                                                               : std::string();
        // Everything before the configuration that is not a BIOS word stays with the settings.
        m_extra.clear();
        // Splitting stops before CONFIG because the path may itself contain colons:
        // "NOBIOS:X:CONFIG:/a:b" leaves "X" as the extra word and "/a:b" as the path. Without
        // CONFIG the whole text is split.
        for (const std::string& w : SplitWords(text.substr(0, config)))
            if (w != "BIOS" && w != "NOBIOS") AddWord(m_extra, w);
    } else if (m_kind == 1) {
        const size_t disc = text.find("DISC");
        m_disc = disc != std::string::npos && disc + kDiscLetterOffset < text.size() &&
                         text[disc + kDiscLetterOffset] == 'A'
                     ? 1
                     : 0;
        m_extra.clear();
        const std::vector<std::string> words = SplitWords(text);
        for (size_t i = 0; i < words.size(); ++i) {
            if (words[i] == "DISC") {
                ++i;  // and its letter
                continue;
            }
            AddWord(m_extra, words[i]);
        }
    }
}

std::string CUpgradeParamSettings::BuildParameters() const
{
    std::string text;
    if (m_kind == 2 || m_kind == 5) {
        text = m_upgradeBios ? "BIOS" : "NOBIOS";
        if (!m_extra.empty()) text += ":" + m_extra;
        if (m_useConfig) text += ":CONFIG:" + m_configPath;
    } else if (m_kind == 1) {
        // Steps back two letters for disc 1: 'C' - 0 is 'C', 'C' - 2 is 'A'.
        text = std::string("DISC:") + char('C' - 2 * m_disc);
        if (!m_extra.empty()) text += ":" + m_extra;
    }
    if (text.size() > kMaxText) text.resize(kMaxText);
    return text;
}

bool CUpgradeParamSettings::Run()
{
    LogLine(kLogError, "The upgrade settings dialog is not available in this build");
    return false;
}
