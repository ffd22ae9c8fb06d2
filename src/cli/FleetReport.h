#pragma once
// The end of a fleet upgrade: the summary table on standard output and the same summary as a JSON
// file (the schema is in docs/report-schema.md).
#include "cli/FleetOutcome.h"
#include "cli/FleetTarget.h"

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

class CFleetReport
{
public:
    std::string archive;
    tagFleetManifest manifest;
    int jobs = 1;
    int64_t startMs = 0, endMs = 0;
    bool interrupted = false;
    std::vector<tagFleetRow> rows;

    void PrintTable(FILE* out) const;
    // The JSON text of the report.
    std::string Json() const;
    // Writes Json() to path through a new file renamed over it; false with why on failure.
    bool Write(const std::string& path, std::string& why) const;
    // Whether a report could be written at path: its folder takes a new file and path is no folder.
    static bool CanWrite(const std::string& path, std::string& why);
    // "2026-12-18T18:22:20.123Z".
    static std::string IsoTime(int64_t ms);
};
