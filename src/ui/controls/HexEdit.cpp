/*
 * Checks each typed character before QLineEdit sees it and swallows the key press when one is not
 * a hexadecimal digit.
 */
#include "controls/HexEdit.h"

#include <QApplication>
#include <QKeyEvent>

CHexEdit::CHexEdit(QWidget* parent) : QLineEdit(parent) {}

bool CHexEdit::IsHexDigit(QChar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void CHexEdit::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    // Shortcuts (Ctrl+C, Ctrl+V, ...) and editing keys carry no printable text and pass.
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Backspace and similar keys can carry a control character as text; the print test lets them
    // through to the base class.
    if (!shortcut && !text.isEmpty() && text.at(0).isPrint()) {
        for (QChar c : text) {
            if (!IsHexDigit(c)) {
                QApplication::beep();
                event->accept();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}
