#include "ActionListModel.h"

#include "frontend/ActionList.h"

#include <QApplication>
#include <QPalette>

namespace {
// The running row in a light shade of the selection colour.
constexpr int kRunningTintAlpha = 60;
}  // namespace

CActionListModel::CActionListModel(CActionList& list, QObject* parent)
    : QAbstractTableModel(parent), m_list(list), m_firstTitle(ColumnTitle(0))
{
}

QString CActionListModel::ColumnTitle(int column)
{
    static const char* const kTitles[CActionList::ColumnCount] = {"IP", "UDP Port", "Source", "Version", "Extra", "Res"};
    return column >= 0 && column < CActionList::ColumnCount ? QLatin1String(kTitles[column]) : QString();
}

int CActionListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell of the table, and cells have no children.
    return parent.isValid() ? 0 : m_list.Count();
}

int CActionListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : CActionList::ColumnCount;
}

QVariant CActionListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const bool running = index.row() == m_running;
    const bool res = index.column() == CActionList::ColRes;
    if (running && role == Qt::BackgroundRole) {
        QColor tint = QApplication::palette().color(QPalette::Highlight);
        tint.setAlpha(kRunningTintAlpha);
        return tint;
    }
    if (running && res && role == ProgressRole) return m_percent;
    if (running && res && (role == Qt::DisplayRole || role == Qt::ToolTipRole)) return QStringLiteral("%1 %").arg(m_percent);
    // The tip carries the whole text where a narrow window cuts the cell.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    return QString::fromStdString(m_list.ColumnText(index.row(), index.column()));
}

QVariant CActionListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    return section == 0 ? m_firstTitle : ColumnTitle(section);
}

void CActionListModel::SetFirstTitle(const QString& title)
{
    if (title == m_firstTitle) return;
    m_firstTitle = title;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void CActionListModel::RowAppended()
{
    // Expects the list to have grown already: with three actions in it, the new one is row 2.
    const int row = m_list.Count() - 1;
    beginInsertRows(QModelIndex(), row, row);
    endInsertRows();
}

void CActionListModel::RowChanged(int row)
{
    emit dataChanged(index(row, 0), index(row, CActionList::ColumnCount - 1));
}

void CActionListModel::SetRunning(int row, int percent)
{
    if (row == m_running && percent == m_percent) return;
    const int old = m_running;
    m_running = row;
    m_percent = percent;
    if (old >= 0 && old != row && old < rowCount()) RowChanged(old);
    if (row >= 0 && row < rowCount()) RowChanged(row);
}

void CActionListModel::Reset()
{
    beginResetModel();
    endResetModel();
}
