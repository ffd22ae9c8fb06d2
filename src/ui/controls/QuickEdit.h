#pragma once
// The in-place cell editor of CQuickList: two characters at most, hexadecimal digits and the
// letters S, T, X, U; any other printable character is refused with a beep.
#include <QLineEdit>

class CQuickEdit : public QLineEdit
{
    Q_OBJECT
public:
    static constexpr int kMaxChars = 2;
    explicit CQuickEdit(QWidget* parent = nullptr);
    static bool IsAllowed(QChar c);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
