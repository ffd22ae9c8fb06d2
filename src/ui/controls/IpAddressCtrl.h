#pragma once
// The four-part IP address entry: four fields of 0 to 255 between dots. A field left empty makes the
// address incomplete; the focus moves on after three digits or a typed dot, and a dot typed right
// after the control moved on by itself is swallowed.
#include <QWidget>
#include <cstdint>

class QLineEdit;

class CIpAddressCtrl : public QWidget
{
    Q_OBJECT
public:
    explicit CIpAddressCtrl(QWidget* parent = nullptr);

    // True when all four fields are filled.
    bool IsComplete() const;
    // The dotted "%u.%u.%u.%u"; false (text empty) when a field is empty.
    bool GetAddress(QString& text) const;
    // The address with the first field in the highest byte; false when incomplete.
    bool GetAddress(uint32_t& value) const;
    void SetAddress(uint32_t value);
    // A dotted text; false (fields unchanged) when it is not four numbers of 0 to 255.
    bool SetAddress(const QString& text);
    void ClearAddress();
    QLineEdit* Field(int i) const { return (i >= 0 && i < 4) ? m_fields[i] : nullptr; }

signals:
    void AddressChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnEdited(int i);
    void MoveTo(int i);

    QLineEdit* m_fields[4] = {};
    bool m_movedOn = false;  // the last key filled a field and moved the focus on
};
