#pragma once
// An edit that takes only typed hexadecimal digits (and the editing keys); other characters beep.
#include <QLineEdit>

class CHexEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CHexEdit(QWidget* parent = nullptr);

    static bool IsHexDigit(QChar c);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
