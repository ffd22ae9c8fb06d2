#pragma once
// The upgrade settings' fields and their parameter text ("BIOS"/"NOBIOS", ":CONFIG:" and a file,
// "DISC:C"/"DISC:A"): the one place where the text is read and written. The settings dialog keeps
// its fields here; without a dialog, Run only logs that the dialog is missing and answers Cancel.
#include "frontend/UpgradeSettings.h"

class CUpgradeParamSettings : public IUpgradeSettings
{
public:
    static constexpr size_t kMaxText = 255;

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
    void SetUpgradeBios(bool on) { m_upgradeBios = on; }
    // Words of the last parsed text that these settings do not know (an older program's), kept so
    // that the rebuilt text still carries them; joined by ':'.
    const std::string& ExtraWords() const { return m_extra; }

    bool m_useConfig = false;
    std::string m_configPath;
    int m_disc = 0;  // 0 "C:", 1 "A:"

private:
    std::string m_title;
    std::string m_saveSources;
    std::string m_extra;
    int m_kind = 0;
    bool m_upgradeBios = true;
    bool m_biosAllowed = true;
};
