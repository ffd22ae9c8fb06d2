#include "TabPageSSL.h"

#include <QKeyEvent>

CTabPageSSL::CTabPageSSL(QWidget* parent) : QWidget(parent) {}

void CTabPageSSL::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    // Enter never closes the dialog the page sits in.
    case Qt::Key_Return:
    case Qt::Key_Enter: event->accept(); return;
    // Escape closes it as its Cancel would: the page cannot close itself, so the key goes on.
    case Qt::Key_Escape: event->ignore(); return;
    default: QWidget::keyPressEvent(event);
    }
}
