/*
 * Paints a label's text and background itself, in colours the callers set or, until they do, in
 * the palette's. A flag beside each colour tells whether it was set, so 0 is real black here,
 * unlike in CColorListBox.
 */
#include "controls/ColorStatic.h"

#include "controls/ColorRef.h"

#include <QPainter>

CColorStatic::CColorStatic(QWidget* parent) : QLabel(parent) {}

CColorStatic::CColorStatic(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void CColorStatic::SetTextColour(uint32_t colour)
{
    m_text = ColorFromRef(colour);
    m_hasText = true;
    update();
}

void CColorStatic::SetBkColour(uint32_t colour)
{
    m_bk = ColorFromRef(colour);
    m_hasBk = true;
    update();
}

void CColorStatic::UseBoldFont()
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(16);
    f.setWeight(QFont::Black);
    setFont(f);
}

QColor CColorStatic::TextColour() const
{
    return m_hasText ? m_text : palette().color(QPalette::WindowText);
}

QColor CColorStatic::BkColour() const
{
    return m_hasBk ? m_bk : palette().color(QPalette::Button);
}

// QLabel's own painting is not called, so alignment, word wrap and margin take effect only because
// they are applied here, and only the label's text is drawn.
void CColorStatic::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), BkColour());
    p.setPen(TextColour());
    p.setFont(font());
    int flags = int(alignment()) | Qt::TextExpandTabs;
    if (wordWrap()) flags |= Qt::TextWordWrap;
    p.drawText(contentsRect().adjusted(margin(), margin(), -margin(), -margin()), flags, text());
}
