#pragma once
// "Network": the converter's IP mode, address, netmask and gateway, written through the NECI
// operations; the subnet warning, and locate. Without a ping answer it is the sheet's only page,
// and a write saves and restarts the converter at once.
#include "RvPage.h"

#include <cstdint>

class CColorStatic;
class CRvAddressEdit;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CPpageRvNet : public CRvPage
{
    Q_OBJECT
public:
    enum : int { ChangeMode = 1, ChangeAddress = 2, ChangeNetmask = 4, ChangeGateway = 8 };
    explicit CPpageRvNet(QWidget* parent = nullptr);
    void Prepare(CRv05FoundInfo* record, bool reachable);
    QString Title() const override { return QStringLiteral("Network"); }
    static constexpr int kHelpContext = 2;
    int HelpContext() const override { return kHelpContext; }
    bool OnKillActive() override;
    void OnOK() override;
    void OnCancel() override;
    int PendingCount() const { return m_pending; }
    // The warning's detail text for a local interface (address, netmask) and a converter address,
    // all in the record's byte order; empty when the converter lies in the interface's network.
    static QString SubnetWarning(uint32_t local, uint32_t netmask, uint32_t converter);

private:
    void ShowFields();
    void OnModeChanged(int index);
    void OnChanged(int flag);
    void Write();
    void OnLocate();
    void RunSubnetCheck();

    CRv05FoundInfo* m_record = nullptr;
    bool m_reachable = false;
    uint32_t m_saved[4] = {};
    uint8_t m_changes = 0;
    bool m_writeEnabled = false;
    int m_pending = 0;
    bool m_loading = false;
    QComboBox* m_mode;
    CRvAddressEdit* m_ip;
    CRvAddressEdit* m_mask;
    CRvAddressEdit* m_gateway;
    QLineEdit* m_mac;
    QPushButton* m_write;
    QPushButton* m_locate;
    QGroupBox* m_warnGroup;
    CColorStatic* m_warnTitle;
    CColorStatic* m_warnText;
    QLabel* m_notRead;
};
