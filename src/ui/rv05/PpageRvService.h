#pragma once
// "Service": stores the converter's whole configuration to a file and loads one into it (through
// the record's NECI connection), optionally with the network settings and a restart.
#include "RvPage.h"

#include <QString>
#include <functional>

class QCheckBox;
class QDialog;
class QLineEdit;

class CPpageRvService : public CRvPage
{
    Q_OBJECT
public:
    // Asks for a file: save true for Store. An empty answer cancels.
    using FPickFile = std::function<QString(QWidget* parent, bool save)>;

    explicit CPpageRvService(QWidget* parent = nullptr);
    void Prepare(CRv05FoundInfo* record, QDialog* sheet);
    QString Title() const override { return QStringLiteral("Service"); }
    static constexpr int kHelpContext = 6;
    int HelpContext() const override { return kHelpContext; }
    // Replaces the file dialogs (tests); an empty function restores them.
    static void SetFilePicker(FPickFile picker);

    void Store();
    void Load();

private:
    CRv05FoundInfo* m_record = nullptr;
    QDialog* m_sheet = nullptr;
    QCheckBox* m_restart;
    QCheckBox* m_network;
    QLineEdit* m_storePath;
    QLineEdit* m_loadPath;
};
