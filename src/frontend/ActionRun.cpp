#include "frontend/ActionRun.h"

#include "links/dHandle.h"
#include "upgrade/ProcessUpg.h"

bool CActionRun::Start(std::vector<tagUPGPAR> actions)
{
    if (m_running || actions.empty()) return false;
    m_actions = std::move(actions);
    m_results.clear();
    m_current = 0;
    m_running = true;
    NextAction();
    return true;
}

void CActionRun::NextAction()
{
    if (m_current >= m_actions.size()) {
        m_running = false;
        return;
    }
    const tagUPGPAR& a = m_actions[m_current];
    if (beforeAction) beforeAction(a);
    m_upg.SetAdapter(a.szParams, a.szBios, a.szAddress, a.szSerial, static_cast<int>(a.nPort));
    m_upg.SetArchive(a.szArchive, a.szDevice, a.szModel);
    m_upg.Run();
}

bool CActionRun::Tick()
{
    if (!m_running) return false;
    if (::Wait(&m_upg.DoneEvent(), 0) != 0) return true;
    const int result = m_upg.GetResult();
    m_results.push_back(result);
    if (onActionDone) onActionDone(m_current, result);
    ++m_current;
    NextAction();
    return m_running;
}

void CActionRun::RunToEnd()
{
    while (m_running) {
        ::Wait(&m_upg.DoneEvent(), WAIT_INFINITE_MS);
        Tick();
    }
}
