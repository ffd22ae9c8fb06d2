#include "ActionListModel.h"

#include "frontend/ActionList.h"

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
    return parent.isValid() ? 0 : m_list.Count();
}

int CActionListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : CActionList::ColumnCount;
}

QVariant CActionListModel::data(const QModelIndex& index, int role) const
{
    // The tip carries the whole text where a narrow window cuts the cell.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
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
    const int row = m_list.Count() - 1;
    beginInsertRows(QModelIndex(), row, row);
    endInsertRows();
}

void CActionListModel::RowChanged(int row)
{
    emit dataChanged(index(row, 0), index(row, CActionList::ColumnCount - 1));
}

void CActionListModel::Reset()
{
    beginResetModel();
    endResetModel();
}
