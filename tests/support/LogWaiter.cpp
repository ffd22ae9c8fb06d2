/*
 * Records events through a listener that the constructor sets on the object's own log; the
 * listener appends under m_lock and then wakes WaitFor. The other queries search a copy taken by
 * Entries, so they hold the lock only while copying.
 */
#include "LogWaiter.h"

#include <chrono>

namespace testenv {

LogWaiter::LogWaiter()
{
    m_log.SetListener([this](const CLogString& e) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_entries.push_back(e);
        }
        m_cv.notify_all();
    });
}

// The listener captures this, so it is detached before the members it writes to are destroyed.
LogWaiter::~LogWaiter() { m_log.SetListener(nullptr); }

std::vector<CLogString> LogWaiter::Entries()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_entries;
}

std::vector<std::string> LogWaiter::Lines()
{
    std::vector<std::string> out;
    for (const auto& e : Entries())
        if (e.destination == 0) out.push_back(e.text);
    return out;
}

bool LogWaiter::Contains(const std::string& part) { return Count(part) > 0; }

int LogWaiter::Count(const std::string& part)
{
    int n = 0;
    for (const auto& l : Lines())
        if (l.find(part) != std::string::npos) ++n;
    return n;
}

uint32_t LogWaiter::ColourOf(const std::string& text)
{
    for (const auto& e : Entries())
        if (e.destination == 0 && text == e.text) return e.colour;
    return 0xFFFFFFFFu;
}

bool LogWaiter::WaitFor(const std::string& part, int ms)
{
    std::unique_lock<std::mutex> lk(m_lock);
    // The predicate also runs before the first sleep, so a line logged earlier counts at once.
    return m_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] {
        for (const auto& e : m_entries)
            if (e.destination == 0 && std::string(e.text).find(part) != std::string::npos) return true;
        return false;
    });
}

std::string LogWaiter::Joined()
{
    std::string s;
    for (const auto& l : Lines()) s += l + "\n";
    return s;
}

} // namespace testenv
