/*
 * Builds a read-only page of labelled text boxes in two groups and fills it from a found-adapter
 * record. The constructor creates the boxes in Field order, so Fill and Text can reach each one by
 * its enumerator. Fill takes the strings from the record and lets the interface number decide how
 * the last two boxes read. It writes every box, so it can be called again for another record.
 */
#include "PpageKxSystem.h"

#include "discovery/Kx16FoundInfo.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
constexpr int kMacDigits = 12;
// Picked by Field value, so the order here must follow the enumerators, as must that of kFieldIds.
const char* const kLabels[CPpageKxSystem::FieldCount] = {
    "Target", "Identification", "RTOS version", "Model", "Boot loader version",
    "Hardware revision", "Device interface", "Physical device addr."};
}  // namespace

CPpageKxSystem::CPpageKxSystem(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Information"));
    auto* system = new QGroupBox(QStringLiteral("System"), this);
    auto* hardware = new QGroupBox(QStringLiteral("Hardware"), this);
    auto* sg = new QGridLayout(system);
    auto* hg = new QGridLayout(hardware);
    for (int i = 0; i < FieldCount; ++i) {
        QGroupBox* box = i < HwRevision ? system : hardware;
        QGridLayout* g = i < HwRevision ? sg : hg;
        // Rows start again at 0 in the second group: DevInterface is 6 and HwRevision is 5, so it
        // lands in row 1 of Hardware.
        const int row = i < HwRevision ? i : i - HwRevision;
        m_edits[i] = new QLineEdit(box);
        m_edits[i]->setObjectName(QLatin1String(kFieldIds[i]));
        m_edits[i]->setReadOnly(true);
        g->addWidget(new QLabel(QLatin1String(kLabels[i]), box), row, 0);
        g->addWidget(m_edits[i], row, 1);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(system);
    layout->addWidget(hardware);
    layout->addStretch(1);
}

QString CPpageKxSystem::MacText(const QString& stored)
{
    // Only the length is tested; the characters need not be hex digits.
    if (stored.size() != kMacDigits) return stored;
    QString out;
    for (int i = 0; i < kMacDigits; i += 2) {
        if (i) out += QLatin1Char(':');
        out += stored.mid(i, 2);
    }
    return out;
}

void CPpageKxSystem::Fill(const CKx16FoundInfo& r)
{
    m_edits[Target]->setText(QString::fromLatin1(r.m_target));
    m_edits[Identification]->setText(QString::fromLatin1(r.m_identification));
    m_edits[RtosVersion]->setText(QString::fromLatin1(r.m_rtosVersion));
    m_edits[Model]->setText(QString::fromLatin1(r.m_model));
    m_edits[BootVersion]->setText(QString::fromLatin1(r.m_bootVersion));
    m_edits[HwRevision]->setText(QString::fromLatin1(r.m_hwRevision));
    const QString mac = QString::fromLatin1(r.m_physAddress);
    if (r.m_devInterface == kEthernetInterface) {
        m_edits[DevInterface]->setText(QStringLiteral("%1 (Ethernet)").arg(r.m_devInterface));
        m_edits[PhysAddress]->setText(MacText(mac));
    } else {
        // Without this a refilled page would keep the Ethernet text of an earlier record.
        m_edits[DevInterface]->clear();
        m_edits[PhysAddress]->setText(mac);
    }
}

QString CPpageKxSystem::Text(Field f) const
{
    return f >= 0 && f < FieldCount ? m_edits[f]->text() : QString();
}
