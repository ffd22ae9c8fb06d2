#pragma once
#include "links/dHandle.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// A started thread; Wait on it ends when the thread function has returned.
class CdThread : public CdHandle
{
public:
    using ThreadFunc = unsigned (*)(void*);
    explicit CdThread(uint16_t value = 0, const char* name = nullptr);
    ~CdThread() override;
    CdThread(const CdThread&) = delete;
    CdThread& operator=(const CdThread&) = delete;

    HANDLE_T GetHandle() const override { return m_ended; }
    bool IsSignallable() const override { return true; }

    bool Start(ThreadFunc func, void* arg);
    // Forgets the thread (it keeps running if it has not ended) and frees the name.
    void ReleaseHandle();
    unsigned ExitCode() const { return m_exitCode ? m_exitCode->load() : 0; }
    uint16_t Value() const { return m_value; }
    const char* Name() const { return m_hasName ? m_name.c_str() : nullptr; }

private:
    uint16_t m_value;
    bool m_hasName;
    std::string m_name;
    HANDLE_T m_ended;
    std::thread m_thread;
    std::shared_ptr<std::atomic<unsigned>> m_exitCode;
};
