#pragma once
// A QProgressBar as the progress target of an RV05 operation running on a worker: the calls are
// passed to the bar's own thread, and a bar that is gone is left alone.
#include "rv05/ProgressTarget.h"

#include <QPointer>
#include <QProgressBar>

class CProgressBarTarget : public IProgressTarget
{
public:
    explicit CProgressBarTarget(QProgressBar* bar) : m_bar(bar) {}
    bool IsWindow() const override { return m_bar != nullptr; }
    void SetRange(int low, int high) override;
    void SetPos(int pos) override;

private:
    QPointer<QProgressBar> m_bar;
};
