/*
 * Posts each range or position change as a queued call holding a QPointer, which is tested again
 * on arrival because the bar may go meanwhile.
 */
#include "ProgressBarTarget.h"

#include <QMetaObject>

void CProgressBarTarget::SetRange(int low, int high)
{
    QPointer<QProgressBar> bar = m_bar;
    if (!bar) return;
    QMetaObject::invokeMethod(bar, [bar, low, high] { if (bar) bar->setRange(low, high); }, Qt::QueuedConnection);
}

void CProgressBarTarget::SetPos(int pos)
{
    QPointer<QProgressBar> bar = m_bar;
    if (!bar) return;
    QMetaObject::invokeMethod(bar, [bar, pos] { if (bar) bar->setValue(pos); }, Qt::QueuedConnection);
}
