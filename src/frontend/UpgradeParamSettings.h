#pragma once
// The upgrade settings' fields and their parameter text ("BIOS"/"NOBIOS", ":CONFIG:" and a file,
// "DISC:C"/"DISC:A"), without a dialog. Stands where no settings dialog is built in: Run then only
// logs that the dialog is missing and answers Cancel.
#include "frontend/UpgradeSettings.h"

class CUpgradeParamSettings : public IUpgradeSettings
{
public:
    void SetTitle(const std::string& title) override { m_title = title; }
    void SetAdapterKind(int kind) override;
    void AddSaveSource(const std::string& address) override { m_saveSources += address + ";"; }
    void SetBiosOptions(bool upgradeBios, bool biosAllowed) override;
    bool GetUpgradeBios() const override { return m_upgradeBios; }
    bool GetBiosAllowed() const override { return m_biosAllowed; }
    void ParseParameters(const std::string& text) override;
    std::string BuildParameters() const override;
    bool Run() override;

    const std::string& Title() const { return m_title; }
    const std::string& SaveSources() const { return m_saveSources; }
    int Kind() const { return m_kind; }

    bool m_useConfig = false;
    std::string m_configPath;
    int m_disc = 0;  // 0 "C:", 1 "A:"

private:
    std::string m_title;
    std::string m_saveSources;
    int m_kind = 0;
    bool m_upgradeBios = true;
    bool m_biosAllowed = true;
};
