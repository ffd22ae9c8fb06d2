/*
 * Limits a cell editor to two characters from a small set, swallowing other printable keys before
 * QLineEdit gets them.
 */
#include "QuickEdit.h"

#include <QApplication>
#include <QKeyEvent>

CQuickEdit::CQuickEdit(QWidget* parent) : QLineEdit(parent)
{
    setMaxLength(kMaxChars);
    setFrame(false);
}

bool CQuickEdit::IsAllowed(QChar c)
{
    // Upper-casing serves the comparison only: lower-case letters are accepted too and stay as
    // typed.
    const QChar u = c.toUpper();
    return (u >= QLatin1Char('0') && u <= QLatin1Char('9')) || (u >= QLatin1Char('A') && u <= QLatin1Char('F')) ||
           u == QLatin1Char('S') || u == QLatin1Char('T') || u == QLatin1Char('X') || u == QLatin1Char('U');
}

void CQuickEdit::keyPressEvent(QKeyEvent* event)
{
    const QString t = event->text();
    if (t.size() == 1 && t[0].isPrint() && !IsAllowed(t[0])) {
        QApplication::beep();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
