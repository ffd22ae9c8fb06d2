#include "KxProperties.h"

#include "controls/DialogButtons.h"
#include "HelpLauncher.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
}  // namespace

CKxProperties::CKxProperties(const QString& caption, QWidget* parent, int firstPage, bool hasInformation)
    : QDialog(parent), m_hasInformation(hasInformation), m_firstPage(firstPage)
{
    setObjectName(QStringLiteral("kxProperties"));
    setWindowTitle(caption);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QLatin1String(kTabsId));
    m_tabs->addTab(&m_net, QStringLiteral("Network"));
    if (hasInformation) m_tabs->addTab(&m_system, QStringLiteral("Information"));

    auto* ok = MakeButton(this, QStringLiteral("OK"), kOkId);
    ok->setDefault(true);
    auto* cancel = MakeButton(this, QStringLiteral("Cancel"), kCancelId);
    auto* help = MakeButton(this, QStringLiteral("&Help"), kHelpId);
    connect(ok, &QPushButton::clicked, this, &CKxProperties::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, &CKxProperties::OnHelp);
    CHelpLauncher::BindHelpKey(this, [this] { OnHelp(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
}

void CKxProperties::Prepare()
{
    // Only the KX16's chip is an SC12: any other sheet is a KX160's, whatever the caller said.
    if (!m_system.Text(CPpageKxSystem::Target).contains(QStringLiteral("SC12")))
        setWindowTitle(QStringLiteral("KX160 Properties"));
    // With the Network tab alone the count is 1, so a requested page 1 is ignored and the current
    // tab stays.
    if (m_firstPage >= 0 && m_firstPage < m_tabs->count()) m_tabs->setCurrentIndex(m_firstPage);
}

int CKxProperties::Run()
{
    Prepare();
    return exec();
}

int CKxProperties::HelpContext() const
{
    QWidget* page = m_tabs->currentWidget();
    if (page == &m_net) return CPpageKxNet::kHelpContext;
    if (page == &m_system) return CPpageKxSystem::kHelpContext;
    // CHelpLauncher shows the default topic for 0.
    return 0;
}

void CKxProperties::OnHelp()
{
    CHelpLauncher::Show(HelpContext());
}

void CKxProperties::accept()
{
    if (m_net.OnOk()) QDialog::accept();
}
