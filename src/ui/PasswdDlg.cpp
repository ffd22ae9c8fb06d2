/*
 * Asks for a password and counts its characters while they are typed. Each edit goes through
 * OnChanged; accept copies the text into m_password.
 */
#include "PasswdDlg.h"

#include "controls/DialogButtons.h"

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
    // The edit itself enforces the limit, so longer pasted text is cut to 15 characters.
    m_edit->setMaxLength(kMaxLength);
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

// Runs on changes alone, so the counter starts blank but reads "0 characters" once typed text is
// deleted. The 15th character gives "15 characters (maximum)".
void CPasswdDlg::OnChanged(const QString& text)
{
    QString counter = QStringLiteral("%1 characters").arg(text.size());
    if (text.size() >= kMaxLength) counter += QStringLiteral(" (maximum)");
    m_counter->setText(counter);
}

void CPasswdDlg::accept()
{
    m_password = m_edit->text().toStdString();
    QDialog::accept();
}
