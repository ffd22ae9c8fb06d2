#include "frontend/ActionRun.h"

#include "discovery/IpHlpApi.h"
#include "frontend/ActionList.h"
#include "archive/VersionIni.h"
#include "upgrade/ProcessUpg.h"

int CActionRun::Begin(const tagCONNTIMEOUTS& timeouts)
{
    if (m_running || m_list.Count() == 0) return -1;
    m_index = 0;
    m_running = true;
    m_stopAsked = false;
    m_timeouts = timeouts;
    NextAction();
    return 0;
}

bool CActionRun::Step()
{
    if (!m_running) return false;
    if (::Wait(&m_upg.DoneEvent(), 0) != 0) return true;
    ++m_index;
    NextAction();
    return m_running;
}

void CActionRun::RunToEnd()
{
    while (m_running) {
        ::Wait(&m_upg.DoneEvent(), WAIT_INFINITE_MS);
        // Step looks at the event again, so it must still be set after the wait.
        Step();
    }
}

void CActionRun::NextAction()
{
    if (m_index > 0) {
        m_list.SetResult(m_index - 1, m_upg.GetResult());
        if (onResult) onResult(m_index - 1);
    }
    if (m_stopAsked) {
        for (int i = m_index; i < m_list.Count(); ++i) {
            m_list.SetNotRun(i);
            if (onResult) onResult(i);
        }
        m_index = m_list.Count();
    }
    if (m_index >= m_list.Count()) {
        m_running = false;
        m_stopAsked = false;
        if (onFinished) onFinished();
        return;
    }
    HandOver(m_index);
}

void CActionRun::HandOver(int index)
{
    const tagUPGPAR& p = m_list.At(index).par;
    if (beforeAction) beforeAction(p);
    // The first packets must reach an adapter whose address moved to another device.
    if (CIpHlpApi* ip = CIpHlpApi::Instance()) ip->RemoveStaleArpEntry(p.szAddress, nullptr, 0);
    m_upg.SetAdapter(p.szParams, p.szBios, p.szAddress, p.szSerial, int(p.nPort));
    m_upg.SetTimeouts(m_timeouts);
    // An RV05 action's parameter field is its binary system-parameters request, not a text.
    if (p.nType == CVersionIni::kTypeRv05) m_upg.SetAdapterRequest(p.szParams, sizeof p.szParams);
    m_upg.SetArchive(p.szArchive, p.szDevice, p.szModel);
    m_upg.Run();
}
