#pragma once
// What the main window uses while the settings, serial-number and Login dialogs are not built in:
// the upgrade settings keep their fields and parameter text without a dialog; each request that
// would need a dialog logs that it is not available and answers as the user's Cancel would.
#include "MainDialogs.h"

class CMissingDialogs : public IMainDialogs
{
public:
    std::unique_ptr<IUpgradeSettings> MakeUpgradeSettings(QWidget* parent) override;
    int AskSerialNumber(QWidget* parent, int mode, const std::string& address, std::string& serial,
                        std::string& netmask, std::string& gateway, int& dhcp) override;
    bool AskPassword(QWidget* parent, std::string& password) override;
};
