#pragma once
// The single-instance lock: an advisory lock on a file in $XDG_RUNTIME_DIR (else the temporary
// folder), held for the whole run and released by the system if the process dies.
#include <string>

class CSingleInstanceLock
{
public:
    explicit CSingleInstanceLock(const char* name = "DravistMutex");
    ~CSingleInstanceLock();
    CSingleInstanceLock(const CSingleInstanceLock&) = delete;
    CSingleInstanceLock& operator=(const CSingleInstanceLock&) = delete;

    // 0 when taken; -10 when another copy holds it or the lock cannot be made.
    int Acquire();
    bool AlreadyRunning() const { return m_alreadyRunning; }
    void Release();
    static std::string LockPath(const char* name);

private:
    std::string m_name;
    int m_fd = -1;
    bool m_alreadyRunning = false;
};
