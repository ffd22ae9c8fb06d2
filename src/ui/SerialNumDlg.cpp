#include "SerialNumDlg.h"

#include "controls/ColorStatic.h"
#include "controls/DialogButtons.h"
#include "controls/HexEdit.h"
#include "controls/IpAddressCtrl.h"
#include "links/dHandle.h"
#include "UiHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
const char* const kSerialHeading =
    "Dravist couldn't retrieve IPC@CHIP serial number! This is necessary to upgrade BIOS !!!";
const char* const kNetworkHeading =
    "Dravist couldn't retrieve network configuration! This is necessary to upgrade BIOS !!!";
const char* const kBothHeading =
    "Dravist couldn't retrieve network config. and serial number! This is necessary to upgrade BIOS !!!";

bool IsHexDigits(const QString& text, int length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), CHexEdit::IsHexDigit);
}

QString Dotted(const CIpAddressCtrl* c)
{
    uint32_t v = 0;
    if (!c->GetAddress(v)) v = 0;
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}
}  // namespace

CSerialNumDlg::CSerialNumDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("155"));
    setWindowTitle(QStringLiteral("IPC@CHIP Serial numer"));
    setModal(false);

    m_heading = new CColorStatic(QLatin1String(kSerialHeading), this);
    m_heading->setObjectName(QLatin1String(kHeadingId));
    m_heading->UseBoldFont();
    m_heading->setWordWrap(true);

    m_serialGroup = new QGroupBox(QStringLiteral("What do you know"), this);
    m_serialGroup->setObjectName(QLatin1String(kSerialGroupId));
    m_serialRadio = new QRadioButton(QStringLiteral("&Serial number"), m_serialGroup);
    m_serialRadio->setObjectName(QLatin1String(kSerialRadioId));
    m_macRadio = new QRadioButton(QStringLiteral("&MAC address"), m_serialGroup);
    m_macRadio->setObjectName(QLatin1String(kMacRadioId));
    m_nothingRadio = new QRadioButton(QStringLiteral("&Nothing"), m_serialGroup);
    m_nothingRadio->setObjectName(QLatin1String(kNothingRadioId));
    m_serialEdit = new CHexEdit(m_serialGroup);
    m_serialEdit->setObjectName(QLatin1String(kSerialEditId));
    m_serialEdit->setMaxLength(kSerialLength);
    m_macEdit = new CHexEdit(m_serialGroup);
    m_macEdit->setObjectName(QLatin1String(kMacEditId));
    m_macEdit->setMaxLength(kMacLength);
    // Both edits report their focus changes to eventFilter, which keeps the radio buttons in step
    // with them.
    m_serialEdit->installEventFilter(this);
    m_macEdit->installEventFilter(this);
    auto* sg = new QGridLayout(m_serialGroup);
    sg->addWidget(m_serialRadio, 0, 0);
    sg->addWidget(m_serialEdit, 0, 1);
    sg->addWidget(m_macRadio, 1, 0);
    sg->addWidget(m_macEdit, 1, 1);
    sg->addWidget(m_nothingRadio, 2, 0);

    m_netGroup = new QGroupBox(this);
    m_netGroup->setObjectName(QLatin1String(kNetGroupId));
    m_mask = new CIpAddressCtrl(m_netGroup);
    m_mask->setObjectName(QLatin1String(kMaskId));
    m_gateway = new CIpAddressCtrl(m_netGroup);
    m_gateway->setObjectName(QLatin1String(kGatewayId));
    m_dhcp = new QCheckBox(QStringLiteral("DHCP"), m_netGroup);
    m_dhcp->setObjectName(QLatin1String(kDhcpId));
    m_unknown = new QCheckBox(QStringLiteral("No, I don't"), m_netGroup);
    m_unknown->setObjectName(QLatin1String(kUnknownId));
    auto* ng = new QGridLayout(m_netGroup);
    ng->addWidget(new QLabel(QStringLiteral("Mask"), m_netGroup), 0, 0);
    ng->addWidget(m_mask, 0, 1);
    ng->addWidget(new QLabel(QStringLiteral("Gateway"), m_netGroup), 1, 0);
    ng->addWidget(m_gateway, 1, 1);
    ng->addWidget(m_dhcp, 2, 0);
    ng->addWidget(m_unknown, 2, 1);

    QHBoxLayout* buttons = MakeOkCancelRow(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addWidget(m_serialGroup);
    layout->addWidget(m_netGroup);
    layout->addLayout(buttons);
    m_nothingRadio->setChecked(true);
}

// Puts the dialog back to a blank state before each request, because the same object is used again
// and would otherwise show or return earlier answers. The closed event is reset here too, so this
// must run before anything waits on it.
void CSerialNumDlg::Setup(int mode, const std::string& address)
{
    m_mode = mode;
    m_result.clear();
    m_closed.Reset();
    m_heading->setText(QLatin1String(kSerialHeading));
    m_netGroup->setTitle(QString());
    // In network mode this choice stays, so accept takes the branch that needs no serial number
    // and leaves it empty.
    m_nothingRadio->setChecked(true);
    m_serialEdit->clear();
    m_macEdit->clear();
    m_dhcp->setChecked(false);
    m_unknown->setChecked(false);
    m_mask->ClearAddress();
    m_gateway->ClearAddress();
    setResult(QDialog::Rejected);
    if (mode == ModeSerial || mode == ModeBoth) {
        m_serialEdit->setMaxLength(kSerialLength);
        m_macEdit->setMaxLength(kMacLength);
        m_serialEdit->setFocus();
        // Set directly rather than left to the focus event, since the dialog may still be hidden
        // and get its focus only when shown.
        m_serialRadio->setChecked(true);
    }
    if (mode == ModeNetwork || mode == ModeBoth) {
        m_heading->setText(QLatin1String(kNetworkHeading));
        m_netGroup->setTitle(QStringLiteral("Do you know detailed config. for %1").arg(QString::fromStdString(address)));
    }
    // Must come after the network block, which has just set its own heading for this mode as well.
    if (mode == ModeBoth) m_heading->setText(QLatin1String(kBothHeading));
    m_netGroup->setEnabled(mode != ModeSerial);
    m_serialGroup->setEnabled(mode != ModeNetwork);
}

bool CSerialNumDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The edit that takes the focus chooses its radio button.
    if (event->type() == QEvent::FocusIn) {
        if (watched == m_serialEdit) m_serialRadio->setChecked(true);
        else if (watched == m_macEdit) m_macRadio->setChecked(true);
    }
    // The event is passed on, so the edit still handles its focus as usual.
    return QDialog::eventFilter(watched, event);
}

int CSerialNumDlg::Choice() const
{
    if (m_serialRadio->isChecked()) return ChoiceSerial;
    if (m_macRadio->isChecked()) return ChoiceMac;
    return ChoiceNothing;
}

// Leaves the three outputs as they were when it returns false, so a caller must test the result
// before using them.
bool CSerialNumDlg::GetNetworkConfig(std::string& mask, std::string& gateway, int& dhcp) const
{
    if (m_unknown->isChecked()) return false;
    mask = Dotted(m_mask).toStdString();
    gateway = Dotted(m_gateway).toStdString();
    dhcp = m_dhcp->isChecked() ? 1 : 0;
    return true;
}

void CSerialNumDlg::accept()
{
    if (CUiHost::Box(QStringLiteral("BE CAREFUL!!! Are you sure with this parameters? "), QStringLiteral("WARNING"),
                     HB_YESNO | HB_ICONWARNING) != HB_IDYES)
        return;
    QString serial;
    switch (Choice()) {
    case ChoiceSerial:
        // Checked after trimming, whatever way the text came in (a paste passes no key filter).
        serial = m_serialEdit->text().trimmed();
        if (!IsHexDigits(serial, kSerialLength)) {
            CUiHost::Box(QStringLiteral("Serial number must be 5 digits length!"), QStringLiteral("ERROR"),
                         HB_OK | HB_ICONERROR);
            return;
        }
        break;
    case ChoiceMac:
        serial = m_macEdit->text().trimmed();
        if (!IsHexDigits(serial, kMacLength)) {
            CUiHost::Box(QStringLiteral("MAC address must be 12 digits length!"), QStringLiteral("ERROR"),
                         HB_OK | HB_ICONERROR);
            return;
        }
        serial = serial.mid(kMacLength - kSerialLength);  // the chip's serial is the MAC's last 5 digits
        break;
    default: break;
    }
    if (m_mode != ModeSerial && !m_unknown->isChecked() && (!m_mask->IsComplete() || !m_gateway->IsComplete())) {
        CUiHost::Box(QStringLiteral("Mask and gateway must be complete addresses!"), QStringLiteral("ERROR"),
                     HB_OK | HB_ICONERROR);
        return;
    }
    m_result = serial.trimmed().toStdString();
    Finish(true);
}

void CSerialNumDlg::reject()
{
    m_result.clear();
    Finish(false);
}

void CSerialNumDlg::closeEvent(QCloseEvent* event)
{
    // The window's own close button counts as Cancel: the worker must never wait for ever.
    event->accept();
    // Skipped while Finish is hiding the window and once the dialog is closed, so a request is not
    // ended twice and an accepted answer is not wiped by reject.
    if (!m_finishing && !IsClosed()) reject();
}

void CSerialNumDlg::Finish(bool ok)
{
    // Hiding the dialog can come back into closeEvent, which would call reject and so enter Finish
    // again.
    m_finishing = true;  // the close that hiding may send is this one
    if (ok) QDialog::accept();
    else QDialog::reject();
    m_finishing = false;
    // Set only after the dialog result is stored, so that whoever sees the event finds the final
    // result; the signal then ends the loop in Request.
    m_closed.Set();
    emit Closed();
}

bool CSerialNumDlg::IsClosed() const
{
    return m_closed.GetHandle()->IsSignalled();
}

int CSerialNumDlg::Request(int mode, const std::string& address, std::string& serial, std::string& mask,
                           std::string& gateway, int& dhcp)
{
    Setup(mode, address);
    if (QWidget* over = parentWidget()) move(over->geometry().center() - rect().center());
    show();
    raise();
    activateWindow();
    QApplication::beep();
    QEventLoop loop;
    connect(this, &CSerialNumDlg::Closed, &loop, &QEventLoop::quit);
    // A dialog closed before this point has already emitted its signal, and a quit sent before
    // exec has no effect, so the loop would not end.
    if (!IsClosed()) loop.exec();
    int known = 0;
    // Cancel leaves the network settings unknown: blank fields must never reach a BIOS image.
    if ((mode == ModeNetwork || mode == ModeBoth) && result() == QDialog::Accepted)
        known = GetNetworkConfig(mask, gateway, dhcp) ? 1 : 0;
    // Empty after Cancel, since reject clears it, and after "Nothing". In network mode the
    // caller's string is not touched.
    if (mode == ModeSerial || mode == ModeBoth) serial = GetSerial();
    return known;
}
