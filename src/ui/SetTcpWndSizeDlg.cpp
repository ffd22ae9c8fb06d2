/*
 * Lays out a warning with two read-only values and two buttons, and reports the user's choice only
 * as the dialog result. It neither changes the setting nor restarts the computer itself: "Set and
 * Restart" is a plain accept, and acting on it is up to the caller. SetValues should be called
 * before the dialog is shown, as the boxes start empty.
 */
#include "SetTcpWndSizeDlg.h"

#include "ControlIds.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

CSetTcpWndSizeDlg::CSetTcpWndSizeDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QLatin1String(dlgid::kDlgTcpWindowSize));
    setWindowTitle(QStringLiteral("Kx12 communication"));

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    auto* text = new QLabel(
        QStringLiteral("For correct communication with KX12 adapter new value of \nparameter TcpWindowSize is "
                       "necessary to set in registry"),
        this);

    m_old = new QLineEdit(this);
    m_old->setObjectName(QLatin1String(dlgid::kTcpOldSize));
    m_old->setReadOnly(true);
    m_new = new QLineEdit(this);
    m_new->setObjectName(QLatin1String(dlgid::kTcpNewSize));
    m_new->setReadOnly(true);

    auto* restart = new QLabel(QStringLiteral("YOU MUST RESTART COMPUTER !"), this);
    auto* ok = new QPushButton(QStringLiteral("Set and Restart"), this);
    ok->setObjectName(QLatin1String(dlgid::kOk));
    // Enter therefore chooses the restart, not Cancel.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QLatin1String(dlgid::kCancel));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(text, 1);
    auto* values = new QGridLayout;
    values->addWidget(new QLabel(QStringLiteral("Old value"), this), 0, 0);
    values->addWidget(m_old, 0, 1);
    values->addWidget(new QLabel(QStringLiteral("New value"), this), 1, 0);
    values->addWidget(m_new, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(values);
    layout->addWidget(restart, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
}

// Gives decimal and eight-digit hex: 65535 becomes "65535 (0x0000FFFF)". The cast is there because
// %X takes an unsigned argument; a negative value shows as its two's complement, -1 as 0xFFFFFFFF.
QString CSetTcpWndSizeDlg::FormatValue(int value)
{
    return QString::asprintf("%d (0x%08X)", value, static_cast<unsigned>(value));
}

void CSetTcpWndSizeDlg::SetValues(int oldValue, int newValue)
{
    // Zero stands for no old value here; a new value of 0 is still printed as a number.
    m_old->setText(oldValue == 0 ? QStringLiteral("n/a") : FormatValue(oldValue));
    m_new->setText(FormatValue(newValue));
}
