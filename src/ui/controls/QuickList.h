#pragma once
// A grid of cells whose text, colours, check box and editability its owner gives cell by cell,
// with in-place editing (Enter, F2 or a double-click on the active cell) through CQuickEdit. The
// owner answers through the handlers; the list keeps no data of its own.
#include <QTableView>
#include <cstdint>
#include <functional>

class QAbstractTableModel;

struct tagQUICKCELL
{
    static constexpr uint32_t kDefault = 0xFF000000u;  // the system's colour
    enum : int { NoCheck = -1, Unchecked = 0, Checked = 1, CheckedGrey = 2 };
    int item = 0, subItem = 0;
    QString text;
    bool editable = false;
    int check = NoCheck;
    uint32_t textColour = kDefault, bkColour = kDefault, selectedBkColour = kDefault;
};

class CQuickList : public QTableView
{
    Q_OBJECT
public:
    using FCellInfo = std::function<void(tagQUICKCELL&)>;
    // false refuses the edit.
    using FBeginEdit = std::function<bool(int item, int subItem)>;
    // cancelled: Escape; otherwise the editor's text.
    using FEndEdit = std::function<void(int item, int subItem, const QString& text, bool cancelled)>;
    using FClick = std::function<void(int item, int subItem, bool onCheck)>;

    explicit CQuickList(QWidget* parent = nullptr);
    ~CQuickList() override;

    void SetGrid(int rows, const QStringList& headers, const QList<int>& widths);
    void SetCellInfo(FCellInfo f) { m_cellInfo = std::move(f); }
    void SetBeginEdit(FBeginEdit f) { m_beginEdit = std::move(f); }
    void SetEndEdit(FEndEdit f) { m_endEdit = std::move(f); }
    void SetClick(FClick f) { m_click = std::move(f); }
    void SetRightClick(FClick f) { m_rightClick = std::move(f); }
    void SetActiveColumn(int column);
    int ActiveColumn() const;
    // Cells are asked again.
    void RedrawRow(int row);
    void RedrawAll();
    bool IsEditing() const { return state() == EditingState; }
    // Starts the editor on the active cell of the current row (what Enter does).
    bool EditActiveCell();

    // The model's calls back into the owner.
    tagQUICKCELL CellAt(int row, int column) const;
    void CheckClicked(int row, int column);
    void Finished(int row, int column, const QString& text, bool cancelled);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // Scrolling or turning the wheel ends the editor with its text.
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void CommitEditor();

private:
    QAbstractTableModel* m_model = nullptr;
    FCellInfo m_cellInfo;
    FBeginEdit m_beginEdit;
    FEndEdit m_endEdit;
    FClick m_click, m_rightClick;
};
