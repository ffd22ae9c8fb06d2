#include "WizRvPswdRst1.h"

#include "RvPaswdReset.h"
#include "RvWizardIds.h"
#include "app/Host.h"
#include "app/ResStrings.h"

#include "FileAsk.h"
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* Text(const QString& text, const char* id, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(id));
    l->setWordWrap(true);
    return l;
}

QString Res(int id) { return QString::fromStdString(LoadResString(id)); }

} // namespace

CWizRvPswdRst1::CWizRvPswdRst1(bool reset, CRvPaswdReset* wizard) : m_reset(reset), m_wizard(wizard)
{
    setTitle(reset ? tr("Welcome to Reset wizard of RV05 convertor") : tr("Welcome to Bios Upgrade of RV05 convertor"));
    setSubTitle(tr("Read attentively comments below"));
    auto* v = new QVBoxLayout(this);
    v->addWidget(Text(reset ? tr("This wizard helps you reset some parameters to dafult values.") : Res(rvwiz::RES_BIOS_INTRO),
                      rvwiz::kIntroText, this));
    v->addWidget(Text(reset ? tr("Reset will affect this parameters:") : Res(rvwiz::RES_BIOS_AFFECTS), rvwiz::kAffectsText, this));
    v->addWidget(Text(reset ? tr("  - Network configuration (Ip address, mask, gateway)\n  - Serial ports (baud rate, parity, "
                                 "flow control, ...) \n  - Password (will be cleared)")
                            : Res(rvwiz::RES_BIOS_AFFECTS_LIST),
                      rvwiz::kAffectsList, this));
    v->addWidget(new QLabel(tr("WE RECOMMEND TO SAVE CURRENT CONFIGURATION ! "), this));
    v->addWidget(new QLabel(tr("To continue, click Next"), this));
    v->addStretch();
    auto* pathLabel = Text(reset ? QStringLiteral(" ") : tr("Type the location of bios file"), rvwiz::kBiosPathLabel, this);
    v->addWidget(pathLabel);
    auto* h = new QHBoxLayout;
    m_path = new QLineEdit(this);
    m_path->setObjectName(QLatin1String(rvwiz::kBiosPathEdit));
    auto* browse = new QPushButton(tr("Browse ..."), this);
    browse->setObjectName(QLatin1String(rvwiz::kBrowseButton));
    h->addWidget(m_path);
    h->addWidget(browse);
    v->addLayout(h);
    if (reset) {
        m_path->hide();
        browse->hide();
    }
    connect(m_path, &QLineEdit::textEdited, this, [this] { EnableNext(); });
    connect(browse, &QPushButton::clicked, this, &CWizRvPswdRst1::Browse);
}

void CWizRvPswdRst1::initializePage()
{
    m_nextEnabled = m_reset;
    emit completeChanged();
}

void CWizRvPswdRst1::EnableNext()
{
    if (m_nextEnabled) return;
    m_nextEnabled = true;
    emit completeChanged();
}

void CWizRvPswdRst1::Browse()
{
    CFileAsk::Request ask;
    ask.kind = CFileAsk::kOpenFile;
    ask.id = QStringLiteral("biosDialog");
    ask.folder = m_path->text();
    ask.filters = tr("BOS files(*.bos)");
    const QString file = CFileAsk::Ask(this, ask);
    if (file.isEmpty()) return;
    m_wizard->SetBiosPath(file);
    m_path->setText(file);
    EnableNext();
}

bool CWizRvPswdRst1::validatePage()
{
    if (m_reset) return true;
    const QFileInfo info(m_path->text());
    if (m_path->text().isEmpty() || !info.isFile()) {
        if (theHost) theHost->MessageBox("BOS file not found.\nType correct file name!", "Dravist", HB_OK | HB_ICONERROR);
        return false;
    }
    m_wizard->SetBiosPath(m_path->text());
    return true;
}
