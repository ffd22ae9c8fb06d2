#pragma once
// Draws the running action's "Res" cell as a progress bar (the model's progress role), so that the
// row being upgraded shows how far it is; every other cell is drawn as usual.
#include <QStyledItemDelegate>

class CActionProgressDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
