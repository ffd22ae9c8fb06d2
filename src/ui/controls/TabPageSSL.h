#pragma once
// A page of CTabCtrlSSL: a child dialog without caption or border. Enter stays in the page, so that
// typing in one of its fields never closes the dialog around it; Escape reaches that dialog, whose
// Cancel it is.
#include <QWidget>

class CTabPageSSL : public QWidget
{
    Q_OBJECT
public:
    explicit CTabPageSSL(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
