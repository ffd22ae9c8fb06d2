#pragma once
// The found list's rows over the found-adapter records: "IP - SERIAL", the newest at the top, each
// row's data (Qt::UserRole) the record's index in the list. Rows are added on the user-interface
// thread from the indexes the list queued; a replaced record keeps its row text.
#include <QAbstractListModel>
#include <functional>
#include <vector>

class CBaseFoundInfo;

class CFoundAdapterList;

class CFoundListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit CFoundListModel(CFoundAdapterList& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Inserts the rows of the records added since the last call; answers how many.
    int TakeAdded();
    // Empties the records and the rows.
    void Clear();
    // Drops the records drop picks and shows the others again in their order.
    void RemoveIf(const std::function<bool(const CBaseFoundInfo&)>& drop);
    // The record index behind a row (-1 for none).
    int RecordIndex(int row) const;

private:
    struct Row
    {
        QString text;
        int index;
    };
    CFoundAdapterList& m_list;
    std::vector<Row> m_rows;  // display order
};
