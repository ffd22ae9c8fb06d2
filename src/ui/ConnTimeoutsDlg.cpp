#include "ConnTimeoutsDlg.h"

#include "app/Host.h"
#include "ControlIds.h"
#include "controls/DialogButtons.h"
#include "HelpLauncher.h"
#include "links/ConnTimeoutsStore.h"
#include "UiHost.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <climits>

namespace {

QLineEdit* MakeEdit(QWidget* parent, const char* id)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(id));
    e->setMaximumWidth(60);
    return e;
}

// One group: "Timeout" edit with unit "s", "Retry" edit with unit "x", and an optional extra row.
QGroupBox* MakeGroup(QWidget* parent, const char* title, QLineEdit* timeout, QLineEdit* retry, QWidget* extra)
{
    auto* box = new QGroupBox(QLatin1String(title), parent);
    auto* g = new QGridLayout(box);
    g->addWidget(new QLabel(QStringLiteral("Timeout"), box), 0, 0);
    g->addWidget(timeout, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("s"), box), 0, 2);
    g->addWidget(new QLabel(QStringLiteral("Retry"), box), 1, 0);
    g->addWidget(retry, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("x"), box), 1, 2);
    // The extra row spans the label, edit and unit columns. As with the edits, adding it to this
    // layout makes the group box its parent instead of the dialog.
    if (extra) g->addWidget(extra, 2, 0, 1, 3);
    return box;
}


} // namespace

CConnTimeoutsDlg::CConnTimeoutsDlg(QWidget* parent) : CConnTimeoutsDlg(theTimeouts, theHost, parent) {}

CConnTimeoutsDlg::CConnTimeoutsDlg(CConnTimeoutsStore* store, IHost* host, QWidget* parent)
    : QDialog(parent), m_store(store), m_host(host)
{
    setObjectName(QLatin1String(dlgid::kDlgConnTimeouts));
    setWindowTitle(QStringLiteral("Connection timeouts"));

    m_telnetTimeout = MakeEdit(this, dlgid::kTelnetTimeout);
    m_telnetRetry = MakeEdit(this, dlgid::kTelnetRetry);
    m_telnetRetry->setReadOnly(true);
    m_ftpTimeout = MakeEdit(this, dlgid::kFtpTimeout);
    m_ftpRetry = MakeEdit(this, dlgid::kFtpRetry);
    m_ftpPassive = new QCheckBox(QStringLiteral("Passive mode"), this);
    m_ftpPassive->setObjectName(QLatin1String(dlgid::kFtpPassive));
    m_udpTimeout = MakeEdit(this, dlgid::kUdpTimeout);
    m_udpRetry = MakeEdit(this, dlgid::kUdpRetry);
    m_udpRetry->setEnabled(false);

    auto* ok = MakeButton(this, QStringLiteral("OK"), dlgid::kOk);
    ok->setDefault(true);
    auto* cancel = MakeButton(this, QStringLiteral("Cancel"), dlgid::kCancel);
    auto* defaults = MakeButton(this, QStringLiteral("Defaults"), dlgid::kTimeoutsDefaults);
    auto* help = MakeButton(this, QStringLiteral("&Help"), dlgid::kTimeoutsHelp);
    connect(ok, &QPushButton::clicked, this, &CConnTimeoutsDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(defaults, &QPushButton::clicked, this, &CConnTimeoutsDlg::OnDefaults);
    connect(help, &QPushButton::clicked, this, &CConnTimeoutsDlg::OnHelp);
    CHelpLauncher::BindHelpKey(this, [this] { OnHelp(); });

    auto* groups = new QVBoxLayout;
    groups->addWidget(MakeGroup(this, "Telnet", m_telnetTimeout, m_telnetRetry, nullptr));
    groups->addWidget(MakeGroup(this, "FTP", m_ftpTimeout, m_ftpRetry, m_ftpPassive));
    groups->addWidget(MakeGroup(this, "UDP", m_udpTimeout, m_udpRetry, nullptr));
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(defaults);
    buttons->addStretch(1);
    buttons->addWidget(help);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(groups, 1);
    layout->addLayout(buttons);

    if (const CConnTimeoutsStore* s = m_store)
        Fill(s->m_nTelnetTimeout, s->m_nTelnetRetry, s->m_nFtpTimeout, s->m_nFtpRetry, s->m_nFtpPassiveMode,
             s->m_nUdpTimeout, s->m_nUdpRetry);
    else
        OnDefaults();
}

void CConnTimeoutsDlg::Fill(int telnetTimeout, int telnetRetry, int ftpTimeout, int ftpRetry, int passive,
                            int udpTimeout, int udpRetry)
{
    m_telnetTimeout->setText(QString::number(telnetTimeout));
    m_telnetRetry->setText(QString::number(telnetRetry));
    m_ftpTimeout->setText(QString::number(ftpTimeout));
    m_ftpRetry->setText(QString::number(ftpRetry));
    m_ftpPassive->setChecked(passive != 0);
    m_udpTimeout->setText(QString::number(udpTimeout));
    m_udpRetry->setText(QString::number(udpRetry));
}

// Answers false and leaves value alone unless the whole text is one int. " +15 " is trimmed to
// "+15", the scan starts after the sign at index 1, and 15 comes back; an empty text or a lone "-"
// has no digit at its start index and fails.
bool CConnTimeoutsDlg::ParseInteger(const QString& text, int& value)
{
    const QString t = text.trimmed();
    int i = (t.startsWith('-') || t.startsWith('+')) ? 1 : 0;
    if (i == t.size()) return false;
    for (int j = i; j < t.size(); ++j)
        if (t[j] < '0' || t[j] > '9') return false;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    // 3000000000 converts to a 64-bit number but is above INT_MAX, and a text of 30 digits already
    // fails in toLongLong; both are refused rather than cut down to an int.
    if (!ok || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

void CConnTimeoutsDlg::accept()
{
    QLineEdit* const edits[] = {m_telnetTimeout, m_telnetRetry, m_ftpTimeout, m_ftpRetry, m_udpTimeout, m_udpRetry};
    int values[6];
    for (int i = 0; i < 6; ++i) {
        if (!ParseInteger(edits[i]->text(), values[i])) {
            CUiHost::Box(m_host, QStringLiteral("Please enter an integer."), QStringLiteral("Dravist"),
                         HB_OK | HB_ICONWARNING);
            edits[i]->setFocus();
            edits[i]->selectAll();
            return;
        }
    }
    if (CConnTimeoutsStore* s = m_store) {
        s->m_nTelnetTimeout = values[0];
        s->m_nTelnetRetry = values[1];
        s->m_nFtpTimeout = values[2];
        s->m_nFtpRetry = values[3];
        s->m_nUdpTimeout = values[4];
        s->m_nUdpRetry = values[5];
        s->m_nFtpPassiveMode = m_ftpPassive->isChecked() ? 1 : 0;
        s->Save();
    }
    QDialog::accept();
}

void CConnTimeoutsDlg::OnDefaults()
{
    using S = CConnTimeoutsStore;
    Fill(S::kDefTelnetTimeout, S::kDefTelnetRetry, S::kDefFtpTimeout, S::kDefFtpRetry, S::kDefFtpPassiveMode,
         S::kDefUdpTimeout, S::kDefUdpRetry);
}

void CConnTimeoutsDlg::OnHelp()
{
    CHelpLauncher::Show(kHelpContext);
}
