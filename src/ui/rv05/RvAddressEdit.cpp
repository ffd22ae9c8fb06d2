/*
 * Converts between dotted text and a 32-bit value whose lowest byte is the first octet. The
 * validator accepts half-typed text, so Parse decides whether an address is complete.
 */
#include "RvAddressEdit.h"

#include <QRegularExpressionValidator>

CRvAddressEdit::CRvAddressEdit(QWidget* parent) : QLineEdit(parent)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,3}(\\.\\d{0,3}){0,3})?$"));
    setValidator(new QRegularExpressionValidator(re, this));
    setMaxLength(15);
}

QString CRvAddressEdit::Format(uint32_t v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v & 0xFF).arg((v >> 8) & 0xFF).arg((v >> 16) & 0xFF).arg(v >> 24);
}

bool CRvAddressEdit::Parse(const QString& text, uint32_t& value)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const unsigned octet = parts[i].toUInt(&ok);
        if (!ok || parts[i].isEmpty() || octet > 255) return false;
        v |= uint32_t(octet) << (8 * i);
    }
    value = v;
    return true;
}

void CRvAddressEdit::SetValue(uint32_t value)
{
    setText(Format(value));
}

bool CRvAddressEdit::Value(uint32_t& value) const
{
    return Parse(text(), value);
}
