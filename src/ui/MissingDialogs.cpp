/*
 * Stands in for the dialogs by logging each request that needs one and returning a refusal, while
 * upgrade settings come as a plain object without a window.
 */
#include "MissingDialogs.h"

#include "app/CtrlInfoLog.h"
#include "frontend/UpgradeParamSettings.h"

namespace {

void LogMissing(const char* what)
{
    if (theInfoLog) theInfoLog->AddTextF(kLogError, "The %s dialog is not available in this build", what);
}
}  // namespace

std::unique_ptr<IUpgradeSettings> CMissingDialogs::MakeUpgradeSettings(QWidget*)
{
    return std::make_unique<CUpgradeParamSettings>();
}

int CMissingDialogs::AskSerialNumber(QWidget*, int, const std::string&, std::string& serial, std::string&,
                                     std::string&, int&)
{
    LogMissing("IPC@CHIP serial number");
    serial.clear();
    // The caller's netmask, gateway and dhcp are left untouched; just the serial is emptied.
    return 0;
}

bool CMissingDialogs::AskPassword(QWidget*, std::string& password)
{
    LogMissing("Login");
    password.clear();
    return false;
}
