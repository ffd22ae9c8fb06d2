#pragma once
// "Kx12 communication": shows the old and the new TcpWindowSize before the main window changes it.
#include <QDialog>

class QLineEdit;

class CSetTcpWndSizeDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CSetTcpWndSizeDlg(QWidget* parent = nullptr);

    // An old value of 0 shows "n/a".
    void SetValues(int oldValue, int newValue);
    static QString FormatValue(int value);

private:
    QLineEdit* m_old;
    QLineEdit* m_new;
};
