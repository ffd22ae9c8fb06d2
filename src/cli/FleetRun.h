#pragma once
// dravist-cli upgrade with several adapters: each adapter's single upgrade runs as a child process of
// this program, --jobs at a time; their lines go to standard output with the address in front and to
// one log file per adapter; at the end the summary table. With --report the JSON report is written
// at the start and again whenever an adapter finishes. Everything is checked before the first
// upgrade starts.
#include "base/UniqueFd.h"
#include "cli/FleetChild.h"
#include "cli/FleetReport.h"
#include "cli/PasswordOption.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFleetRun
{
public:
    CFleetRun() = default;
    ~CFleetRun();
    CFleetRun(const CFleetRun&) = delete;
    CFleetRun& operator=(const CFleetRun&) = delete;

    // Whether the upgrade arguments name more than one adapter or a targets file, or ask for what
    // only the fleet run gives (--jobs, --log-dir, --report, --retry-failed, --canary).
    static bool IsFleet(const std::vector<std::string>& args);
    // The whole fleet upgrade: 0 when every adapter ended OK, 1 when not, 2 for bad arguments
    // (nothing started), 130 when interrupted.
    int Main(const std::vector<std::string>& args);

    // The steps of Main, for the tests.
    bool Parse(const std::vector<std::string>& args, std::vector<std::string>& errors);
    bool Prepare(std::vector<std::string>& errors);
    int Run();

    const CFleetReport& Report() const { return m_report; }

private:
    struct Slot
    {
        size_t row = 0;
        CFleetChild child;
        int tmpDir = -1;
        int logFd = -1;
        int64_t deadlineMs = 0;  // SIGTERM at the time limit, 0 when none
        int64_t killMs = 0;      // SIGKILL when it still runs then
    };

    bool ReadManifest(std::vector<std::string>& errors);
    // --retry-failed: the adapters of the earlier report that did not end OK, or of those given
    // only the ones it lists so.
    void TakeRetry(std::vector<std::string>& errors);
    // After the canaries ended: false, with the rest marked as not run and why, when one of them
    // did not end OK.
    bool CanariesPassed(size_t canaries);
    std::vector<std::string> ChildArgs(const tagFleetTarget& t) const;
    void StartNext(size_t row);
    void Drain(Slot& s);
    void Finish(Slot& s, int status);
    void OnLine(Slot& s, const std::string& line);
    void StopAll(int sig);
    // The report as it stands now; a failure is said once and the run goes on.
    void WriteReport();
    void CheckDeadlines(int64_t now);
    int PollTimeoutMs(int64_t now) const;

    // Run-wide values of the single upgrade.
    std::string m_archive, m_device, m_model, m_params, m_port, m_sysver, m_password;
    // The run holds the password until its end.
    CNoDumpScope m_noDump;
    bool m_hasPassword = false;
    bool m_verbose = false;
    bool m_dryRun = false;  // every child plans instead of upgrading
    std::vector<tagFleetTarget> m_targets;
    int m_jobs = 1;
    int m_timeoutSec = 0;
    std::string m_logDir, m_reportPath, m_program;
    std::string m_retryPath;
    size_t m_canary = 0;
    CUniqueFd m_logFolder;
    bool m_reportFailed = false;

    CFleetReport m_report;
    std::vector<std::unique_ptr<Slot>> m_running;
    bool m_stopping = false;
    int m_stopSignals = 0;
};
