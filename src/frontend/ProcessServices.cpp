#include "frontend/ProcessServices.h"

#include "base/TmpFileManager.h"
#include "links/ConnTimeoutsStore.h"
#include "upgrade/Tools.h"

CProcessServices::CProcessServices()
{
    m_timeouts = std::make_unique<CConnTimeoutsStore>();
    m_timeouts->Load();
    theTimeouts = m_timeouts.get();
    // Before the private folder exists, so that no signal can leave it behind; a running tool (with
    // whatever it started) is stopped on the way, before the folder holding its files goes.
    CTmpFileManager::InstallSignalCleanup(&CTools::KillRunningTools);
    m_tmpFiles = std::make_unique<CTmpFileManager>();
    if (!m_tmpFiles->IsValid()) {
        m_failure = m_tmpFiles->GetFailure();
        return;
    }
    theTmpFiles = m_tmpFiles.get();
    m_status = 0;
}

CProcessServices::~CProcessServices()
{
    theTimeouts = nullptr;
    theTmpFiles = nullptr;
    m_tmpFiles.reset();
    m_timeouts.reset();
}
