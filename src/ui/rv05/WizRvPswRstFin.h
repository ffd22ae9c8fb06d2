#pragma once
// Page 4 of the RV05 wizards: the operation's result and what the user does next.
#include <QWizardPage>

class CColorStatic;
class QLabel;
class CRvPaswdReset;

class CWizRvPswRstFin : public QWizardPage
{
    Q_OBJECT
public:
    CWizRvPswRstFin(bool reset, CRvPaswdReset* wizard);
    void initializePage() override;
    bool isComplete() const override { return true; }

private:
    bool m_reset;
    CRvPaswdReset* m_wizard;
    CColorStatic* m_result = nullptr;
    CColorStatic* m_heading = nullptr;
    QLabel* m_steps[5] = {};
};
