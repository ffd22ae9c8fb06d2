#pragma once
// "Software": the converter's firmware, BIOS and application, its mode and whether it runs.
#include "RvPage.h"

class CReadOnlyEdit;
class QLabel;
class QLineEdit;

class CPpageRvSoft : public CRvPage
{
    Q_OBJECT
public:
    static constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00;
    explicit CPpageRvSoft(QWidget* parent = nullptr);
    void Prepare(const CRv05FoundInfo* record);
    QString Title() const override { return QStringLiteral("Software"); }
    static constexpr int kHelpContext = 3;
    int HelpContext() const override { return kHelpContext; }

private:
    QLineEdit* Field(const char* id);
    QLineEdit* m_fields[7];
    CReadOnlyEdit* m_mode;
    CReadOnlyEdit* m_state;
    QLabel* m_notRead;
};
