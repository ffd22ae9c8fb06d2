#pragma once
// "About KX Varnok Control": icon, the program's purpose, name and version, the components it holds.
#include <QDialog>

class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    static QString NameAndVersion();
};
