#pragma once
// Runs one converter operation on a thread of its own while the window's event loop goes on: the
// calling handler reads on after Run as if the call had blocked, but the windows keep painting and
// answering, and the owner is disabled so that nothing starts a second operation meanwhile.
#include <QString>
#include <functional>

class QWidget;

class CRvWorker
{
public:
    // The operation's answer. owner (may be null) is disabled while it runs. A note, when given,
    // shows what is under way once the operation has taken kNoteDelayMs, so that a slow converter
    // never leaves a greyed window without a word.
    static int Run(QWidget* owner, const std::function<int()>& op, const QString& note = QString());
    static constexpr int kNoteDelayMs = 150;
    static constexpr const char* kNoteId = "rvBusyNote";
    // An operation is running (dialogs refuse to close meanwhile).
    static bool Busy();
};
