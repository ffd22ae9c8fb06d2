/*
 * Swallows Return, Enter and Escape by accepting them, so Qt does not pass them to the parent.
 */
#include "TabPageSSL.h"

#include <QKeyEvent>

CTabPageSSL::CTabPageSSL(QWidget* parent) : QWidget(parent) {}

void CTabPageSSL::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: event->accept(); return;
    default: QWidget::keyPressEvent(event);
    }
}
