#pragma once
// "IPC@CHIP Serial numer": asks, during a BIOS upgrade, for the chip's serial number and/or the
// adapter's network settings that the upgrade could not read. Modeless: made hidden with the main
// window, shown at the upgrade worker's request; the worker waits until it is closed (OK or
// Cancel, both of which set the closed event).
#include "links/dEvent.h"

#include <QDialog>
#include <string>

class CColorStatic;
class CHexEdit;
class CIpAddressCtrl;
class QCheckBox;
class QGroupBox;
class QLabel;
class QRadioButton;

class CSerialNumDlg : public QDialog
{
    Q_OBJECT
public:
    enum : int { ModeSerial = 1, ModeNetwork = 2, ModeBoth = 3 };
    enum : int { ChoiceSerial = 0, ChoiceMac = 1, ChoiceNothing = 2 };
    static constexpr int kSerialLength = 5;
    static constexpr int kMacLength = 12;
    // control ids
    static constexpr const char* kHeadingId = "1140";
    static constexpr const char* kSerialGroupId = "1141";
    static constexpr const char* kSerialRadioId = "1142";
    static constexpr const char* kMacRadioId = "1143";
    static constexpr const char* kNothingRadioId = "1144";
    static constexpr const char* kSerialEditId = "1145";
    static constexpr const char* kMacEditId = "1146";
    static constexpr const char* kNetGroupId = "1147";
    static constexpr const char* kMaskId = "1148";
    static constexpr const char* kGatewayId = "1149";
    static constexpr const char* kDhcpId = "1150";
    static constexpr const char* kUnknownId = "1151";
    static constexpr const char* kOkId = "1";
    static constexpr const char* kCancelId = "2";

    explicit CSerialNumDlg(QWidget* parent = nullptr);

    void Setup(int mode, const std::string& address);
    // False when "No, I don't" is checked; else the settings ("%d.%d.%d.%d", 0.0.0.0 for a blank).
    bool GetNetworkConfig(std::string& mask, std::string& gateway, int& dhcp) const;
    std::string GetSerial() const { return m_result; }
    int Choice() const;
    CdEvent& ClosedEvent() { return m_closed; }
    bool IsClosed() const;

    // The worker's request, on the user-interface thread: Setup, centred, shown with a beep, and
    // the window's loop runs on until the dialog closes. 1 when the network settings are known.
    int Request(int mode, const std::string& address, std::string& serial, std::string& mask, std::string& gateway,
                int& dhcp);

public slots:
    void accept() override;
    void reject() override;

signals:
    void Closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Finish(bool ok);

    int m_mode = ModeSerial;
    bool m_finishing = false;
    std::string m_result;
    CdEvent m_closed{true, true};
    CColorStatic* m_heading;
    QGroupBox* m_serialGroup;
    QRadioButton* m_serialRadio;
    QRadioButton* m_macRadio;
    QRadioButton* m_nothingRadio;
    CHexEdit* m_serialEdit;
    CHexEdit* m_macEdit;
    QGroupBox* m_netGroup;
    CIpAddressCtrl* m_mask;
    CIpAddressCtrl* m_gateway;
    QCheckBox* m_dhcp;
    QCheckBox* m_unknown;
};
