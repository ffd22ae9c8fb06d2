#include "links/dThread.h"

CdThread::CdThread(uint16_t value, const char* name)
    : m_value(value), m_hasName(name != nullptr), m_name(name ? name : "")
{
}

CdThread::~CdThread()
{
    ReleaseHandle();
}

bool CdThread::Start(ThreadFunc func, void* arg)
{
    if (!func || !arg || m_thread.joinable()) return false;
    auto ended = std::make_shared<CdWaitable>(false, true);
    auto exitCode = std::make_shared<std::atomic<unsigned>>(0);
    m_ended = ended;
    m_exitCode = exitCode;
    try {
        // The thread touches only shared state, so it may outlive this object.
        m_thread = std::thread([func, arg, ended, exitCode] {
            exitCode->store(func(arg));
            ended->Set();
        });
    } catch (...) {
        m_ended.reset();
        return false;
    }
    return true;
}

void CdThread::ReleaseHandle()
{
    m_hasName = false;
    m_name.clear();
    if (m_thread.joinable()) {
        // A thread that has ended is joined; one still running is let go, as closing a handle does.
        if (m_ended && m_ended->IsSignalled()) m_thread.join();
        else m_thread.detach();
    }
    m_ended.reset();
}
