#pragma once
// A page of CTabCtrlSSL: a child dialog without caption or border. Enter and Escape stay in the
// page, so that typing in one of its fields never closes the dialog around it.
#include <QWidget>

class CTabPageSSL : public QWidget
{
    Q_OBJECT
public:
    explicit CTabPageSSL(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
