#pragma once
// The run of the actions list: one action after the other through the upgrade interpreter, each
// row's result "OK" or "ER". Nothing here waits: the caller steps the run from its own timer (the
// window's 250 ms timer; the CLI's wait on the done event) and the interpreter works on its worker.
#include "frontend/UpgPar.h"
#include "links/ConnTimeoutsStore.h"

#include <functional>

class CActionList;
class CProcessUpg;

class CActionRun
{
public:
    CActionRun(CProcessUpg& upg, CActionList& list) : m_upg(upg), m_list(list) {}

    // Starts with the first action: 0, or -1 for an empty list or a run already going. The run takes
    // its copy of the link time-outs here, on the caller's thread; every action gets that copy.
    int Begin(const tagCONNTIMEOUTS& timeouts);
    // The same with the values of the process's store (the defaults without one).
    int Begin() { return Begin(CurrentTimeouts()); }
    // One step: when the interpreter's done event is set, the current row gets its result and the
    // next action is handed over (or the run ends). Answers true while the run goes on.
    bool Step();
    // Waits on the interpreter until the last action has ended (for a caller without a message loop).
    void RunToEnd();
    bool IsRunning() const { return m_running; }
    // Ends the run once the action in progress has ended (never in the middle of an upgrade): the
    // rows after it get "not run".
    void StopAfterCurrent() { m_stopAsked = m_running; }
    bool IsStopAsked() const { return m_stopAsked; }
    // The index of the action being run (the row count once the run is over).
    int Current() const { return m_index; }

    // Called before each action is handed over to the interpreter.
    std::function<void(const tagUPGPAR&)> beforeAction;
    // Called on the caller's thread when a row got its result, and when the run is over.
    std::function<void(int row)> onResult;
    std::function<void()> onFinished;

private:
    // Records the previous row's result, then hands over the action at m_index or ends the run.
    void NextAction();
    void HandOver(int index);

    CProcessUpg& m_upg;
    CActionList& m_list;
    int m_index = 0;
    bool m_running = false;
    bool m_stopAsked = false;
    tagCONNTIMEOUTS m_timeouts;
};
