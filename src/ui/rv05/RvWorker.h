#pragma once
// Runs one converter operation on a thread of its own while the window's event loop goes on: the
// calling handler reads on after Run as if the call had blocked, but the windows keep painting and
// answering, and the owner is disabled so that nothing starts a second operation meanwhile.
#include <functional>

class QWidget;

class CRvWorker
{
public:
    // The operation's answer. owner (may be null) is disabled while it runs.
    static int Run(QWidget* owner, const std::function<int()>& op);
    // An operation is running (dialogs refuse to close meanwhile).
    static bool Busy();
};
