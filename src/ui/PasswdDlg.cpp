#include "PasswdDlg.h"

#include "controls/DialogButtons.h"
#include "ui/rv05/RvPasswordValidator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CPasswdDlg::CPasswdDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("157"));
    setWindowTitle(QStringLiteral("Login"));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QLatin1String(kEditId));
    m_edit->setEchoMode(QLineEdit::Password);
    CRvPasswordValidator::Apply(m_edit);
    m_counter = new QLabel(QStringLiteral(" "), this);
    m_counter->setObjectName(QLatin1String(kCounterId));
    connect(m_edit, &QLineEdit::textChanged, this, &CPasswdDlg::OnChanged);

    auto* label = new QLabel(QStringLiteral("&Password"), this);
    label->setBuddy(m_edit);
    QHBoxLayout* buttons = MakeOkCancelRow(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_edit);
    layout->addWidget(m_counter);
    layout->addLayout(buttons);
}

void CPasswdDlg::OnChanged(const QString& text)
{
    // The converter's limit is in bytes: a character beyond ASCII takes two or more.
    const int bytes = CRvPasswordValidator::Bytes(text);
    QString counter = bytes == int(text.size()) ? QStringLiteral("%1 characters").arg(bytes)
                                                : QStringLiteral("%1 bytes").arg(bytes);
    if (bytes >= kMaxLength) counter += QStringLiteral(" (maximum)");
    m_counter->setText(counter);
}

void CPasswdDlg::accept()
{
    // Text set without the validator is refused, not cut.
    if (CRvPasswordValidator::Bytes(m_edit->text()) > kMaxLength) return;
    m_password = m_edit->text().toStdString();
    QDialog::accept();
}
