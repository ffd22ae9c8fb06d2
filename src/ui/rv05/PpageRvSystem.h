#pragma once
// "System": the converter's name and the change of its password (old, new, confirm).
#include "RvPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CPpageRvSystem : public CRvPage
{
    Q_OBJECT
public:
    static constexpr int kPasswordMax = 15;
    explicit CPpageRvSystem(QWidget* parent = nullptr);
    void Prepare(CRv05FoundInfo* record);
    QString Title() const override { return QStringLiteral("System"); }
    static constexpr int kHelpContext = 4;
    int HelpContext() const override { return kHelpContext; }
    void OnOK() override;
    int ChangeCount() const { return m_changes; }
    // "%d %s": the count and "(max)" at the limit.
    static QString CounterText(int length);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnCheck(bool on);
    void OnChange();
    void Count(int which);

    CRv05FoundInfo* m_record = nullptr;
    int m_changes = 0;
    bool m_capsLock = false;
    QLineEdit* m_name;
    QLabel* m_notRead;
    QCheckBox* m_check;
    QLineEdit* m_edits[3];
    QLabel* m_counts[3];
    QPushButton* m_change;
    QLabel* m_caps;
};
