// The fleet report writer over arbitrary rows: the targets from a targets-file text, the outcomes
// from child output lines (adapters' texts need not be UTF-8), the manifest's texts from the same
// bytes. The JSON must always be whole and readable, with one entry per row and totals that add up.
#include "cli/FleetReport.h"
#include "cli/TargetsFile.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Part(const std::string& s, size_t at, size_t n) { return at < s.size() ? s.substr(at, n) : std::string(); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Targets text, a zero byte, then the children's output; each row takes the next line in turn.
    const std::string in(reinterpret_cast<const char*>(data), size);
    const size_t cut = in.find('\0');
    std::vector<tagFleetTarget> targets;
    std::vector<std::string> errors;
    CTargetsFile::Parse(in.substr(0, cut), "t", targets, errors);
    if (targets.size() > 64) targets.resize(64);
    const std::string output = cut == std::string::npos ? std::string() : in.substr(cut + 1);

    CFleetReport report;
    report.archive = Part(output, 0, 40);
    report.manifest.adapter = Part(output, 0, 8);
    report.manifest.archives.push_back({1, Part(output, 0, 12), Part(output, 12, 8), ""});
    report.startMs = 1767225600000;  // 2026-01-01
    report.endMs = report.startMs + int64_t(size) * 1000;
    for (size_t i = 0; i < targets.size(); ++i) {
        tagFleetRow row;
        row.target = targets[i];
        row.outcome.finish = CFleetOutcome::Finish(i % 6);
        row.outcome.exitStatus = int(i % 3) - 1;
        row.outcome.startMs = i % 4 ? report.startMs + int64_t(i) : 0;
        row.outcome.endMs = i % 5 ? row.outcome.startMs + int64_t(i) * 1500 : 0;
        row.logPath = i % 2 ? Part(output, 0, 20) : "";
        report.rows.push_back(row);
    }
    size_t start = 0, row = 0;
    while (!report.rows.empty() && start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        report.rows[row++ % report.rows.size()].outcome.Feed(output.substr(start, end - start));
        start = end + 1;
    }

    const std::string text = report.Json();
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) std::abort();
    const auto& adapters = doc["adapters"];
    if (!adapters.is_array() || adapters.size() != report.rows.size()) std::abort();
    const auto& totals = doc["totals"];
    if (totals["adapters"].get<size_t>() != report.rows.size() ||
        totals["ok"].get<size_t>() + totals["er"].get<size_t>() + totals["not_finished"].get<size_t>() !=
            report.rows.size())
        std::abort();
    for (size_t i = 0; i < report.rows.size(); ++i) {
        if (adapters[i]["address"].get<std::string>() != report.rows[i].target.address) std::abort();
        if (adapters[i]["result"].get<std::string>() != report.rows[i].outcome.Code()) std::abort();
    }
    return 0;
}
