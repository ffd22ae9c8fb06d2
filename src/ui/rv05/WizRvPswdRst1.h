#pragma once
// Page 1 of the RV05 wizards: what the operation affects; in BIOS mode also the BIOS file.
#include <QWizardPage>

class QLabel;
class QLineEdit;
class QPushButton;
class CRvPaswdReset;

class CWizRvPswdRst1 : public QWizardPage
{
    Q_OBJECT
public:
    CWizRvPswdRst1(bool reset, CRvPaswdReset* wizard);
    void initializePage() override;
    bool isComplete() const override { return m_nextEnabled; }
    bool validatePage() override;

private:
    void EnableNext();
    void Browse();

    bool m_reset;
    bool m_nextEnabled = false;
    CRvPaswdReset* m_wizard;
    QLineEdit* m_path = nullptr;
};
