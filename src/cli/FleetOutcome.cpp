#include "cli/FleetOutcome.h"

#include "cli/FleetChild.h"

#include <cstdio>
#include <cstring>

namespace {

// What the child prints on its standard error before (or instead of) its upgrade.
constexpr const char kOwnPrefix[] = "dravist-cli: ";

} // namespace

void CFleetOutcome::Cause(const std::string& line)
{
    if (m_firstError.empty()) m_firstError = line.rfind(kOwnPrefix, 0) == 0 ? line.substr(sizeof kOwnPrefix - 1) : line;
}

std::string CFleetOutcome::Feed(const std::string& line)
{
    if (!line.empty() && line[0] == kFleetErrorMark) {
        const std::string shown = line.substr(1);
        Cause(shown);
        return shown;
    }
    if (line.rfind(kOwnPrefix, 0) == 0) Cause(line);
    int done = 0, count = 0, used = 0;
    if (std::sscanf(line.c_str(), "%d from %d files upgraded%n", &done, &count, &used) == 2 &&
        static_cast<size_t>(used) == line.size() && done >= 0 && count >= done) {
        m_sent += done;
        m_kept += count - done;
        return line;
    }
    if (line.rfind("Upgrading bios at ", 0) == 0) {
        if (line.size() >= 3 && line.compare(line.size() - 3, 3, " OK") == 0) m_bios = kBiosLoaded;
        else m_bios = kBiosFailed;
        return line;
    }
    if (line == "Result: OK" || line == "Result: ER") {
        m_result = line.substr(8);
        return line;
    }
    // The console's message boxes: "[Title] text".
    if (line.size() > 3 && line[0] == '[') {
        const size_t close = line.find("] ");
        if (close != std::string::npos && close > 1) m_error = line.substr(close + 2);
    }
    return line;
}

std::string CFleetOutcome::Code() const
{
    if (finish == kNotStarted || finish == kRunning || finish == kStopped) return "NF";
    return Ok() ? "OK" : "ER";
}

std::string CFleetOutcome::Text() const
{
    switch (finish) {
    case kNotStarted: return "not started";
    case kRunning: return "still running";
    case kStopped: return "stopped before the end";
    case kTimedOut: return "stopped after the time limit";
    case kStartFailed: return m_firstError.empty() ? "could not be started" : m_firstError;
    case kEnded: break;
    }
    if (Ok()) return "OK";
    if (!m_firstError.empty()) return m_firstError;
    if (!m_error.empty()) return m_error;
    if (exitStatus < 0) return "ended by a signal";
    return m_result.empty() ? "ended with status " + std::to_string(exitStatus) + " and no result" : "ER";
}
