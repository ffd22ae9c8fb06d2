#pragma once
// "Server": the application's UDP port and its IP filter of four entries.
#include "controls/TabPageSSL.h"
#include "rv05/RvUserConfig.h"

#include <array>
#include <cstdint>

class CRvAddressEdit;
class CRvIntField;
class QCheckBox;

class CTabPageIpProt : public CTabPageSSL
{
    Q_OBJECT
public:
    using Data = std::array<uint8_t, CRvUserConfig::kServerDataSize>;
    explicit CTabPageIpProt(QWidget* parent = nullptr);
    void Load(const uint8_t* data);
    // false when the input is not valid (said).
    bool Collect();
    const Data& Get() const { return m_data; }

private:
    void OnUse(int entry, bool on);

    Data m_data{};
    CRvIntField* m_port;
    QCheckBox* m_use[CRvUserConfig::kFilterEntryCount];
    CRvAddressEdit* m_address[CRvUserConfig::kFilterEntryCount];
    bool m_shownUse[CRvUserConfig::kFilterEntryCount] = {};
    QString m_shownAddress[CRvUserConfig::kFilterEntryCount];
};
