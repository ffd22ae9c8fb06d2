#pragma once
// What the main window asks of the upgrade settings: the global instance that gives every new
// action its parameter text, and the one-adapter instance of "Settings ...". The dialog that shows
// them implements this; CUpgradeParamSettings holds the fields and the text without a dialog.
#include <string>

class IUpgradeSettings
{
public:
    virtual ~IUpgradeSettings() = default;
    virtual void SetTitle(const std::string& title) = 0;
    // Sets the adapter kind (1 KX12, 2 KX16, 3 RV05, 4 KX160_KX16, 5 KX160) and empties the sources.
    virtual void SetAdapterKind(int kind) = 0;
    virtual void AddSaveSource(const std::string& address) = 0;
    virtual void SetBiosOptions(bool upgradeBios, bool biosAllowed) = 0;
    virtual bool GetUpgradeBios() const = 0;
    virtual bool GetBiosAllowed() const = 0;
    virtual void ParseParameters(const std::string& text) = 0;
    virtual std::string BuildParameters() const = 0;
    // Shows the settings modally: true on OK.
    virtual bool Run() = 0;
};
