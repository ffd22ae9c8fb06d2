#pragma once
// A number field that remembers what it showed: a value the user did not touch goes back as it
// came (also one out of the field's range, read from a converter), and only a typed value is checked
// against the range, with the message that keeps the user on the field.
#include <QLineEdit>

class CRvIntField : public QLineEdit
{
    Q_OBJECT
public:
    explicit CRvIntField(QWidget* parent = nullptr);
    void SetValue(long value);
    bool IsChanged() const { return text() != m_shown; }
    // false (after the message) when the typed text is no integer in lo..hi.
    bool Take(long lo, long hi, long& value);
    // The text is what was shown again (after a write).
    void Accept() { m_shown = text(); }

private:
    QString m_shown;
};
