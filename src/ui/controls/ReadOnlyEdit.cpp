/*
 * Colours the field through its own palette: each setter copies the current palette, replaces one
 * role and sets it back, so text and background change independently.
 */
#include "controls/ReadOnlyEdit.h"

#include "controls/ColorRef.h"

CReadOnlyEdit::CReadOnlyEdit(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
    SetTextColour(0);
}

void CReadOnlyEdit::SetBkColour(uint32_t colour)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ColorFromRef(colour));
    setPalette(pal);
    update();
}

void CReadOnlyEdit::SetTextColour(uint32_t colour)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Text, ColorFromRef(colour));
    setPalette(pal);
    update();
}
