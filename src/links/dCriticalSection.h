#pragma once
#include <mutex>

// Recursive, as the platform's critical section is.
class CdCriticalSection
{
public:
    void Initialize() {}
    void Delete() {}
    bool Enter() { m_m.lock(); return true; }
    bool Leave() { m_m.unlock(); return true; }
    void lock() { m_m.lock(); }
    void unlock() { m_m.unlock(); }

private:
    std::recursive_mutex m_m;
};
