#include "TabPageSerProto.h"

#include "RvControlIds.h"
#include "RvIntField.h"
#include "rv05/RvTemplate.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr uint8_t kParityCodes[] = {0, 24, 8, 40, 56};  // None, Even, Odd, Mark, Space
constexpr size_t kDelay = CRvUserConfig::kFilterDelay - CRvUserConfig::kFilterData;
constexpr long kCharTimeoutMin = 10, kCharTimeoutMax = 5000;        // ms
constexpr long kPacketTimeoutMin = 500, kPacketTimeoutMax = 10000;  // ms
constexpr long kDelayMin = 0, kDelayMax = 30;                       // s

QComboBox* Combo(QWidget* parent, const char* id, const QStringList& items)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(id));
    c->addItems(items);
    return c;
}
} // namespace

// Gives the combo index of a rate, 12 for 9600, or -1 for a rate not in the list;
// setCurrentIndex(-1) then shows an empty combo.
int CTabPageSerProto::BaudEntry(uint32_t rate)
{
    for (size_t i = 0; i < std::size(kBauds); ++i)
        if (kBauds[i] == rate) return int(i);
    return -1;
}

// The reverse of ParityCode: code 8 gives entry 2, Odd. Unknown codes give -1.
int CTabPageSerProto::ParityEntry(uint8_t code)
{
    for (size_t i = 0; i < std::size(kParityCodes); ++i)
        if (kParityCodes[i] == code) return int(i);
    return -1;
}

// An entry outside the table, such as -1 for no selection, gives 0, the code for None.
uint8_t CTabPageSerProto::ParityCode(int entry)
{
    return entry >= 0 && entry < int(std::size(kParityCodes)) ? kParityCodes[entry] : 0;
}

CTabPageSerProto::CTabPageSerProto(QWidget* parent) : CTabPageSSL(parent)
{
    QStringList bauds;
    // Filled from kBauds in order, which lets BaudEntry and OnCombo use the combo index as the
    // table index.
    for (uint32_t b : kBauds) bauds << QString::number(b);
    m_port = Combo(this, rvid::PortSelect, {QStringLiteral("device link"), QStringLiteral("local link")});
    m_baud = Combo(this, rvid::Baud, bauds);
    m_parity = Combo(this, rvid::Parity, {QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd"),
                                          QStringLiteral("Mark"), QStringLiteral("Space")});
    m_data = Combo(this, rvid::DataBits, {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                                          QStringLiteral("8")});
    m_stop = Combo(this, rvid::StopBits, {QStringLiteral("1"), QStringLiteral("2")});
    m_flow = Combo(this, rvid::Flow, {QStringLiteral("None"), QStringLiteral("RTS/CTR"), QStringLiteral("XON/XOFF"),
                                      QStringLiteral("DTR/DSR")});
    m_packet = new CRvIntField(this);
    m_packet->setObjectName(QLatin1String(rvid::PacketTimeout));
    m_char = new CRvIntField(this);
    m_char->setObjectName(QLatin1String(rvid::CharTimeout));
    m_filterGroup = new QGroupBox(QStringLiteral("Packet Filter"), this);
    m_filterGroup->setObjectName(QLatin1String(rvid::FilterGroup));
    m_delay = new CRvIntField(m_filterGroup);
    m_delay->setObjectName(QLatin1String(rvid::FilterDelay));
    m_templates = new QPushButton(QStringLiteral("Templates ..."), m_filterGroup);
    m_templates->setObjectName(QLatin1String(rvid::SerialTemplates));
    auto* filterForm = new QFormLayout(m_filterGroup);
    filterForm->addRow(QStringLiteral("Delay (s)"), m_delay);
    filterForm->addRow(m_templates);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Port"), m_port);
    form->addRow(QStringLiteral("Baud rate"), m_baud);
    form->addRow(QStringLiteral("Parity"), m_parity);
    form->addRow(QStringLiteral("Data bits"), m_data);
    form->addRow(QStringLiteral("Stop bits"), m_stop);
    form->addRow(QStringLiteral("Flow control"), m_flow);
    form->addRow(QStringLiteral("Packet timeout (ms)"), m_packet);
    form->addRow(QStringLiteral("Character timeout (ms)"), m_char);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_filterGroup);
    layout->addStretch();

    // The combos have already stored their choices through OnCombo, so Collect is here for the
    // typed timeouts and delay. ShowPort comes last because it changes m_shownPort.
    connect(m_port, &QComboBox::activated, this, [this] {
        Collect();
        ShowPort();
    });
    // activated reports choices by the user only. The setCurrentIndex calls in ShowPort do not
    // trigger it, so showing a port never marks it as changed.
    connect(m_baud, &QComboBox::activated, this, [this] { OnCombo(ChangeBaud); });
    connect(m_parity, &QComboBox::activated, this, [this] { OnCombo(ChangeParity); });
    connect(m_data, &QComboBox::activated, this, [this] { OnCombo(ChangeData); });
    connect(m_stop, &QComboBox::activated, this, [this] { OnCombo(ChangeStop); });
    connect(m_flow, &QComboBox::activated, this, [this] { OnCombo(ChangeFlow); });
    connect(m_templates, &QPushButton::clicked, this, [this] {
        if (m_onTemplates) m_onTemplates();
    });
}

void CTabPageSerProto::Load(const tagRVPORTSETTINGS& port1, const tagRVPORTSETTINGS& port2, uint32_t charTimeout,
                            uint32_t packetTimeout, const uint8_t* filter, int version)
{
    m_ports[0] = port1;
    m_ports[1] = port2;
    // The given settings are the new starting point, so flags from earlier edits must not survive.
    m_changes[0] = m_changes[1] = 0;
    m_charTimeout = charTimeout;
    m_packetTimeout = packetTimeout;
    // filter points to the filter data itself and must hold kFilterDataSize bytes, unlike the
    // whole block that Differs takes.
    std::copy(filter, filter + m_filter.size(), m_filter.begin());
    m_version = version;
    m_char->SetValue(long(charTimeout));
    m_packet->SetValue(long(packetTimeout));
    m_delay->SetValue(CRvUserConfig::Get16(m_filter.data(), kDelay));
    // Configurations older than kPacketFilterVersion get the group greyed out; their filter bytes
    // are still copied and kept.
    const bool filterOn = version >= CRvUserConfig::kPacketFilterVersion;
    m_filterGroup->setEnabled(filterOn);
    m_port->setCurrentIndex(0);
    // Called directly, because setting the index from code does not raise activated.
    ShowPort();
}

void CTabPageSerProto::ShowPort()
{
    // With no selection the index is -1, which would reach outside m_ports, so the first port is
    // taken.
    m_shownPort = m_port->currentIndex() < 0 ? 0 : m_port->currentIndex();
    const tagRVPORTSETTINGS& s = m_ports[size_t(m_shownPort)];
    // A value the lists do not hold shows no entry; it is written only when the user picks one.
    m_baud->setCurrentIndex(BaudEntry(s.baudRate));
    m_parity->setCurrentIndex(ParityEntry(s.parity));
    // The list starts at 5 bits, so 8 data bits select entry 3; OnCombo adds the 5 again.
    m_data->setCurrentIndex(s.dataBits >= 5 && s.dataBits <= 8 ? s.dataBits - 5 : -1);
    m_stop->setCurrentIndex(s.stopBits >= 1 && s.stopBits <= 2 ? s.stopBits - 1 : -1);
    m_flow->setCurrentIndex(s.flow <= 3 ? s.flow : -1);
    // Flow control can be chosen for the first port only; the second shows its stored value greyed
    // out.
    m_flow->setEnabled(m_shownPort == 0);
}

// Stores the one setting named by flag in the port on screen. The other settings stay as loaded,
// including values that the lists cannot show.
void CTabPageSerProto::OnCombo(uint8_t flag)
{
    tagRVPORTSETTINGS& s = m_ports[size_t(m_shownPort)];
    switch (flag) {
    case ChangeBaud: {
        const int e = m_baud->currentIndex();
        s.baudRate = e >= 0 && e < int(std::size(kBauds)) ? kBauds[e] : kBaudBeyondList;
        break;
    }
    case ChangeParity: s.parity = ParityCode(m_parity->currentIndex()); break;
    case ChangeData: s.dataBits = uint8_t(m_data->currentIndex() + 5); break;
    case ChangeStop: s.stopBits = uint8_t(m_stop->currentIndex() + 1); break;
    case ChangeFlow: s.flow = uint8_t(m_flow->currentIndex()); break;
    // Leaves before the flag is recorded, so an unknown flag marks nothing as changed.
    default: return;
    }
    // Flags add up over several choices. Picking the entry already shown sets its flag as well,
    // since activated fires for that too.
    m_changes[size_t(m_shownPort)] |= flag;
}

bool CTabPageSerProto::Collect()
{
    // Every value is checked, typed or as read: a converter may hold any 32 bits here, and what this
    // tab takes is written back. The delay is checked only where the version offers the filter.
    long v = 0;
    if (!m_char->Take(kCharTimeoutMin, kCharTimeoutMax, v)) return false;
    m_charTimeout = uint32_t(v);
    if (!m_packet->Take(kPacketTimeoutMin, kPacketTimeoutMax, v)) return false;
    m_packetTimeout = uint32_t(v);
    if (m_version >= CRvUserConfig::kPacketFilterVersion) {
        if (!m_delay->Take(kDelayMin, kDelayMax, v)) return false;
        CRvUserConfig::Set16(m_filter.data(), kDelay, uint16_t(v));
    }
    return true;
}

bool CTabPageSerProto::Differs(const uint8_t* saved) const
{
    // Ports are judged by their flags, the rest by value. saved is the whole configuration block.
    // Typed numbers count only after Collect has taken them over.
    return m_changes[0] || m_changes[1] || m_charTimeout != CRvUserConfig::Get32(saved, CRvUserConfig::kCharTimeout) ||
           m_packetTimeout != CRvUserConfig::Get32(saved, CRvUserConfig::kPacketTimeout) ||
           !std::equal(m_filter.begin(), m_filter.end(), saved + CRvUserConfig::kFilterData);
}

// Replaces the start of the filter data, where the ignored-packet table lies. No flag is needed,
// as Differs compares these bytes.
void CTabPageSerProto::SetIgnoredTable(const uint8_t* table)
{
    std::copy(table, table + CRvTemplate::kTableSize, m_filter.begin());
}
