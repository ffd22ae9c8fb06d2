#include "cli/FleetReport.h"

#include "cli/FleetFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Raised when the report layout changes in a way readers must know of.
constexpr int kReportFormat = 1;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* BiosWord(CFleetOutcome::BiosState b)
{
    switch (b) {
    case CFleetOutcome::kBiosLoaded: return "loaded";
    case CFleetOutcome::kBiosFailed: return "failed";
    default: return "no";
    }
}

std::string Duration(int64_t ms)
{
    if (ms < 0) ms = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60));
    return buf;
}

nlohmann::ordered_json OrNull(const std::string& s) { return s.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s); }

} // namespace

std::string CFleetReport::IsoTime(int64_t ms)
{
    const time_t s = static_cast<time_t>(ms / 1000);
    struct tm tm{};
    gmtime_r(&s, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

void CFleetReport::PrintTable(FILE* out) const
{
    std::fprintf(out, "\n%-16s %-10s %-6s %7s %6s %6s %-7s %s\n", "ADDRESS", "SERIAL", "RESULT", "TIME", "SENT", "KEPT",
                 "BIOS", "TEXT");
    int ok = 0, er = 0, nf = 0;
    std::string unfinished;
    for (const auto& r : rows) {
        const auto& o = r.outcome;
        const std::string code = o.Code();
        (code == "OK" ? ok : code == "ER" ? er : nf)++;
        if (code == "NF") unfinished += (unfinished.empty() ? "" : ", ") + r.target.address;
        const bool ran = o.startMs > 0;
        std::fprintf(out, "%-16s %-10s %-6s %7s %6d %6d %-7s %s\n", r.target.address.c_str(),
                     r.target.serial.empty() ? "-" : r.target.serial.c_str(), code.c_str(),
                     ran ? Duration(o.endMs - o.startMs).c_str() : "-", o.FilesSent(), o.FilesKept(),
                     BiosWord(o.Bios()), o.Text().c_str());
    }
    std::fprintf(out, "\n%d adapters: %d OK, %d ER, %d not finished\n", static_cast<int>(rows.size()), ok, er, nf);
    if (!unfinished.empty()) std::fprintf(out, "Not finished: %s\n", unfinished.c_str());
    std::fflush(out);
}

std::string CFleetReport::Json() const
{
    using json = nlohmann::ordered_json;
    json m = {{"adapter", manifest.adapter},
              {"adapter_type", manifest.adapterType},
              {"creator_version", manifest.creatorVersion},
              {"min_required_version", manifest.minRequiredVersion},
              {"supported_devices", OrNull(manifest.supportedDevices)},
              {"archives", json::array()}};
    for (const auto& a : manifest.archives)
        m["archives"].push_back(
            {{"number", a.number}, {"name", a.name}, {"version", a.version}, {"version_ex", a.versionEx}});

    int ok = 0, er = 0, nf = 0;
    json adapters = json::array();
    for (const auto& r : rows) {
        const auto& o = r.outcome;
        const std::string code = o.Code();
        (code == "OK" ? ok : code == "ER" ? er : nf)++;
        const bool ran = o.startMs > 0;
        adapters.push_back({{"address", r.target.address},
                            {"serial", OrNull(r.target.serial)},
                            {"device", OrNull(r.target.device)},
                            {"model", OrNull(r.target.model)},
                            {"params", OrNull(r.target.params)},
                            {"port", r.target.port.empty() ? json() : json(std::stoi(r.target.port))},
                            {"archive", archive},
                            {"start", ran ? json(IsoTime(o.startMs)) : json()},
                            {"end", ran && o.endMs > 0 ? json(IsoTime(o.endMs)) : json()},
                            {"seconds", ran && o.endMs > 0 ? json((o.endMs - o.startMs) / 1000.0) : json()},
                            {"result", code},
                            {"result_code", o.exitStatus},
                            {"result_text", o.Text()},
                            {"finished", code != "NF"},
                            {"files_sent", o.FilesSent()},
                            {"files_kept", o.FilesKept()},
                            {"bios_loaded", o.Bios() == CFleetOutcome::kBiosLoaded},
                            {"bios", BiosWord(o.Bios())},
                            {"log", OrNull(r.logPath)}});
    }
    json doc = {{"format", kReportFormat},
                {"program_version", DRAVIST_VERSION},
                {"archive", archive},
                {"manifest", m},
                {"jobs", jobs},
                {"start", IsoTime(startMs)},
                {"end", IsoTime(endMs)},
                {"interrupted", interrupted},
                {"complete", complete},
                {"totals", {{"adapters", rows.size()}, {"ok", ok}, {"er", er}, {"not_finished", nf}}},
                {"adapters", adapters}};
    // Texts from adapters are not always UTF-8: replaced, never a throw.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool CFleetReport::Open(const std::string& path, std::string& why)
{
    struct stat st{};
    const std::string name = NameOf(path);
    if (name.empty() || name == "." || name == ".." || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        why = path + ": is a folder";
        return false;
    }
    std::string folderWhy;
    CUniqueFd folder = fleetfiles::OpenFolder(FolderOf(path), folderWhy);
    if (!folder.Valid()) {
        why = path + ": cannot be written in " + folderWhy;
        return false;
    }
    if (!fleetfiles::CanReplace(folder.Get(), name, why)) {
        why = FolderOf(path) + "/" + why;
        return false;
    }
    m_folder = std::move(folder);
    m_name = name;
    return true;
}

bool CFleetReport::Write(std::string& why) const
{
    if (!m_folder.Valid()) {
        why = "no report was opened";
        return false;
    }
    return fleetfiles::Replace(m_folder.Get(), m_name, Json(), why);
}
