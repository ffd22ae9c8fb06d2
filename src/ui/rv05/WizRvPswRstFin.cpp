#include "WizRvPswRstFin.h"

#include "RvPaswdReset.h"
#include "RvWizardIds.h"
#include "app/CtrlInfoLog.h"
#include "app/ResStrings.h"
#include "controls/ColorStatic.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>

// Called without a parent widget. The wizard pointer is only stored here; its result is read in
// initializePage, so the wizard must outlive the page's use.
CWizRvPswRstFin::CWizRvPswRstFin(bool reset, CRvPaswdReset* wizard) : m_reset(reset), m_wizard(wizard)
{
    setTitle(tr("Result"));
    setSubTitle(reset ? tr("See result of reseting operation and perform finish steps!")
                      : tr("See result of upgrading operation and perform finish steps!"));
    setFinalPage(true);
    auto* v = new QVBoxLayout(this);
    m_result = new CColorStatic(tr("SUCCESSFULLY set to default settings"), this);
    m_result->setObjectName(QLatin1String(rvwiz::kResultLine));
    v->addWidget(m_result);
    m_heading = new CColorStatic(tr("To finish follow this steps:"), this);
    m_heading->setObjectName(QLatin1String(rvwiz::kStepsHeading));
    v->addWidget(m_heading);
    // The fifth step is empty on success, but its label must exist because the failure list fills
    // all five.
    const char* const steps[5] = {"1) Switch device off and unplug USB cable", "2) Remove jumper JP1", "3) Switch device on",
                                  "4) Connect to RV05 with empty password and check settings", ""};
    for (int i = 0; i < 5; ++i) {
        // Only the second step is a CColorStatic, as it alone changes colour. The static_casts in
        // initializePage rely on this index.
        m_steps[i] = i == 1 ? new CColorStatic(tr(steps[i]), this) : new QLabel(tr(steps[i]), this);
        m_steps[i]->setObjectName(QLatin1String(rvwiz::kStep[i]));
        v->addWidget(m_steps[i]);
    }
    v->addStretch();
}

void CWizRvPswRstFin::initializePage()
{
    const int result = m_wizard->Result();
    m_heading->SetTextColour(LogRGB(100, 0, 50));
    m_heading->UseBoldFont();
    m_result->UseBoldFont();
    if (result == 0) {
        if (!m_reset) {
            m_result->setText(QString::fromStdString(LoadResString(rvwiz::RES_BIOS_DONE)));
            m_steps[3]->setText(tr("4) Check settings and upgrade firmware"));
        }
        m_result->SetTextColour(LogRGB(0, 140, 0));
        static_cast<CColorStatic*>(m_steps[1])->SetTextColour(LogRGB(255, 0, 0));
        LogLine(kLogPlain, m_reset ? rvwiz::RES_RESULT_RESET_OK : rvwiz::RES_RESULT_BIOS_OK);
    } else {
        char line[256];
        std::snprintf(line, sizeof line, LoadResString(m_reset ? rvwiz::RES_RESET_FAILED : rvwiz::RES_BIOS_FAILED).c_str(),
                      result);
        m_result->setText(QString::fromUtf8(line));
        m_result->SetTextColour(LogRGB(200, 0, 0));
        m_heading->setText(tr("Try next possibilities:"));
        const char* const steps[5] = {"1) Is RV05 switched on ?", "2) Is USB cable connected in the right way ?",
                                      "3) Is selected correct PC port ?", "4) Check JP1 connection !",
                                      "5) Try operation again !"};
        for (int i = 0; i < 5; ++i) m_steps[i]->setText(tr(steps[i]));
        static_cast<CColorStatic*>(m_steps[1])->SetTextColour(LogRGB(0, 0, 0));
        LogLine(kLogError, line);
    }
    wizard()->setButtonText(QWizard::FinishButton, tr("Done"));
}
