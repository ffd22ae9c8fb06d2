#include "frontend/UpgradeParamSettings.h"

#include "app/CtrlInfoLog.h"

namespace {
constexpr size_t kMaxText = 255;
}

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
        size_t config = text.find("CONFIG");
        m_useConfig = config != std::string::npos;
        m_configPath = m_useConfig && config + 7 <= text.size() ? text.substr(config + 7) : std::string();
    } else if (m_kind == 1) {
        size_t disc = text.find("DISC");
        m_disc = disc != std::string::npos && disc + 5 < text.size() && text[disc + 5] == 'A' ? 1 : 0;
    }
}

std::string CUpgradeParamSettings::BuildParameters() const
{
    std::string text;
    if (m_kind == 2 || m_kind == 5) {
        text = m_upgradeBios ? "BIOS" : "NOBIOS";
        if (m_useConfig) text += ":CONFIG:" + m_configPath;
    } else if (m_kind == 1) {
        text = std::string("DISC:") + char('C' - 2 * m_disc);
    }
    if (text.size() > kMaxText) text.resize(kMaxText);
    return text;
}

bool CUpgradeParamSettings::Run()
{
    if (theInfoLog) theInfoLog->AddLine("The upgrade settings dialog is not available in this build", kLogError);
    return false;
}
