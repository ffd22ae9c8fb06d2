#include "cli/FleetOutcome.h"

#include "cli/FleetChild.h"

#include <cstdio>
#include <cstring>

namespace {

// What the child prints on its standard error before (or instead of) its upgrade.
constexpr const char kOwnPrefix[] = "dravist-cli: ";
// A link's lines: "FTP>> ...".
constexpr const char kLinkMark[] = ">> ";
// Lines of a link that say nothing of whether its requests succeed: connecting again after a
// failure is no success, nor is the note of what a broken put left behind on the adapter.
constexpr const char kTimeout[] = "Timeout";
constexpr const char* kHousekeeping[] = {"Channel opened", "Channel closed", "Connected to ", "-th attemp to connect",
                                         " left as it was on the adapter", " may be left cut on the adapter",
                                         "The server did not rename", "The server cannot rename"};

// The text of a link's line after its mark ("FTP>> "), or nullptr for another line.
const char* LinkText(const std::string& line)
{
    const size_t mark = line.find(kLinkMark);
    if (mark == std::string::npos || mark == 0 || mark > 8) return nullptr;
    return line.c_str() + mark + sizeof kLinkMark - 1;
}

// A link's line that reports a request done.
bool IsLinkSuccess(const char* text)
{
    for (const char* h : kHousekeeping)
        if (std::strstr(text, h)) return false;
    return true;
}

} // namespace

void CFleetOutcome::Error(const std::string& line)
{
    const std::string text = line.rfind(kOwnPrefix, 0) == 0 ? line.substr(sizeof kOwnPrefix - 1) : line;
    if (m_firstError.empty()) m_firstError = text;
    if (m_cause.empty()) m_cause = text;
}

std::string CFleetOutcome::Feed(const std::string& line)
{
    if (!line.empty() && line[0] == kFleetErrorMark) {
        const std::string shown = line.substr(1);
        Error(shown);
        return shown;
    }
    if (line.rfind(kOwnPrefix, 0) == 0) {
        Error(line);
    } else if (const char* link = LinkText(line)) {
        // A link says its time-outs as plain lines.
        if (std::strncmp(link, kTimeout, sizeof kTimeout - 1) == 0) Error(line);
        // An error the run got past (a checksum file the adapter does not have yet, a folder that
        // is already there) is not what made it fail.
        else if (IsLinkSuccess(link)) m_cause.clear();
    }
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
    if (line == "Result: OK" || line == "Result: ER" || line == "Result: planned") {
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
    if (finish == kNotStarted || finish == kRunning || finish == kStopped || finish == kNotRun) return "NF";
    if (Ok() && Planned()) return "planned";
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
    case kNotRun: return notRunWhy;
    case kEnded: break;
    }
    if (Ok() && Planned()) return "planned: nothing was changed";
    if (Ok()) return "OK";
    if (!m_cause.empty()) return m_cause;
    if (!m_firstError.empty()) return m_firstError;
    if (!m_error.empty()) return m_error;
    if (exitStatus < 0) return "ended by a signal";
    return m_result.empty() ? "ended with status " + std::to_string(exitStatus) + " and no result" : "ER";
}
