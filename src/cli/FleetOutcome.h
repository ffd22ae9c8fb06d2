#pragma once
// What one adapter's upgrade came to, read from the lines its single upgrade prints: the files sent
// and kept ("N from M files upgraded"), whether the BIOS was loaded ("Upgrading bios at A OK"), the
// first error it reported (the cause of an ER), the last message box and its "Result:" line.
#include <cstdint>
#include <string>

class CFleetOutcome
{
public:
    enum BiosState { kBiosNotLoaded, kBiosLoaded, kBiosFailed };
    // kNotRun: held back on purpose (a canary failed), notRunWhy says why.
    enum Finish { kNotStarted, kRunning, kEnded, kStopped, kTimedOut, kStartFailed, kNotRun };

    // One line of the child's output, without its line end; answers it as shown and logged (the
    // child's error mark taken off).
    std::string Feed(const std::string& line);

    int FilesSent() const { return m_sent; }
    // Files of the parts sent that did not reach the adapter (counted, not sent).
    int FilesKept() const { return m_kept; }
    BiosState Bios() const { return m_bios; }
    // "OK", "ER", "planned" (a dry run's), or "" when the child printed no result line.
    const std::string& ResultLine() const { return m_result; }
    const std::string& LastError() const { return m_error; }

    // Set by the run.
    Finish finish = kNotStarted;
    int exitStatus = -1;   // the child's exit status; -1 when it ended by a signal or never ran
    int64_t startMs = 0;   // wall clock, milliseconds since the epoch
    int64_t endMs = 0;
    std::string notRunWhy;

    // OK only for a child that ended by itself with status 0 after "Result: OK" (or, in a dry run,
    // "Result: planned": it went through without changing anything).
    bool Ok() const { return finish == kEnded && exitStatus == 0 && (m_result == "OK" || Planned()); }
    bool Planned() const { return m_result == "planned"; }
    // "OK", "ER" (also a child stopped at the time limit), or "NF" for one stopped or never started
    // because the run was interrupted or held back; "planned" for a dry run that went through.
    std::string Code() const;
    // One line on how it ended: for an ER its cause, else its first error line, else the last box.
    std::string Text() const;

private:
    // An error line about this adapter, the child's or the run's own ("dravist-cli: ...").
    void Error(const std::string& line);

    int m_sent = 0;
    int m_kept = 0;
    BiosState m_bios = kBiosNotLoaded;
    std::string m_result;
    std::string m_error;
    std::string m_firstError;
    // The first error line the run did not get past: none of its links reported a request done after it.
    std::string m_cause;
};
