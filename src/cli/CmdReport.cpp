// dravist-cli report merge: the fleet reports of several sites (each site's `upgrade --report`)
// joined into one summary table, with the site named on every row, and optionally one JSON file.
#include "app/TextEscape.h"
#include "base/UniqueFd.h"
#include "cli/CliCommand.h"
#include "cli/FleetFiles.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>


namespace {

using json = nlohmann::ordered_json;

// A report larger than this is no report of ours (some thousand adapters take well under 1 MiB).
constexpr std::streamsize kMaxReportBytes = 64 << 20;
constexpr int kExitAllOk = 0, kExitSomeNotOk = 1, kExitBadInput = 2;

struct tagSiteReport
{
    std::string site, path;
    json report;
};

// "NAME=PATH" names the site; a bare path is named by its file name without ".json".
tagSiteReport SiteOf(const std::string& arg)
{
    tagSiteReport s;
    const size_t eq = arg.find('=');
    if (eq != std::string::npos && eq > 0 && arg.find('/') > eq) {
        s.site = arg.substr(0, eq);
        s.path = arg.substr(eq + 1);
    } else {
        s.path = arg;
        const size_t slash = arg.rfind('/');
        s.site = slash == std::string::npos ? arg : arg.substr(slash + 1);
        if (s.site.size() > 5 && s.site.compare(s.site.size() - 5, 5, ".json") == 0) s.site.resize(s.site.size() - 5);
    }
    return s;
}

// A report's value of that key, or the fallback when it is missing or of another type (a file of
// somebody else's must not end the merge with an exception).
bool Flag(const json& j, const char* key, bool fallback)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}
std::string Text(const json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads and checks one report; why says what is wrong with it.
bool Load(tagSiteReport& s, std::string& why)
{
    std::ifstream in(s.path, std::ios::binary);
    if (!in) {
        why = "cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (text.tellp() > kMaxReportBytes) {
        why = "is too large for a report";
        return false;
    }
    s.report = json::parse(text.str(), nullptr, false);
    if (s.report.is_discarded() || !s.report.is_object()) {
        why = "is not JSON";
        return false;
    }
    const auto format = s.report.find("format");
    if (format == s.report.end() || !format->is_number_integer() || format->get<long>() != 1 || !s.report.contains("adapters") || !s.report["adapters"].is_array()) {
        why = "is not a fleet report of format 1";
        return false;
    }
    for (const auto& a : s.report["adapters"]) {
        if (!a.is_object() || !a.contains("address") || !a["address"].is_string() || !a.contains("result") ||
            !a["result"].is_string()) {
            why = "has an adapter without address or result";
            return false;
        }
    }
    return true;
}

std::string Str(const json& a, const char* key, const char* none = "-")
{
    const auto it = a.find(key);
    if (it == a.end() || !it->is_string() || it->get<std::string>().empty()) return none;
    return EscapeControlChars(it->get<std::string>());
}

long Num(const json& a, const char* key)
{
    const auto it = a.find(key);
    return it != a.end() && it->is_number_integer() ? it->get<long>() : 0;
}

std::string Seconds(const json& a)
{
    const auto it = a.find("seconds");
    if (it == a.end() || !it->is_number()) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1fs", it->get<double>());
    return buf;
}

// Whether the report is the last its run wrote; one written before the key existed always was.
bool Complete(const json& report)
{
    const auto it = report.find("complete");
    return it == report.end() || !it->is_boolean() || it->get<bool>();
}

struct tagTotals
{
    int adapters = 0, ok = 0, er = 0, notFinished = 0, planned = 0;
    void Add(const std::string& result)
    {
        ++adapters;
        (result == "OK" ? ok : result == "ER" ? er : result == "planned" ? planned : notFinished)++;
    }
    json Json() const
    {
        json j = {{"adapters", adapters}, {"ok", ok}, {"er", er}, {"not_finished", notFinished}};
        // Only dry runs have planned rows: a merge of real runs stays as it was.
        if (planned > 0) j["planned"] = planned;
        return j;
    }
};

void PrintTable(const std::vector<tagSiteReport>& sites, const tagTotals& all)
{
    std::printf("\n%-12s %-16s %-10s %-6s %7s %6s %6s %-7s %s\n", "SITE", "ADDRESS", "SERIAL", "RESULT", "TIME", "SENT",
                "KEPT", "BIOS", "TEXT");
    for (const auto& s : sites) {
        const std::string site = EscapeControlChars(s.site);
        for (const auto& a : s.report["adapters"])
            std::printf("%-12s %-16s %-10s %-6s %7s %6ld %6ld %-7s %s\n", site.c_str(), Str(a, "address").c_str(),
                        Str(a, "serial").c_str(), Str(a, "result").c_str(), Seconds(a).c_str(), Num(a, "files_sent"),
                        Num(a, "files_kept"), Str(a, "bios", "no").c_str(), Str(a, "result_text", "").c_str());
    }
    std::printf("\n");
    for (const auto& s : sites) {
        tagTotals t;
        for (const auto& a : s.report["adapters"]) t.Add(a["result"].get<std::string>());
        // A run killed outright leaves the report it wrote when its last adapter finished.
        const char* how = !Complete(s.report) ? " (the run did not end)" : Flag(s.report, "interrupted", false) ? " (interrupted)" : "";
        std::printf("%s: %d adapters: %d OK, %d ER, %d not finished%s\n", EscapeControlChars(s.site).c_str(), t.adapters,
                    t.ok, t.er, t.notFinished, how);
    }
    std::printf("%d adapters at %d sites: %d OK, %d ER, %d not finished\n", all.adapters, static_cast<int>(sites.size()),
                all.ok, all.er, all.notFinished);
    // Dry runs: planned, nothing changed; neither OK nor unfinished.
    if (all.planned > 0) std::printf("%d adapters planned by a dry run\n", all.planned);
}

json Merged(const std::vector<tagSiteReport>& sites, const tagTotals& all)
{
    json out = {{"format", 1}, {"sites", json::array()}, {"totals", all.Json()}, {"adapters", json::array()}};
    for (const auto& s : sites) {
        tagTotals t;
        for (const auto& a : s.report["adapters"]) {
            t.Add(a["result"].get<std::string>());
            json row = {{"site", s.site}};
            for (const auto& [k, v] : a.items()) row[k] = v;
            out["adapters"].push_back(std::move(row));
        }
        out["sites"].push_back({{"site", s.site},
                                {"report", s.path},
                                {"archive", Text(s.report, "archive")},
                                {"start", Text(s.report, "start")},
                                {"end", Text(s.report, "end")},
                                {"interrupted", Flag(s.report, "interrupted", false)},
                                {"complete", Complete(s.report)},
                                {"totals", t.Json()}});
    }
    return out;
}

// Written as the fleet writes its report: inside the folder opened once, never through a link,
// through a new file renamed over the name.
bool WriteMerged(const std::string& path, const std::string& text, std::string& why)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    CUniqueFd dir = fleetfiles::OpenFolder(folder, why);
    return dir.Valid() && fleetfiles::CanReplace(dir.Get(), name, why) && fleetfiles::Replace(dir.Get(), name, text, why);
}

int Merge(const std::vector<std::string>& args)
{
    std::string outPath;
    const bool hasOut = CliOption(args, "out", outPath);
    std::vector<tagSiteReport> sites;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--out") {
            ++i;
            continue;
        }
        if (args[i].rfind("--out=", 0) == 0) continue;
        if (args[i].rfind("--", 0) == 0) {
            std::fprintf(stderr, "dravist-cli report merge: unknown option %s\n", EscapeControlChars(args[i]).c_str());
            return kExitBadInput;
        }
        sites.push_back(SiteOf(args[i]));
    }
    if (sites.empty()) {
        std::fprintf(stderr, "dravist-cli report merge: name at least one report\n");
        return kExitBadInput;
    }
    tagTotals all;
    for (auto& s : sites) {
        std::string why;
        if (!Load(s, why)) {
            std::fprintf(stderr, "dravist-cli report merge: %s %s\n", EscapeControlChars(s.path).c_str(), why.c_str());
            return kExitBadInput;
        }
        for (size_t j = 0; j < sites.size() && &sites[j] != &s; ++j)
            if (sites[j].site == s.site) {
                std::fprintf(stderr, "dravist-cli report merge: two reports are named site %s; name them SITE=FILE\n",
                             EscapeControlChars(s.site).c_str());
                return kExitBadInput;
            }
        for (const auto& a : s.report["adapters"]) all.Add(a["result"].get<std::string>());
    }
    PrintTable(sites, all);
    if (hasOut) {
        std::string why;
        if (!WriteMerged(outPath, Merged(sites, all).dump(2) + "\n", why)) {
            std::fprintf(stderr, "dravist-cli report merge: %s: %s\n", EscapeControlChars(outPath).c_str(), why.c_str());
            return kExitBadInput;
        }
    }
    return all.ok + all.planned == all.adapters ? kExitAllOk : kExitSomeNotOk;
}

int Report(const std::vector<std::string>& args)
{
    if (args.empty() || args[0] != "merge") {
        std::fprintf(stderr, "dravist-cli report: the only subcommand is merge\n");
        return kExitBadInput;
    }
    return Merge(args);
}

CliRegistrar reportCmd({"report",
                        "report merge [--out FILE] [SITE=]REPORT...\n"
                        "                              joins the fleet reports of several sites into one summary",
                        Report});

} // namespace
