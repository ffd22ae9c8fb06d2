/*
 * Shows lines of text in individual colours. Each line's colour is stored with its item under
 * kColourRole, and the delegate reads it back whenever it paints, so changing the stored value is
 * enough to recolour a line. Zero serves both as the mark for the palette's own colours and as the
 * answer for an index that has no line. Lines are addressed by position, and an index outside the
 * list is ignored or answered with an empty value.
 */
#include "controls/ColorListBox.h"

#include "controls/ColorRef.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

namespace {

// Draws one line: selected lines get the line's colour as background and the inverted colour as
// text; other lines the window background and the line's colour as text.
class ColourLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height depends on the font and the style's check box indicator, not on the text: a
    // 15-pixel font beside a 13-pixel indicator gives 17. The 8 extra pixels of width cover the
    // 2-pixel indents that paint() leaves at both sides.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QWidget* w = option.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        int check = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, w);
        int text = option.fontMetrics.height() + 2;
        int width = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 8;
        return QSize(width, std::max(check, text));
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const uint32_t ref = index.data(CColorListBox::kColourRole).toUInt();
        const bool selected = option.state & QStyle::State_Selected;
        const bool enabled = option.state & QStyle::State_Enabled;
        const QPalette& pal = option.palette;
        QColor back, fore;
        // Zero picks the palette colours, so it cannot stand for black. This is also the one
        // branch that shows a disabled list by its text colour.
        if (ref == 0) {
            // The Active group keeps the selection in its full colour when the list's window is
            // not the active one.
            back = selected ? pal.color(QPalette::Active, QPalette::Highlight) : pal.color(QPalette::Base);
            if (!enabled) fore = pal.color(QPalette::Disabled, QPalette::Text);
            else fore = selected ? pal.color(QPalette::Active, QPalette::HighlightedText) : pal.color(QPalette::Text);
        } else if (selected) {
            back = ColorFromRef(ref);
            // A red line, 0x000000FF, becomes cyan text (0, 255, 255) on red (255, 0, 0).
            fore = QColor(255 - back.red(), 255 - back.green(), 255 - back.blue());
        } else {
            back = pal.color(QPalette::Base);
            fore = ColorFromRef(ref);
        }
        // The view paints further rows with the same painter, so the pen and font set here must
        // not outlast this call.
        p->save();
        p->fillRect(option.rect, back);
        p->setPen(fore);
        p->setFont(option.font);
        QRect textRect = option.rect.adjusted(2, 0, -2, 0);
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextExpandTabs,
                    index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.initFrom(option.widget);
            focus.rect = option.rect;
            focus.backgroundColor = back;
            const QWidget* w = option.widget;
            (w ? w->style() : QApplication::style())->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, p, w);
        }
        p->restore();
    }
};

} // namespace

CColorListBox::CColorListBox(QWidget* parent) : QListWidget(parent)
{
    setItemDelegate(new ColourLineDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

int CColorListBox::AddLine(const QString& text, uint32_t colour)
{
    auto* item = new QListWidgetItem(text);
    // The colour is set before the item joins the list, so the line is never painted without it.
    item->setData(kColourRole, colour);
    addItem(item);  // the list owns the item
    return count() - 1;
}

void CColorListBox::SetItemColour(int index, uint32_t colour)
{
    if (QListWidgetItem* it = item(index)) it->setData(kColourRole, colour);  // changing data repaints the row
}

uint32_t CColorListBox::ItemColour(int index) const
{
    const QListWidgetItem* it = item(index);
    return it ? it->data(kColourRole).toUInt() : 0;
}

QString CColorListBox::LineText(int index) const
{
    const QListWidgetItem* it = item(index);
    return it ? it->text() : QString();
}
