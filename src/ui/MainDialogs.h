#pragma once
// The dialogs the main window opens but does not define: the upgrade settings, the IPC@CHIP
// serial-number request and the "Login" password request. The window reaches them only through
// this interface, so that the dialogs themselves can be built and tested on their own.
#include "frontend/UpgradeSettings.h"

#include <memory>
#include <string>

class QWidget;

class IMainDialogs
{
public:
    virtual ~IMainDialogs() = default;
    // Called once by the main window when it is made (dialogs that live as long as it).
    virtual void Attach(QWidget* mainWindow) {}
    // A fresh upgrade settings instance (the global one and one per "Settings ...").
    virtual std::unique_ptr<IUpgradeSettings> MakeUpgradeSettings(QWidget* parent) = 0;
    // The serial-number request of a BIOS upgrade (mode 1 serial, 2 network, 3 both), on the
    // user-interface thread; serial empty when unknown; 1 when the network settings are known.
    virtual int AskSerialNumber(QWidget* parent, int mode, const std::string& address, std::string& serial,
                                std::string& netmask, std::string& gateway, int& dhcp) = 0;
    // "Login": at most 15 characters; false when cancelled.
    virtual bool AskPassword(QWidget* parent, std::string& password) = 0;
};
