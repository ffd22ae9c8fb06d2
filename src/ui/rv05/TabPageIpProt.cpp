/*
 * Edits the server port and the IP filter on a private copy of the server data. Load fills the
 * controls and remembers the filter as shown; Collect compares against that and rewrites the count
 * and all entries together, or leaves the filter bytes alone. An address of zero marks an unused
 * entry, in both directions.
 */
#include "TabPageIpProt.h"

#include "RvAddressEdit.h"
#include "RvControlIds.h"
#include "RvIntField.h"
#include "UiHost.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>

namespace {
// Offsets in the configuration block made relative to the server data, because m_data starts
// there.
constexpr size_t kPort = CRvUserConfig::kServerPort - CRvUserConfig::kServerData;
constexpr size_t kCount = CRvUserConfig::kFilterCount - CRvUserConfig::kServerData;
constexpr size_t kEntries = CRvUserConfig::kFilterEntries - CRvUserConfig::kServerData;
} // namespace

CTabPageIpProt::CTabPageIpProt(QWidget* parent) : CTabPageSSL(parent)
{
    m_port = new CRvIntField(this);
    m_port->setObjectName(QLatin1String(rvid::ServerPort));
    auto* group = new QGroupBox(QStringLiteral("IP filter"), this);
    auto* grid = new QGridLayout(group);
    for (int i = 0; i < int(CRvUserConfig::kFilterEntryCount); ++i) {
        m_use[i] = new QCheckBox(QStringLiteral("%1.").arg(i + 1), group);
        m_use[i]->setObjectName(QString::fromLatin1(rvid::FilterUse).arg(i + 1));
        m_address[i] = new CRvAddressEdit(group);
        m_address[i]->setObjectName(QString::fromLatin1(rvid::FilterAddress).arg(i + 1));
        grid->addWidget(m_use[i], i, 0);
        grid->addWidget(m_address[i], i, 1);
        // clicked comes only from the user. With toggled, the setChecked calls in Load would run
        // OnUse too and pull the focus into the address fields.
        connect(m_use[i], &QCheckBox::clicked, this, [this, i](bool on) { OnUse(i, on); });
    }
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Server UDP port"), this), 0, 0);
    layout->addWidget(m_port, 0, 1);
    layout->addWidget(group, 1, 0, 1, 2);
    layout->setRowStretch(2, 1);
}

void CTabPageIpProt::Load(const uint8_t* data)
{
    std::copy(data, data + m_data.size(), m_data.begin());
    m_port->SetValue(CRvUserConfig::Get16(m_data.data(), kPort));
    for (int i = 0; i < int(CRvUserConfig::kFilterEntryCount); ++i) {
        // Each entry takes 4 bytes, so entry i lies 4 * i bytes after the first: the third one at
        // kEntries + 8.
        const uint32_t a = CRvUserConfig::Get32(m_data.data(), kEntries + 4 * size_t(i));
        m_use[i]->setChecked(a != 0);
        m_address[i]->SetValue(a);
        m_address[i]->setEnabled(a != 0);
        m_shownUse[i] = a != 0;
        // Read back from the control rather than formatted here, so that Collect compares two
        // texts produced by the same control.
        m_shownAddress[i] = m_address[i]->text();
    }
}

void CTabPageIpProt::OnUse(int entry, bool on)
{
    m_address[entry]->setEnabled(on);
    if (on) m_address[entry]->setFocus();
}

bool CTabPageIpProt::Collect()
{
    long port = 0;
    if (m_port->IsChanged()) {
        if (!m_port->Take(0, 65535, port)) return false;
        CRvUserConfig::Set16(m_data.data(), kPort, uint16_t(port));
    }
    bool changed = false;
    // A row counts as changed when its tick differs, or when it is ticked and its address text
    // differs. The address of an unticked row does not matter, as it is stored as zero.
    for (int i = 0; i < int(CRvUserConfig::kFilterEntryCount); ++i)
        changed |= m_use[i]->isChecked() != m_shownUse[i] ||
                   (m_use[i]->isChecked() && m_address[i]->text() != m_shownAddress[i]);
    // An untouched filter keeps its bytes, even a count that does not match its entries.
    if (!changed) return true;
    // Starts as zeros, so rows skipped below are written as unused entries.
    uint32_t values[CRvUserConfig::kFilterEntryCount] = {};
    uint16_t count = 0;
    for (int i = 0; i < int(CRvUserConfig::kFilterEntryCount); ++i) {
        if (!m_use[i]->isChecked()) continue;
        // The values gather in a local array, so an incomplete address in a later row leaves the
        // stored filter as it was.
        if (!m_address[i]->Value(values[i])) {
            CUiHost::Box(QStringLiteral("Please enter a complete address."), QStringLiteral("Dravist"),
                         HB_OK | HB_ICONWARNING);
            m_address[i]->setFocus();
            return false;
        }
        ++count;
    }
    // Entries keep their row instead of moving up: with rows 1 and 3 ticked, the count is 2 and
    // the second and fourth entries are zero.
    CRvUserConfig::Set16(m_data.data(), kCount, count);
    for (int i = 0; i < int(CRvUserConfig::kFilterEntryCount); ++i)
        CRvUserConfig::Set32(m_data.data(), kEntries + 4 * size_t(i), values[i]);
    return true;
}
