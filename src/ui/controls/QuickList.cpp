#include "QuickList.h"

#include "ColorRef.h"
#include "QuickEdit.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QStyledItemDelegate>

namespace {

// A column this narrow or narrower opens no editor; 5 pixels is the least that does.
constexpr int kMinEditWidth = 4;

// The grid's cells, asked of the owner every time the view paints them.
class CQuickListModel : public QAbstractTableModel
{
public:
    explicit CQuickListModel(CQuickList* list) : QAbstractTableModel(list), m_list(list) {}
    void Reset(int rows, const QStringList& headers)
    {
        beginResetModel();
        m_rows = rows;
        m_headers = headers;
        endResetModel();
    }
    void Changed(int first, int last)
    {
        // An empty grid has no valid corner cells to announce, and RedrawAll would pass -1 as its
        // last row.
        if (m_rows && !m_headers.isEmpty())
            emit dataChanged(index(first, 0), index(last, int(m_headers.size()) - 1));
    }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_headers.size()); }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section < m_headers.size()) return m_headers[section];
        return QAbstractTableModel::headerData(section, o, role);
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The owner's handler runs again for every role of every cell, and for flags() too, so it
        // should be quick and free of side effects.
        const tagQUICKCELL c = m_list->CellAt(index.row(), index.column());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: return c.text;
        case Qt::BackgroundRole:
            // kDefault has its top byte set, so no 0x00BBGGRR colour equals it and 0 remains
            // usable as black. An empty QVariant leaves the choice to the style.
            return c.bkColour == tagQUICKCELL::kDefault ? QVariant() : QVariant(ColorFromRef(c.bkColour));
        case Qt::ForegroundRole:
            return c.textColour == tagQUICKCELL::kDefault ? QVariant() : QVariant(ColorFromRef(c.textColour));
        case Qt::CheckStateRole:
            // An empty QVariant draws no check box at all, while Unchecked draws an empty one.
            if (c.check == tagQUICKCELL::NoCheck) return QVariant();
            return c.check == tagQUICKCELL::Checked       ? Qt::Checked
                   : c.check == tagQUICKCELL::CheckedGrey ? Qt::PartiallyChecked
                                                          : Qt::Unchecked;
        // The raw number, kDefault included, is handed to the delegate, which applies it in
        // initStyleOption.
        case Qt::UserRole: return c.selectedBkColour;
        default: return QVariant();
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        const tagQUICKCELL c = m_list->CellAt(index.row(), index.column());
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (c.editable) f |= Qt::ItemIsEditable;
        if (c.check != tagQUICKCELL::NoCheck) f |= Qt::ItemIsUserCheckable;
        return f;
    }
    bool setData(const QModelIndex& index, const QVariant&, int role) override
    {
        // The owner decides what a click on the check box does and redraws the row.
        if (role == Qt::CheckStateRole) m_list->CheckClicked(index.row(), index.column());
        // False tells the view that the model stored nothing; the new state shows once the owner
        // reports it through CellAt.
        return false;
    }

private:
    CQuickList* m_list;
    int m_rows = 0;
    QStringList m_headers;
};

// Places a CQuickEdit over the cell with all its text selected; the text goes to the owner.
class CQuickListDelegate : public QStyledItemDelegate
{
public:
    explicit CQuickListDelegate(CQuickList* list) : QStyledItemDelegate(list), m_list(list) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return new CQuickEdit(parent);
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* e = static_cast<CQuickEdit*>(editor);
        // A longer cell text is cut for editing: "1A2" opens as "1A". With everything selected,
        // the first key typed replaces it.
        e->setText(index.data(Qt::EditRole).toString().left(CQuickEdit::kMaxChars));
        e->selectAll();
    }
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        // The text goes straight to the list and bypasses the model's setData. The cast relies on
        // createEditor making nothing but CQuickEdit.
        m_list->Finished(index.row(), index.column(), static_cast<CQuickEdit*>(editor)->text(), false);
    }
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const uint32_t selected = index.data(Qt::UserRole).toUInt();
        if (selected != tagQUICKCELL::kDefault) {
            // The option's palette belongs to this cell's painting, so other cells keep their
            // highlight. Selected text turns white here, whatever text colour the owner gave.
            option->palette.setColor(QPalette::Highlight, ColorFromRef(selected));
            option->palette.setColor(QPalette::HighlightedText, Qt::white);
        }
    }

private:
    CQuickList* m_list;
};

} // namespace

CQuickList::CQuickList(QWidget* parent) : QTableView(parent)
{
    auto* model = new CQuickListModel(this);
    m_model = model;
    setModel(model);
    setItemDelegate(new CQuickListDelegate(this));
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // Tab leaves the list as it leaves every other list (a list of 1290 cells held the focus for
    // ever); the arrow keys move the active cell.
    setTabKeyNavigation(false);
    verticalHeader()->hide();
}

CQuickList::~CQuickList() = default;

void CQuickList::SetGrid(int rows, const QStringList& headers, const QList<int>& widths)
{
    // The reset comes first because the columns must exist before they can be given widths. It
    // also drops the current cell, so ActiveColumn answers -1 until a cell is made current.
    // Surplus widths are ignored.
    static_cast<CQuickListModel*>(m_model)->Reset(rows, headers);
    for (int i = 0; i < widths.size() && i < headers.size(); ++i) setColumnWidth(i, widths[i]);
}

void CQuickList::SetActiveColumn(int column)
{
    // Without a current cell the first row is used.
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    setCurrentIndex(m_model->index(row, column));
}

int CQuickList::ActiveColumn() const
{
    return currentIndex().isValid() ? currentIndex().column() : -1;
}

void CQuickList::RedrawRow(int row)
{
    static_cast<CQuickListModel*>(m_model)->Changed(row, row);
}

void CQuickList::RedrawAll()
{
    static_cast<CQuickListModel*>(m_model)->Changed(0, m_model->rowCount() - 1);
}

tagQUICKCELL CQuickList::CellAt(int row, int column) const
{
    tagQUICKCELL c;
    c.item = row;
    c.subItem = column;
    // Without a handler the cell keeps its defaults: empty, not editable and without a check box.
    if (m_cellInfo) m_cellInfo(c);
    return c;
}

void CQuickList::CheckClicked(int row, int column)
{
    if (m_click) m_click(row, column, true);
    // The redraw follows the handler, so the row is asked for again after the owner has changed
    // its data.
    RedrawRow(row);
}

void CQuickList::Finished(int row, int column, const QString& text, bool cancelled)
{
    if (m_endEdit) m_endEdit(row, column, text, cancelled);
    RedrawRow(row);
}

bool CQuickList::EditActiveCell()
{
    const QModelIndex i = currentIndex();
    if (!i.isValid()) return false;
    return edit(i, QAbstractItemView::EditKeyPressed, nullptr);
}

bool CQuickList::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // AllEditTriggers is what Qt's one-argument edit() passes. Other triggers, such as the mouse
    // events that work the check box, skip these checks and do not bother the owner.
    if (trigger == QAbstractItemView::DoubleClicked || trigger == QAbstractItemView::EditKeyPressed ||
        trigger == QAbstractItemView::AllEditTriggers) {
        if (!index.isValid() || columnWidth(index.column()) <= kMinEditWidth) return false;
        const tagQUICKCELL c = CellAt(index.row(), index.column());
        if (!c.editable) return false;
        // The owner is asked last, so it hears only of cells that are wide enough and editable.
        if (m_beginEdit && !m_beginEdit(index.row(), index.column())) return false;
        // Scrolling must happen before the editor opens, because scrollContentsBy would commit and
        // close an open one.
        scrollTo(index);
    }
    return QTableView::edit(index, trigger, event);
}

void CQuickList::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState) {
        // Enter edits the cell instead of reaching the dialog's default button.
        EditActiveCell();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void CQuickList::mousePressEvent(QMouseEvent* event)
{
    // The base class goes first, so the pressed cell is already current when the handler runs. A
    // left press on a check box reports false here; the toggle itself arrives separately through
    // CheckClicked with true.
    QTableView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
    const QModelIndex i = indexAt(event->position().toPoint());
    if (!i.isValid()) return;
    if (event->button() == Qt::RightButton && m_rightClick) m_rightClick(i.row(), i.column(), false);
    else if (event->button() == Qt::LeftButton && m_click) m_click(i.row(), i.column(), false);
}

void CQuickList::CommitEditor()
{
    if (state() != EditingState) return;
    if (auto* e = findChild<CQuickEdit*>()) {
        // Committing must come before closing, which gives up the editor and its text. NoHint
        // keeps closeEditor from reporting the edit as cancelled as well.
        commitData(e);
        closeEditor(e, QAbstractItemDelegate::NoHint);
    }
}

void CQuickList::scrollContentsBy(int dx, int dy)
{
    CommitEditor();
    QTableView::scrollContentsBy(dx, dy);
}

void CQuickList::wheelEvent(QWheelEvent* event)
{
    // The wheel ends the edit even when the grid cannot scroll further. If it does scroll,
    // scrollContentsBy finds no open editor and the text is not sent twice.
    CommitEditor();
    QTableView::wheelEvent(event);
}

void CQuickList::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Escape: the owner hears of the end, without a text.
    const QModelIndex i = currentIndex();
    QTableView::closeEditor(editor, hint);
    // RevertModelCache is the hint the delegate sends for Escape. Other endings have delivered
    // their text through Finished, so reporting them here would tell the owner twice.
    if (hint == QAbstractItemDelegate::RevertModelCache && i.isValid() && m_endEdit)
        m_endEdit(i.row(), i.column(), QString(), true);
}
