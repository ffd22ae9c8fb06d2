#pragma once
// The KX property sheet's "Network" page: the adapter's serial number and name, and its address,
// netmask, gateway and DHCP use, which "Write" sends to the adapter with the locator's
// address-change datagram (to the broadcast address, the serial number naming the adapter).
#include <QWidget>
#include <cstdint>
#include <string>

class CIpAddressCtrl;
class CKx16FoundInfo;
class CKx16Locator;
class QCheckBox;
class QLineEdit;

class CPpageKxNet : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHelpContext = 11;
    static constexpr const char* kIpId = "1010";
    static constexpr const char* kNetmaskId = "1011";
    static constexpr const char* kGatewayId = "1012";
    static constexpr const char* kNameId = "1013";
    static constexpr const char* kSerialId = "1014";
    static constexpr const char* kDhcpId = "1015";
    static constexpr const char* kWriteId = "1016";

    explicit CPpageKxNet(QWidget* parent = nullptr);

    // The record (not owned) and the locator may be null: then "Write" does nothing.
    void Init(CKx16FoundInfo* record, CKx16Locator* locator, const std::string& broadcast);
    // A dotted text as four numbers, the first in the highest byte; 0 for anything else.
    static uint32_t ParseAddress(const std::string& text);
    // Whether the set bits of a netmask are one run from the top (0.0.0.0 counts as one).
    static bool IsContiguousMask(uint32_t mask);

    void OnWrite();
    // The sheet's OK: asks to write a change not yet written; true when the sheet may close.
    bool OnOk();
    bool Written() const { return m_written; }
    bool HasChanges() const;

private:
    // Blank octets: false after "Bad IP address format". Questionable values: false when declined.
    bool CheckAddresses(std::string& ip, std::string& mask, std::string& gateway);
    void TakeSaved();

    CKx16FoundInfo* m_record = nullptr;
    CKx16Locator* m_locator = nullptr;
    std::string m_broadcast;
    uint32_t m_savedIp = 0, m_savedMask = 0, m_savedGateway = 0;
    bool m_savedDhcp = false;
    bool m_written = false;

    CIpAddressCtrl* m_ip;
    CIpAddressCtrl* m_mask;
    CIpAddressCtrl* m_gateway;
    QLineEdit* m_name;
    QLineEdit* m_serial;
    QCheckBox* m_dhcp;
};
