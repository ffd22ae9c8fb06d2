/*
 * Makes the main window's dialogs and turns a cancelled or unattended request into a plain answer:
 * 0 for the serial number, false for the password.
 */
#include "DravistDialogs.h"

#include "ExSettingsDlg.h"
#include "PasswdDlg.h"
#include "SerialNumDlg.h"
#include "UiHost.h"

#include <cstdio>

void CDravistDialogs::Attach(QWidget* mainWindow)
{
    if (!m_serial) m_serial = new CSerialNumDlg(mainWindow);  // owned by the window, hidden until asked
}

std::unique_ptr<IUpgradeSettings> CDravistDialogs::MakeUpgradeSettings(QWidget* parent)
{
    return std::make_unique<CExSettingsDlg>(parent);
}

int CDravistDialogs::AskSerialNumber(QWidget* parent, int mode, const std::string& address, std::string& serial,
                                     std::string& netmask, std::string& gateway, int& dhcp)
{
    // Cleared first, so the early exits below do not hand back an old number; they leave netmask,
    // gateway and dhcp as they were.
    serial.clear();
    if (CUiHost::NonInteractive()) {
        std::fprintf(stderr, "IPC@CHIP Serial numer: %s: answered as cancelled\n", address.c_str());
        return 0;
    }
    // Attach makes the dialog if there is none; the QPointer turns null when the dialog has been
    // deleted with its window.
    if (!m_serial) Attach(parent);
    if (!m_serial->IsClosed()) return 0;  // one request at a time
    return m_serial->Request(mode, address, serial, netmask, gateway, dhcp);
}

bool CDravistDialogs::AskPassword(QWidget* parent, std::string& password)
{
    password.clear();
    if (CUiHost::NonInteractive()) {
        std::fprintf(stderr, "Login: answered as cancelled\n");
        return false;
    }
    CPasswdDlg dlg(parent);
    if (dlg.exec() != QDialog::Accepted) return false;
    password = dlg.Password();
    return true;
}
