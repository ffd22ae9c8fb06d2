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
    // The tip: the whole row where a narrow list cuts it.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return r.text;
    if (role == Qt::UserRole) return r.index;
    return {};
}

int CFoundListModel::TakeAdded()
{
    const std::vector<int> added = m_list.TakeAdded();
    std::vector<Row> rows;
    rows.reserve(added.size());
    // Newest first, all in one insertion: a search's burst of replies is one change of the view.
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
        QString text;
        m_list.With(*it, [&](CBaseFoundInfo* r) {
            if (r) text = QString::fromStdString(r->ListText());
        });
        // A null record or an empty text gets no row.
        if (!text.isEmpty()) rows.push_back(Row{text, *it});
    }
    if (rows.empty()) return 0;
    beginInsertRows(QModelIndex(), 0, int(rows.size()) - 1);
    // With records 1, 0 shown and 2, 3 queued, the order becomes 3, 2, 1, 0.
    m_rows.insert(m_rows.begin(), rows.begin(), rows.end());
    endInsertRows();
    return int(rows.size());
}

void CFoundListModel::Clear()
{
    beginResetModel();
    m_list.Clear();
    // Indexes still queued would point at records that were just cleared.
    m_list.TakeAdded();
    m_rows.clear();
    endResetModel();
}

void CFoundListModel::RemoveIf(const std::function<bool(const CBaseFoundInfo&)>& drop)
{
    beginResetModel();
    m_list.RemoveIf(drop);
    m_rows.clear();
    endResetModel();
    // Refills the rows from what the list has queued, after the reset has ended because TakeAdded
    // opens its own insertion.
    TakeAdded();
}

int CFoundListModel::RecordIndex(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].index : -1;
}
