#include "FoundListModel.h"

#include "discovery/FoundAdapterList.h"

CFoundListModel::CFoundListModel(CFoundAdapterList& list, QObject* parent) : QAbstractListModel(parent), m_list(list) {}

int CFoundListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CFoundListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size())) return {};
    const Row& r = m_rows[size_t(index.row())];
    if (role == Qt::DisplayRole) return r.text;
    if (role == Qt::UserRole) return r.index;
    return {};
}

int CFoundListModel::TakeAdded()
{
    const std::vector<int> added = m_list.TakeAdded();
    for (int index : added) {
        QString text;
        m_list.With(index, [&](CBaseFoundInfo* r) {
            if (r) text = QString::fromStdString(r->ListText());
        });
        if (text.isEmpty()) continue;
        beginInsertRows(QModelIndex(), 0, 0);
        m_rows.insert(m_rows.begin(), Row{text, index});
        endInsertRows();
    }
    return int(added.size());
}

void CFoundListModel::Clear()
{
    beginResetModel();
    m_list.Clear();
    m_list.TakeAdded();
    m_rows.clear();
    endResetModel();
}

int CFoundListModel::RecordIndex(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].index : -1;
}
