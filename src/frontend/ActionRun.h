#pragma once
// The run of the actions list, for the window and the CLI alike: hands one action at a time to
// the interpreter and keeps each one's result. Tick never waits, so the window drives the run from
// its 250 ms timer; a caller without a message loop waits with RunToEnd.
#include "frontend/UpgPar.h"

#include <cstddef>
#include <functional>
#include <vector>

class CProcessUpg;

class CActionRun
{
public:
    explicit CActionRun(CProcessUpg& upg) : m_upg(upg) {}
    CActionRun(const CActionRun&) = delete;
    CActionRun& operator=(const CActionRun&) = delete;

    // Hands the first action over: false when the list is empty or a run is under way.
    bool Start(std::vector<tagUPGPAR> actions);
    // When the current action is done: keeps its result and hands the next one over. Answers
    // whether the run goes on.
    bool Tick();
    // Waits on the interpreter until the last action has ended.
    void RunToEnd();

    bool IsRunning() const { return m_running; }
    // The index of the action being run (the count once the run is over).
    size_t Current() const { return m_current; }
    const std::vector<tagUPGPAR>& Actions() const { return m_actions; }
    // The interpreter's result of each action run so far (0 success).
    const std::vector<int>& Results() const { return m_results; }

    // Called before each action is handed over (the window removes a stale ARP entry here).
    std::function<void(const tagUPGPAR&)> beforeAction;
    // Called when an action has ended, with its index and result.
    std::function<void(size_t, int)> onActionDone;

private:
    // Hands the current action over, or ends the run after the last.
    void NextAction();

    CProcessUpg& m_upg;
    std::vector<tagUPGPAR> m_actions;
    std::vector<int> m_results;
    size_t m_current = 0;
    bool m_running = false;
};
