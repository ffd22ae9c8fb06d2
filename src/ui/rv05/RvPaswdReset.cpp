#include "RvPaswdReset.h"

#include "HelpLauncher.h"
#include "RvWizardIds.h"
#include "WizRvPswRst2.h"
#include "WizRvPswRstFin.h"
#include "WizRvPswRstOp.h"
#include "WizRvPswdRst1.h"
#include "app/ResStrings.h"

#include <QAbstractButton>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

CRvPaswdReset::CRvPaswdReset(int titleResId, QWidget* parent)
    : QWizard(parent), m_tool(std::make_unique<CRvResetTool>())
{
    setWindowTitle(QString::fromStdString(LoadResString(titleResId)));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::HaveHelpButton, true);
    setOption(QWizard::NoBackButtonOnLastPage, true);
    setOption(QWizard::NoCancelButtonOnLastPage, true);
    connect(this, &QWizard::helpRequested, this, &CRvPaswdReset::ShowHelp);
    CHelpLauncher::BindHelpKey(this, [this] { ShowHelp(); });
    const QPixmap picture = HeaderBitmap();
    setPixmap(QWizard::LogoPixmap, picture);
    setPixmap(QWizard::WatermarkPixmap, picture);
}

QPixmap CRvPaswdReset::HeaderBitmap()
{
    // A converter box with its serial plug and network socket, on the wizard's blue.
    constexpr int kSide = 64;
    QPixmap picture(kSide, kSide);
    picture.fill(QColor(0, 70, 140));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(200, 210, 225));
    p.drawRoundedRect(QRectF(10, 18, 44, 28), 4, 4);
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(4, 26, 8, 12));    // serial plug
    p.drawRect(QRectF(52, 27, 8, 10));   // network socket
    p.setBrush(QColor(0, 200, 0));
    p.drawEllipse(QRectF(18, 28, 6, 6));  // the link light
    p.setPen(QPen(QColor(0, 70, 140), 1));
    p.setFont(QFont(QStringLiteral("Sans"), 7, QFont::Bold));
    p.drawText(QRectF(26, 24, 26, 16), Qt::AlignCenter, QStringLiteral("RV05"));
    return picture;
}

CRvPaswdReset::~CRvPaswdReset()
{
    // Only when the window goes while an operation still runs (reject waits for its end).
    if (m_worker.joinable()) {
        m_tool->Cancel();
        // A std::thread that is still joinable when destroyed ends the program, so it is joined
        // here.
        m_worker.join();
    }
}

int CRvPaswdReset::Prepare(int mode)
{
    m_mode = mode;
    const bool reset = mode == rvwiz::kModeReset;
    // The order gives the page ids 0 to 3, which ShowHelp uses as its table index.
    QWizardPage* pages[] = {new CWizRvPswdRst1(reset, this), new CWizRvPswRst2(this), new CWizRvPswRstOp(reset, this),
                            new CWizRvPswRstFin(reset, this)};
    for (QWizardPage* p : pages) addPage(p);
    return 0;
}

bool CRvPaswdReset::RunOnWorker(std::function<int()> op, std::function<void(int)> done)
{
    if (m_workerBusy) return false;
    if (m_worker.joinable()) m_worker.join();  // the last one has ended: its answer was delivered
    m_workerBusy = true;
    QPointer<CRvPaswdReset> self(this);
    m_worker = std::thread([this, self, op = std::move(op), done = std::move(done)] {
        const int rc = op();
        QMetaObject::invokeMethod(
            this,
            [this, rc, done] {
                m_workerBusy = false;
                // A close asked for during the run wins over the result: done is not called, even
                // when op succeeded.
                if (m_rejectPending) {
                    m_rejectPending = false;
                    QWizard::reject();
                    return;
                }
                done(rc);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void CRvPaswdReset::reject()
{
    if (m_workerBusy) {
        // Closes once the tool has broken off and the link is closed.
        m_rejectPending = true;
        m_tool->Cancel();
        for (auto which : {QWizard::BackButton, QWizard::NextButton, QWizard::CancelButton})
            if (QAbstractButton* b = button(which)) b->setEnabled(false);
        return;
    }
    QWizard::reject();
}

void CRvPaswdReset::SetWizardButtons(bool back, bool next, bool finish)
{
    if (QAbstractButton* b = button(QWizard::BackButton)) b->setEnabled(back);
    if (QAbstractButton* b = button(QWizard::NextButton)) b->setEnabled(next);
    if (QAbstractButton* b = button(QWizard::FinishButton)) b->setEnabled(finish);
}

void CRvPaswdReset::ShowHelp()
{
    const int* table = m_mode == rvwiz::kModeReset ? rvwiz::kHelpReset : rvwiz::kHelpBios;
    int index = currentId();
    // currentId is -1 while no page is shown.
    if (index < 0) index = 0;
    // The last page has two help topics: entry 3 after result 0, entry 4 otherwise, including the
    // initial -1.
    if (index >= 3) index = m_result == 0 ? 3 : 4;
    CHelpLauncher::Show(table[index]);
}
