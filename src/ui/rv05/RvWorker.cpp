#include "RvWorker.h"

#include "CloseSearchDlg.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

namespace {
std::atomic<int> g_running{0};
}

bool CRvWorker::Busy()
{
    return g_running.load() > 0;
}

int CRvWorker::Run(QWidget* owner, const std::function<int()>& op, const QString& note)
{
    QPointer<QWidget> guard(owner);
    // Disabling the owner takes the focus from its control: it goes back there afterwards.
    QPointer<QWidget> focus(QApplication::focusWidget());
    const bool wasEnabled = owner && owner->isEnabled();
    if (wasEnabled) owner->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++g_running;
    QEventLoop loop;
    std::unique_ptr<CCloseSearchDlg> shown;
    QTimer noteTimer;
    noteTimer.setSingleShot(true);
    if (!note.isEmpty()) {
        QObject::connect(&noteTimer, &QTimer::timeout, [&] {
            shown = std::make_unique<CCloseSearchDlg>(guard ? guard->window() : nullptr);
            shown->setObjectName(QLatin1String(kNoteId));
            shown->SetText(note);
            if (guard) shown->CentreOver(guard->window());
            shown->show();
        });
        noteTimer.start(kNoteDelayMs);
    }
    int answer = -1;
    std::thread worker([&] {
        answer = op();
        // Queued: the loop sees it once it runs, however soon the operation ends.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.exit(0); }, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();  // the thread has already ended its work; this only collects it
    noteTimer.stop();
    shown.reset();
    --g_running;
    QApplication::restoreOverrideCursor();
    if (wasEnabled && guard) guard->setEnabled(true);
    if (focus && focus->isEnabled()) focus->setFocus();
    return answer;
}
