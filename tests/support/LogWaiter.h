#pragma once
// An event log for one test that records every queued line and lets the test wait for a line to
// appear (woken by the line itself, never by a sleep).
#include "app/CtrlInfoLog.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace testenv {

class LogWaiter
{
public:
    LogWaiter();
    ~LogWaiter();
    LogWaiter(const LogWaiter&) = delete;
    LogWaiter& operator=(const LogWaiter&) = delete;

    std::vector<std::string> Lines();  // texts of the log lines (destination 0), in order
    std::vector<CLogString> Entries();
    bool Contains(const std::string& part);
    int Count(const std::string& part);
    // The colour of the first line equal to `text`, or 0xFFFFFFFF when there is none.
    uint32_t ColourOf(const std::string& text);
    // Waits until a line containing `part` was logged; false after `ms`.
    bool WaitFor(const std::string& part, int ms = 20000);
    std::string Joined();
    CCtrlInfoLog& Log() { return m_log; }

private:
    CCtrlInfoLog m_log;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<CLogString> m_entries;
};

} // namespace testenv
