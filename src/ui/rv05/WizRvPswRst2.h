#pragma once
// Page 2 of the RV05 wizards: the steps that put the converter into its boot loader.
#include <QWizardPage>

class QCheckBox;

class CWizRvPswRst2 : public QWizardPage
{
    Q_OBJECT
public:
    explicit CWizRvPswRst2(QWidget* parent = nullptr);
    void initializePage() override;
    bool isComplete() const override { return m_nextEnabled; }

private:
    bool m_nextEnabled = false;
    QCheckBox* m_done = nullptr;
};
