#include "PpageKxNet.h"

#include "UiHost.h"
#include "app/CtrlInfoLog.h"
#include "controls/DialogButtons.h"
#include "controls/IpAddressCtrl.h"
#include "discovery/Kx16FoundInfo.h"
#include "discovery/Kx16Locator.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

namespace {

std::string Dotted(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return text;
}

uint32_t Value(const CIpAddressCtrl* c)
{
    uint32_t v = 0;
    return c->GetAddress(v) ? v : 0;
}

int FilledFields(const CIpAddressCtrl* c)
{
    int n = 0;
    for (int i = 0; i < 4; ++i) n += c->Field(i)->text().isEmpty() ? 0 : 1;
    return n;
}

bool Confirm(const QString& doubt)
{
    return CUiHost::Box(doubt + QStringLiteral(" Write anyway?"), QStringLiteral("Dravist"),
                        HB_YESNO | HB_ICONWARNING) == HB_IDYES;
}
}  // namespace

CPpageKxNet::CPpageKxNet(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Network"));
    m_ip = new CIpAddressCtrl(this);
    m_ip->setObjectName(QLatin1String(kIpId));
    m_mask = new CIpAddressCtrl(this);
    m_mask->setObjectName(QLatin1String(kNetmaskId));
    m_gateway = new CIpAddressCtrl(this);
    m_gateway->setObjectName(QLatin1String(kGatewayId));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QLatin1String(kNameId));
    m_name->setReadOnly(true);
    m_serial = new QLineEdit(this);
    m_serial->setObjectName(QLatin1String(kSerialId));
    m_serial->setReadOnly(true);
    m_dhcp = new QCheckBox(QStringLiteral("Use &DHCP"), this);
    m_dhcp->setObjectName(QLatin1String(kDhcpId));
    auto* write = MakeButton(this, QStringLiteral("Write"), kWriteId);
    connect(write, &QPushButton::clicked, this, &CPpageKxNet::OnWrite);

    auto* g = new QGridLayout(this);
    auto row = [&](int r, const char* text, QWidget* w) {
        auto* l = new QLabel(QLatin1String(text), this);
        l->setBuddy(w);
        g->addWidget(l, r, 0);
        g->addWidget(w, r, 1);
    };
    row(0, "&Serial number", m_serial);
    row(1, "&Name", m_name);
    row(2, "&IP", m_ip);
    row(3, "&Netmask", m_mask);
    row(4, "&Gateway", m_gateway);
    g->addWidget(m_dhcp, 5, 1);
    g->addWidget(write, 6, 1, Qt::AlignRight);
    g->setRowStretch(7, 1);
}

uint32_t CPpageKxNet::ParseAddress(const std::string& text)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (text.empty() || std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0;
    return ((a * 256 + b) * 256 + c) * 256 + d;
}

bool CPpageKxNet::IsContiguousMask(uint32_t mask)
{
    const uint32_t inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

void CPpageKxNet::Init(CKx16FoundInfo* record, CKx16Locator* locator, const std::string& broadcast)
{
    m_record = record;
    m_locator = locator;
    m_broadcast = broadcast;
    if (record) {
        m_name->setText(QString::fromLatin1(record->m_name));
        m_serial->setText(QString::fromLatin1(record->m_serial));
        m_savedDhcp = record->m_dhcp != 0;
        m_savedIp = ParseAddress(record->m_ip);
        m_savedMask = ParseAddress(record->m_netmask);
        m_savedGateway = ParseAddress(record->m_gateway);
    }
    // Without a record the saved values stay as they were and are shown again.
    m_ip->SetAddress(m_savedIp);
    m_mask->SetAddress(m_savedMask);
    m_gateway->SetAddress(m_savedGateway);
    m_dhcp->setChecked(m_savedDhcp);
}

// An incomplete address counts as a change by itself: Value reads it as 0, which would look
// unchanged beside a saved 0.
bool CPpageKxNet::HasChanges() const
{
    return Value(m_ip) != m_savedIp || Value(m_mask) != m_savedMask || Value(m_gateway) != m_savedGateway ||
           m_dhcp->isChecked() != m_savedDhcp || !m_ip->IsComplete() || !m_mask->IsComplete() ||
           !m_gateway->IsComplete();
}

bool CPpageKxNet::CheckAddresses(std::string& ip, std::string& mask, std::string& gateway)
{
    // Three addresses of four fields make 12, and all must be filled even when DHCP is checked.
    if (FilledFields(m_ip) + FilledFields(m_mask) + FilledFields(m_gateway) != 12) {
        CUiHost::Box(QStringLiteral("Bad IP address format"), QStringLiteral("Dravist: Error"), HB_OK | HB_ICONERROR);
        return false;
    }
    const uint32_t a = Value(m_ip), m = Value(m_mask), g = Value(m_gateway);
    ip = Dotted(a);
    mask = Dotted(m);
    gateway = Dotted(g);
    // The adapter takes what it is sent; settings that would cut it off are asked about first.
    if (m_dhcp->isChecked()) return true;
    // Yes here returns at once, without the gateway test, whose subnet comparison relies on a
    // usable mask.
    if (!IsContiguousMask(m) || m == 0)
        return Confirm(QStringLiteral("The netmask %1 is not a valid netmask.").arg(QString::fromStdString(mask)));
    if (g != 0 && (g & m) != (a & m))
        return Confirm(QStringLiteral("The gateway %1 is outside the subnet of %2/%3.")
                           .arg(QString::fromStdString(gateway), QString::fromStdString(ip), QString::fromStdString(mask)));
    return true;
}

void CPpageKxNet::TakeSaved()
{
    m_savedIp = Value(m_ip);
    m_savedMask = Value(m_mask);
    m_savedGateway = Value(m_gateway);
    m_savedDhcp = m_dhcp->isChecked();
}

void CPpageKxNet::OnWrite()
{
    if (!m_locator) return;
    std::string ip, mask, gateway;
    if (!CheckAddresses(ip, mask, gateway)) return;
    if (m_locator->IsSearching()) m_locator->Stop();
    const std::string serial = m_serial->text().toStdString();
    const int dhcp = m_dhcp->isChecked() ? 1 : 0;
    if (m_record)
        LogTextF(kLogPlain, "IP config. is going to change (old: IP: %s, M: %s, G: %s, Dhcp: %d)",
                 m_record->m_ip, m_record->m_netmask, m_record->m_gateway, m_record->m_dhcp);
    const int result = m_locator->SendIpConfig(m_broadcast.c_str(), serial.c_str(), ip.c_str(), mask.c_str(),
                                               gateway.c_str(), dhcp);
    TakeSaved();
    if (result != 0) {
        CUiHost::Box(QStringLiteral("Changing of configuration failed"), QStringLiteral("Dravist: Error"),
                     HB_OK | HB_ICONERROR);
        return;
    }
    if (m_record) {
        m_record->SetIp(ip.c_str());
        m_record->SetNetmask(mask.c_str());
        m_record->SetGateway(gateway.c_str());
        m_record->SetDhcp(dhcp);
    }
    m_written = true;
    CUiHost::Box(QStringLiteral("Network configuration written successfuly"), QStringLiteral("Dravist"),
                 HB_OK | HB_ICONINFORMATION);
}

bool CPpageKxNet::OnOk()
{
    if (!HasChanges()) return true;
    if (CUiHost::Box(QStringLiteral("New configuration is not written. Do you want to proceed it?"),
                     QStringLiteral("Dravist"), HB_YESNO | HB_ICONQUESTION) == HB_IDYES)
        OnWrite();
    return true;
}
