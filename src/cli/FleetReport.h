#pragma once
// The record of a fleet upgrade: the summary table on standard output at the end, and the same
// summary as a JSON file (the schema is in docs/report-schema.md), written anew whenever an adapter
// finishes, so that a run killed outright leaves the record of every adapter that finished.
#include "base/UniqueFd.h"
#include "cli/FleetOutcome.h"
#include "cli/FleetTarget.h"
#include "upgrade/VerifyMode.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What the run knows of the archive's manifest, read before the first upgrade starts.
struct tagFleetManifest
{
    struct Archive
    {
        int number = 0;
        std::string name, version, versionEx;
    };
    std::string adapter;
    int adapterType = 0;
    std::string creatorVersion, minRequiredVersion, supportedDevices;
    std::vector<Archive> archives;
};

struct tagFleetRow
{
    tagFleetTarget target;  // with the run's values filled in where the line left them
    CFleetOutcome outcome;
    std::string logPath;    // "" without --log-dir
};

// What an earlier report holds for --retry-failed.
struct tagRetrySource
{
    std::vector<tagFleetTarget> again;  // its adapters that did not end OK, as it recorded them
    size_t adapters = 0;                // all its adapters
};

class CFleetReport
{
public:
    // A report file is read up to this size; a larger one is refused unread.
    static constexpr size_t kMaxReadBytes = 64u << 20;

    std::string archive;
    tagFleetManifest manifest;
    int jobs = 1;
    int64_t startMs = 0, endMs = 0;
    bool interrupted = false;
    bool complete = false;  // the run has ended: no row changes any more
    std::vector<tagFleetRow> rows;
    // --retry-failed: the earlier report as given and how many adapters it held; "" when none.
    std::string retryOf;
    size_t retryOfAdapters = 0;
    // --canary: how many adapters went first (0: none), and why the rest were held back ("" when
    // they were not).
    size_t canary = 0;
    std::string canaryStop;
    // --verify: the check asked for every adapter.
    EVerify verify = EVerify::None;

    void PrintTable(FILE* out) const;
    // The JSON text of the report.
    std::string Json() const;
    // Opens the folder the report goes to, once for the run, and checks that the report can be
    // written there: the folder takes a new file, path names no folder and no symbolic link.
    // False with why.
    bool Open(const std::string& path, std::string& why);
    // Puts Json() in place of the report opened, durably; false with why on failure.
    bool Write(std::string& why) const;
    // Reads the report at path (format 1, complete or not) for a retry; false with why when it
    // is not one or a row holds what a targets line could not.
    static bool ReadForRetry(const std::string& path, tagRetrySource& out, std::string& why);
    // "2026-12-18T18:22:20.123Z".
    static std::string IsoTime(int64_t ms);

private:
    CUniqueFd m_folder;
    std::string m_name;  // the report's name in m_folder
};
