#pragma once
// "Service": stores the converter's whole configuration to a file and loads one into it (through
// the record's NECI connection), optionally with the network settings and a restart.
#include "RvPage.h"

#include <QString>

class QCheckBox;
class QDialog;
class QLineEdit;

class CPpageRvService : public CRvPage
{
    Q_OBJECT
public:
    explicit CPpageRvService(QWidget* parent = nullptr);
    void Prepare(CRv05FoundInfo* record, QDialog* sheet);
    QString Title() const override { return QStringLiteral("Service"); }
    static constexpr int kHelpContext = 6;
    int HelpContext() const override { return kHelpContext; }

    void Store();
    void Load();
    // A load without restart is on the converter but not saved there: OK asks to save it.
    void OnOK() override;
    int PendingCount() const { return m_pending; }

private:
    CRv05FoundInfo* m_record = nullptr;
    QDialog* m_sheet = nullptr;
    int m_pending = 0;  // loads written and not yet saved on the converter
    QCheckBox* m_restart;
    QCheckBox* m_network;
    QLineEdit* m_storePath;
    QLineEdit* m_loadPath;
};
