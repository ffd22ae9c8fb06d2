#pragma once
// The single-instance lock: an advisory lock on a file in $XDG_RUNTIME_DIR (else in a folder of this
// user's own inside the temporary folder), held for the whole run and released by the system if the
// process dies.
#include <string>

class CSingleInstanceLock
{
public:
    explicit CSingleInstanceLock(const char* name = "DravistMutex");
    ~CSingleInstanceLock();
    CSingleInstanceLock(const CSingleInstanceLock&) = delete;
    CSingleInstanceLock& operator=(const CSingleInstanceLock&) = delete;

    // 0 when taken; -10 when another copy holds it or the lock cannot be made (Reason says why).
    int Acquire();
    bool AlreadyRunning() const { return m_alreadyRunning; }
    // Why the last Acquire could not take the lock ("" when taken or held by another copy).
    const std::string& Reason() const { return m_reason; }
    void Release();
    static std::string LockPath(const char* name);

private:
    // Without $XDG_RUNTIME_DIR: makes the private folder of the lock, or says why it is not usable.
    bool PreparePrivateFolder(const std::string& folder);

    std::string m_name;
    std::string m_reason;
    int m_fd = -1;
    bool m_alreadyRunning = false;
};
