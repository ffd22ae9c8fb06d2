#include "IpAddressCtrl.h"

#include <QHBoxLayout>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <utility>

CIpAddressCtrl::CIpAddressCtrl(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        if (i) layout->addWidget(new QLabel(QStringLiteral("."), this));
        auto* f = new QLineEdit(this);
        f->setObjectName(QStringLiteral("field%1").arg(i));
        f->setMaxLength(3);
        f->setAlignment(Qt::AlignCenter);
        // 0 to 255 only: an integer validator would let "300" stand as unfinished input.
        static const QRegularExpression kOctet(QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])?"));
        // Input that cannot grow into a match is refused as it is typed: after "25" a 6 is
        // dropped, while a 5 is taken. The outer "?" lets a field be emptied.
        f->setValidator(new QRegularExpressionValidator(kOctet, f));
        f->setMinimumWidth(f->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
        f->installEventFilter(this);
        // textEdited comes from the user's typing alone, so SetAddress and ClearAddress do not
        // move the focus. textChanged comes from both, so AddressChanged can fire several times
        // during one SetAddress, while the fields still mix old and new parts.
        connect(f, &QLineEdit::textEdited, this, [this, i] { OnEdited(i); });
        connect(f, &QLineEdit::textChanged, this, &CIpAddressCtrl::AddressChanged);
        m_fields[i] = f;
        layout->addWidget(f, 1);
    }
    setFocusProxy(m_fields[0]);
}

bool CIpAddressCtrl::IsComplete() const
{
    for (auto* f : m_fields)
        if (f->text().isEmpty()) return false;
    return true;
}

bool CIpAddressCtrl::GetAddress(QString& text) const
{
    text.clear();
    uint32_t value = 0;
    if (!GetAddress(value)) return false;
    text = QStringLiteral("%1.%2.%3.%4").arg(value >> 24).arg((value >> 16) & 0xFF).arg((value >> 8) & 0xFF).arg(value & 0xFF);
    return true;
}

bool CIpAddressCtrl::GetAddress(uint32_t& value) const
{
    uint32_t v = 0;
    value = 0;
    for (auto* f : m_fields) {
        bool ok = false;
        // An empty field fails the conversion, which is how an incomplete address is detected;
        // value then stays 0.
        unsigned part = f->text().toUInt(&ok);
        if (!ok || part > 255) return false;
        v = (v << 8) | part;
    }
    value = v;
    return true;
}

void CIpAddressCtrl::SetAddress(uint32_t value)
{
    for (int i = 0; i < 4; ++i) m_fields[i]->setText(QString::number((value >> (24 - 8 * i)) & 0xFF));
}

bool CIpAddressCtrl::SetAddress(const QString& text)
{
    // Empty parts are kept by the split, so "1..2.3" has four parts and fails on the empty one.
    // The fields are written only after all four parts have passed. "010" is read as decimal and
    // shown as 10.
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    uint32_t value = 0;
    for (const QString& p : parts) {
        bool ok = false;
        unsigned part = p.toUInt(&ok);
        if (!ok || part > 255 || p.size() > 3) return false;
        value = (value << 8) | part;
    }
    SetAddress(value);
    return true;
}

void CIpAddressCtrl::ClearAddress()
{
    for (auto* f : m_fields) f->clear();
}

void CIpAddressCtrl::MoveTo(int i)
{
    // The field's old text is selected, so that what is typed next replaces it.
    m_fields[i]->setFocus();
    m_fields[i]->selectAll();
}

void CIpAddressCtrl::OnEdited(int i)
{
    if (i < 3 && m_fields[i]->text().size() == 3 && m_fields[i]->cursorPosition() == 3) {
        MoveTo(i + 1);
        m_movedOn = true;
    }
}

bool CIpAddressCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        for (int i = 0; i < 4; ++i) {
            if (watched != m_fields[i]) continue;
            // A dot moves to the next field, as it does in the system's own control; right after the
            // control moved on by itself it is the dot the user typed for that field, and is swallowed.
            const bool movedOn = std::exchange(m_movedOn, false);
            if (key->text() == QStringLiteral(".")) {
                if (!movedOn && i < 3 && !m_fields[i]->text().isEmpty()) MoveTo(i + 1);
                return true;
            }
            if (key->key() == Qt::Key_Backspace && i > 0 && m_fields[i]->text().isEmpty()) {
                m_fields[i - 1]->setFocus();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
