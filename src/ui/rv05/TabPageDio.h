#pragma once
// "Digital inputs": the inputs' server port and address, and per input whether it is watched, its
// name, its contact type and its severity.
#include "controls/TabPageSSL.h"
#include "rv05/RvUserConfig.h"

#include <array>
#include <cstdint>

class CRvIntField;
class QCheckBox;
class QComboBox;
class QLineEdit;

class CTabPageDio : public CTabPageSSL
{
    Q_OBJECT
public:
    using Data = std::array<uint8_t, CRvUserConfig::kDiSize>;
    static constexpr int kInputs = int(CRvUserConfig::kDiInputs);
    explicit CTabPageDio(QWidget* parent = nullptr);
    void Load(const uint8_t* data);
    bool Collect();
    const Data& Get() const { return m_data; }

private:
    void EnableRow(int input, bool on);

    Data m_data{};
    CRvIntField* m_port;
    CRvIntField* m_address;
    QCheckBox* m_use[kInputs];
    QLineEdit* m_name[kInputs];
    QComboBox* m_contact[kInputs];
    QComboBox* m_severity[kInputs];
    bool m_shownUse[kInputs] = {};
    int m_shownContact[kInputs] = {}, m_shownSeverity[kInputs] = {};
    QString m_shownName[kInputs];
};
