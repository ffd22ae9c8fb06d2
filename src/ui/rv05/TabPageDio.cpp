/*
 * Edits the digital input settings on a private copy of their bytes. Load copies the bytes, fills
 * the controls and remembers what each one showed; Collect writes back only what differs from
 * that, so values nobody touched keep their exact bytes. Get then hands out the copy, so Collect
 * has to succeed first for it to hold the user's edits.
 */
#include "TabPageDio.h"

#include "RvControlIds.h"
#include "RvIntField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace {
using C = CRvUserConfig;
// One short of the name field. Names are stored as Latin-1, one byte per character, so a limit in
// characters is also a limit in bytes.
constexpr int kNameChars = int(C::kDiNameSize) - 1;
} // namespace

CTabPageDio::CTabPageDio(QWidget* parent) : CTabPageSSL(parent)
{
    m_port = new CRvIntField(this);
    m_port->setObjectName(QLatin1String(rvid::DiPort));
    m_address = new CRvIntField(this);
    m_address->setObjectName(QLatin1String(rvid::DiAddress));
    auto* group = new QGroupBox(QStringLiteral("DI Configuration"), this);
    auto* grid = new QGridLayout(group);
    for (int i = 0; i < kInputs; ++i) {
        m_use[i] = new QCheckBox(QStringLiteral("%1.").arg(i + 1), group);
        m_use[i]->setObjectName(QString::fromLatin1(rvid::DiUse).arg(i + 1));
        m_name[i] = new QLineEdit(group);
        m_name[i]->setObjectName(QString::fromLatin1(rvid::DiName).arg(i + 1));
        m_name[i]->setMaxLength(kNameChars);
        m_contact[i] = new QComboBox(group);
        m_contact[i]->setObjectName(QString::fromLatin1(rvid::DiContact).arg(i + 1));
        m_contact[i]->addItems({QStringLiteral("NO"), QStringLiteral("NC")});
        m_severity[i] = new QComboBox(group);
        m_severity[i]->setObjectName(QString::fromLatin1(rvid::DiSeverity).arg(i + 1));
        m_severity[i]->addItems({QStringLiteral("Critical"), QStringLiteral("Warning"), QStringLiteral("Inform."),
                                 QStringLiteral("OK")});
        grid->addWidget(m_use[i], i, 0);
        grid->addWidget(m_name[i], i, 1);
        grid->addWidget(m_contact[i], i, 2);
        grid->addWidget(m_severity[i], i, 3);
        // toggled also fires when code changes the box, but not when the state stays the same,
        // which is why Load calls EnableRow itself.
        connect(m_use[i], &QCheckBox::toggled, this, [this, i](bool on) { EnableRow(i, on); });
    }
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Server UDP port"), this), 0, 0);
    layout->addWidget(m_port, 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("Address"), this), 1, 0);
    layout->addWidget(m_address, 1, 1);
    layout->addWidget(group, 2, 0, 1, 2);
    layout->setRowStretch(3, 1);
}

// The check box itself stays enabled, otherwise a row that is off could not be switched on again.
void CTabPageDio::EnableRow(int i, bool on)
{
    m_name[i]->setEnabled(on);
    m_contact[i]->setEnabled(on);
    m_severity[i]->setEnabled(on);
}

void CTabPageDio::Load(const uint8_t* data)
{
    // Reads m_data.size() bytes, so data must point to at least kDiSize of them.
    std::copy(data, data + m_data.size(), m_data.begin());
    const uint8_t* d = m_data.data();
    m_port->SetValue(C::Get16(d, C::kDiPort));
    m_address->SetValue(d[C::kDiAddress]);
    for (int i = 0; i < kInputs; ++i) {
        // One bit per input, lowest bit first: a byte of 5 ticks inputs 1 and 3 and leaves the
        // others clear.
        m_shownUse[i] = d[C::kDiEnabled] >> i & 1;
        m_shownContact[i] = d[C::kDiContact] >> i & 1;
        m_shownSeverity[i] = C::SeverityEntry(d[C::kDiSeverity + size_t(i)]);
        m_shownName[i] = QString::fromLatin1(C::DiName(d, i).c_str());
        m_use[i]->setChecked(m_shownUse[i]);
        m_name[i]->setText(m_shownName[i]);
        // The bit serves as the list index: 0 selects NO and 1 selects NC, so the order of the two
        // entries must stay.
        m_contact[i]->setCurrentIndex(m_shownContact[i]);
        m_severity[i]->setCurrentIndex(m_shownSeverity[i]);
        EnableRow(i, m_shownUse[i]);
    }
}

bool CTabPageDio::Collect()
{
    uint8_t* d = m_data.data();
    long v = 0;
    // Each range matches the width of its target, 16 bits here and 8 bits for the address, so the
    // casts cut nothing off.
    if (m_port->IsChanged()) {
        if (!m_port->Take(0, 65535, v)) return false;
        C::Set16(d, C::kDiPort, uint16_t(v));
    }
    if (m_address->IsChanged()) {
        if (!m_address->Take(0, 255, v)) return false;
        d[C::kDiAddress] = uint8_t(v);
    }
    // Bit by bit, so that the bits of inputs this page does not show stay as read.
    for (int i = 0; i < kInputs; ++i) {
        const uint8_t bit = uint8_t(1 << i);
        // Sets or clears just this input's bit: with a byte of 5, unticking input 3 gives bit 4,
        // and 5 & ~4 leaves 1.
        if (m_use[i]->isChecked() != m_shownUse[i])
            d[C::kDiEnabled] = m_use[i]->isChecked() ? d[C::kDiEnabled] | bit : d[C::kDiEnabled] & ~bit;
        if (m_contact[i]->currentIndex() != m_shownContact[i])
            d[C::kDiContact] = m_contact[i]->currentIndex() == 1 ? d[C::kDiContact] | bit : d[C::kDiContact] & ~bit;
        // An index of -1 means that no entry is selected; there is nothing to encode then and the
        // byte stays as it was.
        if (m_severity[i]->currentIndex() != m_shownSeverity[i] && m_severity[i]->currentIndex() >= 0)
            d[C::kDiSeverity + size_t(i)] = C::SeverityCode(m_severity[i]->currentIndex());
        if (m_name[i]->text() != m_shownName[i]) C::SetDiName(d, i, m_name[i]->text().toLatin1().toStdString());
    }
    return true;
}
