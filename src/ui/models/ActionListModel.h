#pragma once
// The actions list's rows and six columns over CActionList. The window tells it what changed.
#include <QAbstractTableModel>

class CActionList;

class CActionListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit CActionListModel(CActionList& list, QObject* parent = nullptr);

    static QString ColumnTitle(int column);
    // The running action's progress in percent, on its "Res" cell only (invalid elsewhere).
    static constexpr int ProgressRole = Qt::UserRole + 1;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // "IP" or "Device/Version" by the loaded archive.
    void SetFirstTitle(const QString& title);
    void RowAppended();
    void RowChanged(int row);
    void Reset();
    // The row being run and its progress; -1 when no action runs.
    void SetRunning(int row, int percent);
    int RunningRow() const { return m_running; }

private:
    CActionList& m_list;
    QString m_firstTitle;
    int m_running = -1;
    int m_percent = 0;
};
