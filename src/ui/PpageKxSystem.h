#pragma once
// The KX property sheet's "Information" page: the chip information of the locator's extended
// reply, read-only.
#include <QWidget>

class CKx16FoundInfo;
class QLineEdit;

class CPpageKxSystem : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHelpContext = 12;
    enum Field { Target, Identification, RtosVersion, Model, BootVersion, HwRevision, DevInterface, PhysAddress,
                 FieldCount };
    static constexpr int kEthernetInterface = 2;
    static constexpr const char* kFieldIds[FieldCount] = {"1020", "1021", "1022", "1023",
                                                          "1024", "1025", "1026", "1027"};

    explicit CPpageKxSystem(QWidget* parent = nullptr);

    void Fill(const CKx16FoundInfo& record);
    QString Text(Field f) const;
    // "0030560A1B2C" as "00:30:56:0A:1B:2C"; any other length as it is.
    static QString MacText(const QString& stored);

private:
    QLineEdit* m_edits[FieldCount];
};
