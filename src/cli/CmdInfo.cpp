// dravist-cli info ARCHIVE: the archive's manifest.
#include "base/TmpFile.h"
#include "archive/VersionIni.h"
#include "cli/CliCommand.h"
#include "upgrade/Tools.h"

#include <cstdio>
#include <string>

namespace {

std::string FourPart(uint32_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return buf;
}

// The devices whose pairs name archive n, with the model code of each pair.
std::string DevicesOf(const CVersionIni& manifest, int n)
{
    std::string out;
    // The colon belongs to the wanted text, and the compare below takes the whole rest of the pair
    // from its first colon: ":1" matches "S:1" but not "S:11".
    const std::string want = ":" + std::to_string(n);
    for (const auto& [device, pairs] : manifest.GetDevices()) {
        size_t pos = 0;
        // With "S:1,T:2" the pieces start at 0 and 4; then pos becomes 8, past the size of 7, and
        // the loop ends. For n = 2 a device D gives "D (model T)". An empty text yields one empty
        // piece, which has no colon and is skipped.
        while (pos <= pairs.size()) {
            size_t comma = pairs.find(',', pos);
            if (comma == std::string::npos) comma = pairs.size();
            const std::string pair = pairs.substr(pos, comma - pos);
            const size_t colon = pair.find(':');
            if (colon != std::string::npos && pair.substr(colon) == want)
                out += (out.empty() ? "" : ", ") + (device.empty() ? std::string("\"\"") : device) + " (model " +
                       pair.substr(0, colon) + ")";
            pos = comma + 1;
        }
    }
    return out.empty() ? "-" : out;
}

// Answers 2 for wrong usage and 255 when the temporary file or the extraction fails, in both cases
// before anything has gone to standard output.
int Info(const std::vector<std::string>& args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: dravist-cli info ARCHIVE\n");
        return 2;
    }
    CTmpFile file("vi");
    if (!file.Valid()) {
        std::fprintf(stderr, "Cannot create a temporary file\n");
        return 255;
    }
    const std::string path = file.Path();
    if (CTools().ExtractVersionIni(args[0], path) != 0) {
        std::fprintf(stderr, "Error during the extracting from archive: %s\n", args[0].c_str());
        return 255;
    }
    CVersionIni m;
    m.SetPath(path);
    std::printf("adapter: %s (type %d)\n", m.GetAdapterKeyword().c_str(), m.GetAdapterType());
    std::printf("creator version: %s\n", FourPart(m.GetCreatorVersion()).c_str());
    std::printf("minimum version: %s\n", FourPart(m.GetMinRequiredVersion()).c_str());
    std::string devices;
    if (m.GetSupportedDevices(devices) == 0) std::printf("supported devices: %s\n", devices.c_str());
    const int count = m.GetArchivesCount();
    std::printf("archives: %d%s\n", count, m.IsSingleArchive() ? " (single-archive manifest)" : "");
    // Archive numbers start at 1. The count comes from the manifest, so the cap at 10000 bounds
    // the output whatever number stands there.
    for (int n = 1; n <= count && n <= 10000; ++n) {
        std::printf("archive %d: %s\n", n, m.GetArchiveName(n).c_str());
        std::printf("  version: %s\n", m.GetVersionText(n).c_str());
        std::printf("  version_ex: %s\n", m.GetVersionExText(n).c_str());
        if (!m.IsSingleArchive()) std::printf("  devices: %s\n", DevicesOf(m, n).c_str());
    }
    return 0;
}

CliRegistrar infoCmd({"info", "info ARCHIVE                 shows the archive's manifest", Info});

}  // namespace
