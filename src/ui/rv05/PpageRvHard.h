#pragma once
// "Hardware": the converter's model, network card address and kernel identifier.
#include "RvPage.h"

class QLabel;
class QLineEdit;

class CPpageRvHard : public CRvPage
{
    Q_OBJECT
public:
    explicit CPpageRvHard(QWidget* parent = nullptr);
    void Prepare(const CRv05FoundInfo* record);
    QString Title() const override { return QStringLiteral("Hardware"); }
    static constexpr int kHelpContext = 5;
    int HelpContext() const override { return kHelpContext; }

private:
    QLineEdit* m_type;
    QLineEdit* m_nic;
    QLineEdit* m_serial;
    QLabel* m_notRead;
};
