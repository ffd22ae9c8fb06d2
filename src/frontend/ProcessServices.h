#pragma once
// The two process-wide services, created at start and removed at the end: the link time-outs
// (loaded from the settings file) and the temporary-file manager.
#include <memory>
#include <string>

class CConnTimeoutsStore;
class CTmpFileManager;

class CProcessServices
{
public:
    CProcessServices();
    ~CProcessServices();
    CProcessServices(const CProcessServices&) = delete;
    CProcessServices& operator=(const CProcessServices&) = delete;
    // 0 when both exist; -1 otherwise (the start-up failure code).
    int Status() const { return m_status; }
    // Why they do not exist, for the user ("" when they do).
    const std::string& Failure() const { return m_failure; }

private:
    std::unique_ptr<CConnTimeoutsStore> m_timeouts;
    std::unique_ptr<CTmpFileManager> m_tmpFiles;
    int m_status = -1;
    std::string m_failure;
};
