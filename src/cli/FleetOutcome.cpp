/*
 * Turns a child's output lines, fed in order, into counts and states, then words the outcome. File
 * counts add up over the parts, while a later BIOS, result or error line replaces the earlier one.
 * Code and Text also depend on finish and exitStatus, which the run sets.
 */
#include "cli/FleetOutcome.h"

#include <cstdio>
#include <cstring>

void CFleetOutcome::Feed(const std::string& line)
{
    int done = 0, count = 0, used = 0;
    // %n is not counted in the 2 and gives the length matched, so a line with more text behind it
    // is refused. "3 from 5 files upgraded" adds 3 sent and 2 kept.
    if (std::sscanf(line.c_str(), "%d from %d files upgraded%n", &done, &count, &used) == 2 &&
        static_cast<size_t>(used) == line.size() && done >= 0 && count >= done) {
        m_sent += done;
        m_kept += count - done;
        return;
    }
    if (line.rfind("Upgrading bios at ", 0) == 0) {
        if (line.size() >= 3 && line.compare(line.size() - 3, 3, " OK") == 0) m_bios = kBiosLoaded;
        else m_bios = kBiosFailed;
        return;
    }
    if (line == "Result: OK" || line == "Result: ER") {
        m_result = line.substr(8);
        return;
    }
    // The console's message boxes: "[Title] text".
    if (line.size() > 3 && line[0] == '[') {
        const size_t close = line.find("] ");
        if (close != std::string::npos && close > 1) m_error = line.substr(close + 2);
    }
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
    case kStartFailed: return "could not be started";
    case kEnded: break;
    }
    if (Ok()) return "OK";
    if (!m_error.empty()) return m_error;
    if (exitStatus < 0) return "ended by a signal";
    return m_result.empty() ? "ended with status " + std::to_string(exitStatus) + " and no result" : "ER";
}
