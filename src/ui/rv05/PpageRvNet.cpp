#include "PpageRvNet.h"

#include "RvAddressEdit.h"
#include "RvControlIds.h"
#include "RvWorker.h"
#include "UiHost.h"
#include "app/ResStrings.h"
#include "controls/ColorStatic.h"
#include "discovery/IpHlpApi.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/NEUpgTools.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// Red sits in the lowest byte of these colours, as in a COLORREF.
constexpr uint32_t kRed = 0x0000FF, kBlack = 0;
const QString kTitle = QStringLiteral("Dravist");

QString Dotted(uint32_t v)
{
    return CRvAddressEdit::Format(v);
}
} // namespace

CPpageRvNet::CPpageRvNet(QWidget* parent) : CRvPage(parent)
{
    setObjectName(QLatin1String(rvid::NetPage));
    m_mode = new QComboBox(this);
    m_mode->setObjectName(QLatin1String(rvid::IpMode));
    m_mode->addItems({QStringLiteral("STATIC"), QStringLiteral("DHCP"), QStringLiteral("BOOTP"),
                      QStringLiteral("DHCP+BOOTP")});
    m_ip = new CRvAddressEdit(this);
    m_ip->setObjectName(QLatin1String(rvid::IpAddress));
    m_mask = new CRvAddressEdit(this);
    m_mask->setObjectName(QLatin1String(rvid::Netmask));
    m_gateway = new CRvAddressEdit(this);
    m_gateway->setObjectName(QLatin1String(rvid::Gateway));
    m_mac = new QLineEdit(this);
    m_mac->setObjectName(QLatin1String(rvid::Mac));
    m_mac->setReadOnly(true);
    m_write = new QPushButton(QStringLiteral("Write"), this);
    m_write->setObjectName(QLatin1String(rvid::NetWrite));
    m_write->setEnabled(false);
    m_locate = new QPushButton(QStringLiteral("Start Locate"), this);
    m_locate->setObjectName(QLatin1String(rvid::Locate));
    m_warnGroup = new QGroupBox(this);
    m_warnGroup->setObjectName(QLatin1String(rvid::WarnGroup));
    m_warnTitle = new CColorStatic(QStringLiteral("Incorrect configuration"), m_warnGroup);
    m_warnTitle->setObjectName(QLatin1String(rvid::WarnTitle));
    m_warnText = new CColorStatic(m_warnGroup);
    m_warnText->setObjectName(QLatin1String(rvid::WarnText));
    auto* warnLayout = new QVBoxLayout(m_warnGroup);
    warnLayout->addWidget(m_warnTitle);
    warnLayout->addWidget(m_warnText);
    m_warnGroup->hide();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("IP mode"), m_mode);
    form->addRow(QStringLiteral("IP address"), m_ip);
    form->addRow(QStringLiteral("Netmask"), m_mask);
    form->addRow(QStringLiteral("Gateway"), m_gateway);
    form->addRow(QStringLiteral("MAC address"), m_mac);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_write);
    buttons->addWidget(m_locate);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    m_notRead = MakeNotReadNote();
    layout->addWidget(m_notRead);
    layout->addLayout(buttons);
    layout->addWidget(m_warnGroup);
    layout->addStretch();

    connect(m_mode, &QComboBox::currentIndexChanged, this, &CPpageRvNet::OnModeChanged);
    connect(m_ip, &QLineEdit::textEdited, this, [this] { OnChanged(ChangeAddress); });
    connect(m_mask, &QLineEdit::textEdited, this, [this] { OnChanged(ChangeNetmask); });
    connect(m_gateway, &QLineEdit::textEdited, this, [this] { OnChanged(ChangeGateway); });
    connect(m_write, &QPushButton::clicked, this, &CPpageRvNet::Write);
    connect(m_locate, &QPushButton::clicked, this, &CPpageRvNet::OnLocate);
}

void CPpageRvNet::Prepare(CRv05FoundInfo* record, bool reachable)
{
    m_record = record;
    m_reachable = reachable;
    m_loading = true;
    if (record) {
        // The address comes with the converter's search answer; the rest only with its read. What
        // was not read stays empty and unpicked, and is written only when the user enters it.
        const bool read = record->WasRead(CRv05FoundInfo::ReadNetwork);
        m_saved[0] = read ? uint32_t(record->m_ipMode) : uint32_t(-1);
        m_saved[1] = record->m_ipValue;
        m_saved[2] = read ? record->m_netmaskValue : 0;
        m_saved[3] = read ? record->m_gatewayValue : 0;
        m_ip->SetValue(m_saved[1]);
        if (read) {
            m_mask->SetValue(m_saved[2]);
            m_gateway->SetValue(m_saved[3]);
        } else {
            m_mask->clear();
            m_gateway->clear();
        }
        ShowNotRead(m_notRead, read ? QString() : QStringLiteral("IP mode, netmask and gateway"));
        m_mac->setText(QString::fromLatin1(record->m_macText));
        // A mode the list does not know shows no entry and is written only when the user picks one.
        const int mode = int(m_saved[0]);
        m_mode->setCurrentIndex(mode >= 0 && mode < 4 ? mode : -1);
        if (record->m_subnetCheck) RunSubnetCheck();
    } else {
        ShowNotRead(m_notRead, QString());
        m_ip->clear();
        m_mask->clear();
        m_gateway->clear();
        m_mac->clear();
        m_mode->setCurrentIndex(-1);
    }
    m_loading = false;
    ShowFields();
}

void CPpageRvNet::ShowFields()
{
    // Index 0 is STATIC: in the other modes, or with none picked, the addresses cannot be typed.
    const bool isStatic = m_mode->currentIndex() == 0;
    m_ip->setEnabled(isStatic);
    m_mask->setEnabled(isStatic);
    m_gateway->setEnabled(isStatic);
    m_write->setEnabled(m_writeEnabled);
}

QString CPpageRvNet::SubnetWarning(uint32_t local, uint32_t netmask, uint32_t converter)
{
    // Only the bits set in the netmask count: if its last octet is 0, two addresses that differ
    // just in their last octet give an empty string, which means no warning.
    if ((local & netmask) == (converter & netmask)) return QString();
    const uint32_t network = local & netmask;
    uint32_t last = network | ~netmask;
    // The broadcast address is nobody's: the range ends one before it.
    if ((last >> 24) == 255) last = (last & 0x00FFFFFFu) | (254u << 24);
    QString format = QString::fromStdString(LoadResString(IDS_BEST_INTERFACE_SETTINGS));
    // The resource text carries a backslash and an n as two characters; they become real line
    // breaks here.
    format.replace(QLatin1String("\\n"), QLatin1String("\n"));
    const QByteArray f = format.toUtf8();
    char text[512];
    // The resource text is the format, so its placeholders must be strings in this order: local
    // address, start of the range, end of the range, netmask. A longer result is cut to 511 bytes.
    std::snprintf(text, sizeof text, f.constData(), Dotted(local).toUtf8().constData(),
                  Dotted(network).toUtf8().constData(), Dotted(last).toUtf8().constData(),
                  Dotted(netmask).toUtf8().constData());
    return QString::fromUtf8(text);
}

void CPpageRvNet::RunSubnetCheck()
{
    CIpHlpApi* ip = CIpHlpApi::Instance();
    // address goes in as the converter's address and comes back as that of the local interface
    // chosen for it; if the lookup fails there is no warning.
    uint32_t address = m_saved[1], netmask = 0;
    if (!ip || !ip->GetBestInterfaceAddress(address, netmask)) return;
    const QString warning = SubnetWarning(address, netmask, m_saved[1]);
    if (warning.isEmpty()) return;
    m_warnTitle->SetTextColour(kRed);
    m_warnTitle->UseBoldFont();
    m_warnText->SetTextColour(kBlack);
    m_warnText->UseBoldFont();
    m_warnText->setText(warning);
    m_warnGroup->show();
}

void CPpageRvNet::OnModeChanged(int)
{
    if (m_loading) return;
    OnChanged(ChangeMode);
}

void CPpageRvNet::OnChanged(int flag)
{
    // The bits add up over several edits and are cleared only at the end of a successful Write.
    m_changes |= uint8_t(flag);
    if (!m_writeEnabled && m_changes) m_writeEnabled = true;
    ShowFields();
}

void CPpageRvNet::Write()
{
    if (!m_record) return;
    uint32_t values[CNEUpgTools::NetCount] = {uint32_t(-1), CNEUpgTools::kNotWritten, CNEUpgTools::kNotWritten,
                                              CNEUpgTools::kNotWritten};
    if (m_changes & ChangeMode) values[0] = uint32_t(m_mode->currentIndex());
    CRvAddressEdit* edits[] = {m_ip, m_mask, m_gateway};
    for (int i = 0; i < 3; ++i) {
        if (!(m_changes & (ChangeAddress << i))) continue;
        uint32_t v = 0;
        if (!edits[i]->Value(v)) {
            CUiHost::Box(QStringLiteral("Please enter a complete address."), kTitle, HB_OK | HB_ICONERROR);
            edits[i]->setFocus();
            return;
        }
        values[i + 1] = v;
    }
    // The write goes to the interface the converter named when it was read.
    if (!m_record->WasRead(CRv05FoundInfo::ReadNetwork)) {
        CUiHost::Box(QStringLiteral("The converter's network settings were not read; nothing was written"), kTitle,
                     HB_OK | HB_ICONERROR);
        return;
    }
    CRv05FoundInfo* record = m_record;
    if (CRvWorker::Run(window(), [record] { return CNEUpgTools().Login(record, nullptr); }) != 0) {
        CUiHost::Box(QString::fromStdString(LoadResString(IDS_USER_NOT_LOGGED)), kTitle, HB_OK | HB_ICONERROR);
        return;
    }
    const bool restart = !m_reachable;
    const int r = CRvWorker::Run(window(), [record, &values, restart] {
        return CNEUpgTools().WriteNetworkConfig(record, values, true, restart);
    });
    if (r != 0) {
        CUiHost::Box(QString::fromStdString(LoadResString(IDS_CONFIG_PARTLY_WRITTEN)), kTitle, HB_OK | HB_ICONERROR);
        return;
    }
    if (m_reachable) {
        ++m_pending;
    } else {
        CRvWorker::Run(window(), [record] {
            CNEUpgTools().Logout(record);
            return 0;
        });
        m_pending = 0;
    }
    if (m_changes & ChangeMode) m_saved[0] = values[0];
    for (int i = 0; i < 3; ++i)
        if (m_changes & (ChangeAddress << i)) {
            m_saved[i + 1] = values[i + 1];
            edits[i]->SetValue(values[i + 1]);
        }
    m_changes = 0;
    m_writeEnabled = false;
    m_record->m_changed = 1;
    ShowFields();
}

void CPpageRvNet::OnLocate()
{
    if (!m_record) return;
    CRv05FoundInfo* record = m_record;
    // The button's label is the state: a click on Start Locate starts it and turns the label to
    // Stop Locate, whatever the calls return.
    const bool start = m_locate->text().contains(QLatin1String("Start"));
    CRvWorker::Run(window(), [record, start] {
        CNEUpgTools t;
        if (start) t.StartLocate(record);
        else t.StopLocate(record);
        return 0;
    });
    m_locate->setText(start ? QStringLiteral("Stop Locate") : QStringLiteral("Start Locate"));
}

bool CPpageRvNet::OnKillActive()
{
    // The result is true whatever the answer and whatever Write achieved; a No leaves m_changes
    // set, so the next call asks again.
    if (m_changes &&
        CUiHost::Box(QString::fromStdString(LoadResString(IDS_CONFIG_NOT_WRITTEN)), kTitle,
                     HB_YESNO | HB_ICONQUESTION) == HB_IDYES)
        Write();
    return true;
}

void CPpageRvNet::OnOK()
{
    // The session is ended here only if this page wrote something over it and it is still open.
    if (!m_record || m_pending == 0 || !m_record->IsLoggedIn()) {
        m_pending = 0;
        return;
    }
    EndSession(m_record, true);
    m_pending = 0;
}

void CPpageRvNet::OnCancel()
{
    bool attached = false;
    if (!m_record) return;
    m_record->IsLoggedIn(&attached);
    // An attached session is logged out too, even when IsLoggedIn itself answers false.
    if (!attached && !m_record->IsLoggedIn()) return;
    CRv05FoundInfo* record = m_record;
    CRvWorker::Run(window(), [record] {
        CNEUpgTools().Logout(record);
        return 0;
    });
}
