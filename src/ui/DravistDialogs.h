#pragma once
// The main window's dialogs of this program: the upgrade settings (CExSettingsDlg), the IPC@CHIP
// serial-number request (CSerialNumDlg, made hidden with the window and shown for each request)
// and the "Login" password (CPasswdDlg). Without a user (DRAVIST_NONINTERACTIVE) the two requests
// are answered at once as cancelled, so that scripts never hang on a dialog.
#include "MainDialogs.h"
#include "SerialNumDlg.h"

#include <QPointer>

class CDravistDialogs : public IMainDialogs
{
public:
    void Attach(QWidget* mainWindow) override;
    std::unique_ptr<IUpgradeSettings> MakeUpgradeSettings(QWidget* parent) override;
    int AskSerialNumber(QWidget* parent, int mode, const std::string& address, std::string& serial,
                        std::string& netmask, std::string& gateway, int& dhcp) override;
    bool AskPassword(QWidget* parent, std::string& password) override;

    CSerialNumDlg* SerialDialog() const { return m_serial; }

private:
    QPointer<CSerialNumDlg> m_serial;
};
