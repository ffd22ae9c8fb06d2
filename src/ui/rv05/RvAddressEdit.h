#pragma once
// An IPv4 address field: four octets in dotted form; the value is kept as the record keeps it
// (network byte order, first octet in the lowest byte).
#include <QLineEdit>
#include <cstdint>

class CRvAddressEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CRvAddressEdit(QWidget* parent = nullptr);
    void SetValue(uint32_t value);
    // false when the text is no complete address.
    bool Value(uint32_t& value) const;
    static bool Parse(const QString& text, uint32_t& value);
    static QString Format(uint32_t value);
};
