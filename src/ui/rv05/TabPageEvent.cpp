#include "TabPageEvent.h"

#include "RvControlIds.h"
#include "RvIntField.h"
#include "rv05/RvTemplate.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Byte offsets from the start of the event data; each value is 16 bits wide, hence the steps of
// two.
constexpr size_t kPort = 0, kPolling = 2, kLimit = 4, kErrors = 6;
constexpr int kSecondsPerMinute = 60;
} // namespace

CTabPageEvent::CTabPageEvent(QWidget* parent) : CTabPageSSL(parent)
{
    auto field = [](const char* id, QWidget* parent) {
        auto* f = new CRvIntField(parent);
        f->setObjectName(QLatin1String(id));
        return f;
    };
    m_port = field(rvid::EventPort, this);
    auto* group = new QGroupBox(QStringLiteral("Auto monitoring"), this);
    m_polling = field(rvid::Polling, group);
    m_limit = field(rvid::TimeLimit, group);
    m_errors = field(rvid::MaxErrors, group);
    auto* templates = new QPushButton(QStringLiteral("Templates ..."), this);
    templates->setObjectName(QLatin1String(rvid::EventTemplates));
    auto* groupForm = new QFormLayout(group);
    groupForm->addRow(QStringLiteral("Pooling interval (ms)"), m_polling);
    groupForm->addRow(QStringLiteral("Time limit (min)"), m_limit);
    groupForm->addRow(QStringLiteral("Max. errors"), m_errors);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Receiving UDP port"), m_port);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(group);
    layout->addWidget(templates);
    layout->addStretch();
    connect(templates, &QPushButton::clicked, this, [this] {
        if (m_onTemplates) m_onTemplates();
    });
}

void CTabPageEvent::Load(const uint8_t* data)
{
    std::copy(data, data + m_data.size(), m_data.begin());
    m_port->SetValue(CRvUserConfig::Get16(m_data.data(), kPort));
    m_polling->SetValue(CRvUserConfig::Get16(m_data.data(), kPolling));
    // Stored in seconds as a signed 16-bit number and shown in whole minutes, cut towards zero: 90
    // shows as 1, and 0xFFC4, which is -60, shows as -1.
    m_limit->SetValue(int16_t(CRvUserConfig::Get16(m_data.data(), kLimit)) / kSecondsPerMinute);
    m_errors->SetValue(CRvUserConfig::Get16(m_data.data(), kErrors));
}

bool CTabPageEvent::Collect()
{
    long v = 0;
    if (m_port->IsChanged()) {
        // v is written only after Take has accepted it; a refusal ends Collect at once and leaves
        // this value and the later ones as they were.
        if (!m_port->Take(0, 65535, v)) return false;
        CRvUserConfig::Set16(m_data.data(), kPort, uint16_t(v));
    }
    if (m_polling->IsChanged()) {
        if (!m_polling->Take(0, 65535, v)) return false;
        CRvUserConfig::Set16(m_data.data(), kPolling, uint16_t(v));
    }
    // Seconds that are no whole minute stay as read until the user types a new limit.
    if (m_limit->IsChanged()) {
        // The limits come to -546 and 546 minutes, so that the seconds still fit 16 signed bits:
        // 546 * 60 is 32760, while 547 * 60 would be 32820, above 32767.
        if (!m_limit->Take(INT16_MIN / kSecondsPerMinute, INT16_MAX / kSecondsPerMinute, v)) return false;
        CRvUserConfig::Set16(m_data.data(), kLimit, uint16_t(int16_t(v * kSecondsPerMinute)));
    }
    if (m_errors->IsChanged()) {
        if (!m_errors->Take(0, 65535, v)) return false;
        CRvUserConfig::Set16(m_data.data(), kErrors, uint16_t(v));
    }
    return true;
}

// Both sources must hold kTableSize bytes. The fields are not touched, so typed values that are
// not yet collected survive.
void CTabPageEvent::SetTables(const uint8_t* requests, const uint8_t* responses)
{
    std::copy(requests, requests + CRvTemplate::kTableSize, m_data.begin() + kRequests);
    std::copy(responses, responses + CRvTemplate::kTableSize, m_data.begin() + kResponses);
}
