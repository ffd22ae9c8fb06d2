#pragma once
// Page 3 of the RV05 wizards: the COM port, a connection test, and the operation itself, which
// starts when the page is left with Next and runs on the wizard's worker.
#include <QWizardPage>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class CRvPaswdReset;

class CWizRvPswRstOp : public QWizardPage
{
    Q_OBJECT
public:
    CWizRvPswRstOp(bool reset, CRvPaswdReset* wizard);
    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override { return m_nextEnabled && !m_running; }
    bool validatePage() override;

    // Fills the list from the machine's serial ports and the settings file, sorted by text.
    void FillPortList();

private:
    void TakeSelectedPort();
    void TestConnection();
    void SetBusy(bool busy);

    bool m_reset;
    CRvPaswdReset* m_wizard;
    bool m_nextEnabled = false;
    bool m_performWhenLeaving = false;
    bool m_running = false;
    bool m_performed = false;
    QListWidget* m_ports = nullptr;
    QPushButton* m_test = nullptr;
    QLabel* m_testResult = nullptr;
    QProgressBar* m_progress = nullptr;
};
