#include "WizRvPswRstOp.h"

#include "ProgressBarTarget.h"
#include "RvPaswdReset.h"
#include "RvWizardIds.h"
#include "app/ResStrings.h"
#include "links/pcomm/SerialPortList.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr int kPortRole = Qt::UserRole;

} // namespace

CWizRvPswRstOp::CWizRvPswRstOp(bool reset, CRvPaswdReset* wizard) : m_reset(reset), m_wizard(wizard)
{
    setTitle(reset ? tr("Select port and perform reset") : tr("Select port and perform upgrade"));
    setSubTitle(tr("Setup communication port and test connection if needed"));
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(tr("Select COM port belonging to USB connection with RV05 module"), this));
    m_ports = new QListWidget(this);
    m_ports->setObjectName(QLatin1String(rvwiz::kPortList));
    v->addWidget(m_ports);
    auto* h = new QHBoxLayout;
    m_test = new QPushButton(tr("&Test connection"), this);
    m_test->setObjectName(QLatin1String(rvwiz::kTestButton));
    m_testResult = new QLabel(this);
    m_testResult->setObjectName(QLatin1String(rvwiz::kTestResult));
    h->addWidget(m_test);
    h->addWidget(m_testResult, 1);
    v->addLayout(h);
    auto* hint = new QLabel(reset ? tr("Click Next to perform reset operation !")
                                  : QString::fromStdString(LoadResString(rvwiz::RES_BIOS_NEXT_HINT)),
                            this);
    hint->setObjectName(QLatin1String(rvwiz::kNextHint));
    v->addWidget(hint);
    auto* progressLabel = new QLabel(reset ? QStringLiteral(" ") : tr("Upgrade progress ..."), this);
    progressLabel->setObjectName(QLatin1String(rvwiz::kProgressLabel));
    v->addWidget(progressLabel);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QLatin1String(rvwiz::kProgressBar));
    m_progress->setRange(0, 110);
    m_progress->setValue(0);
    v->addWidget(m_progress);
    if (reset) m_progress->hide();

    FillPortList();
    connect(m_ports, &QListWidget::currentRowChanged, this, [this] {
        TakeSelectedPort();
        m_nextEnabled = true;
        emit completeChanged();
    });
    connect(m_test, &QPushButton::clicked, this, &CWizRvPswRstOp::TestConnection);
}

void CWizRvPswRstOp::FillPortList()
{
    m_ports->clear();
    std::vector<tagSERIALPORT> ports = CSerialPortList::List();
    std::vector<std::pair<QString, int>> entries;
    for (const auto& p : ports)
        entries.emplace_back(QString::fromStdString(p.Name() + "  (" + p.path + ")"), p.number);
    std::sort(entries.begin(), entries.end());
    for (const auto& [text, number] : entries) {
        auto* item = new QListWidgetItem(text, m_ports);
        item->setData(kPortRole, number);
    }
    if (m_ports->count() > 0) m_ports->setCurrentRow(0);
}

void CWizRvPswRstOp::TakeSelectedPort()
{
    const QListWidgetItem* item = m_ports->currentItem();
    m_wizard->SetPort(item ? item->data(kPortRole).toInt() : -1);
}

void CWizRvPswRstOp::initializePage()
{
    TakeSelectedPort();
    m_nextEnabled = true;
    m_performWhenLeaving = true;
    m_performed = false;
    emit completeChanged();
}

void CWizRvPswRstOp::cleanupPage()
{
    // Back: the operation is not started.
    m_performWhenLeaving = false;
}

void CWizRvPswRstOp::SetBusy(bool busy)
{
    m_running = busy;
    m_test->setEnabled(!busy);
    m_ports->setEnabled(!busy);
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
    emit completeChanged();
    m_wizard->SetWizardButtons(!busy, isComplete(), false);
}

void CWizRvPswRstOp::TestConnection()
{
    const int port = m_wizard->Port();
    CRvResetTool* tool = &m_wizard->Tool();
    if (!m_wizard->RunOnWorker([tool, port] { return tool->TestConnection(port); },
                               [this](int rc) {
                                   SetBusy(false);
                                   if (rc != 0) {
                                       m_testResult->setText(
                                           tr("Connection FAILED (%1)\n\n1) Select other port\n2) Click Back and try again")
                                               .arg(rc));
                                       m_nextEnabled = false;
                                   } else {
                                       m_testResult->setText(tr("Connection OK"));
                                       m_nextEnabled = true;
                                   }
                                   emit completeChanged();
                               }))
        return;
    SetBusy(true);
}

bool CWizRvPswRstOp::validatePage()
{
    if (m_performed || !m_performWhenLeaving) return true;
    if (m_running) return false;
    TakeSelectedPort();
    const int port = m_wizard->Port();
    CRvResetTool* tool = &m_wizard->Tool();
    std::function<int()> op;
    if (m_reset) {
        op = [tool, port] { return tool->ResetToDefaults(port); };
    } else {
        const std::string path = m_wizard->BiosPath().toStdString();
        auto target = std::make_shared<CProgressBarTarget>(m_progress);
        op = [tool, port, path, target] { return tool->UpgradeBios(port, path.c_str(), target.get()); };
    }
    const bool started = m_wizard->RunOnWorker(op, [this](int rc) {
        SetBusy(false);
        m_wizard->SetResult(rc);
        m_performed = true;
        m_wizard->next();
    });
    if (started) SetBusy(true);
    return false;
}
