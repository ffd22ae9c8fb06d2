/*
 * Renders the rows of a fleet run as a table and as JSON, and reads such JSON back as the targets
 * of another run. Both renderings ask each row's outcome for its code, text and counts at the
 * moment of the call, so they also work while children are running. Open must succeed before
 * Write: it keeps the folder's descriptor and the file name, and Write replaces that name with a
 * freshly built Json(). ReadForRetry uses none of that state; it checks each row again and hands
 * back those that neither ended OK nor were only planned.
 */
#include "cli/FleetReport.h"

#include "app/TextEscape.h"
#include "cli/FleetFiles.h"
#include "cli/TargetsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Raised when the report layout changes in a way readers must know of.
constexpr int kReportFormat = 1;
// As a targets line allows: the interpreter keeps the parameter text in a fixed buffer.
constexpr size_t kMaxParams = 255;

// "report.json" gives ".", "/report.json" gives "/" and "out/report.json" gives "out". The slash
// at position 0 needs its own case, since cutting there would leave an empty path.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that ends in a slash gives an empty name, which Open refuses as a folder.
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

// Minutes are not split into hours: 125000 ms gives "2:05" and three hours give "180:00". A
// negative span, as from a row with a start but no end yet, is shown as "0:00".
std::string Duration(int64_t ms)
{
    if (ms < 0) ms = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60));
    return buf;
}

// A default-constructed JSON value is null, so an empty text is written as null, and TextField
// accepts that null on the way back.
nlohmann::ordered_json OrNull(const std::string& s) { return s.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s); }

// An adapter's text field of a report read back: a string or null (""); false for anything else
// or a control character, which no targets line holds.
bool TextField(const nlohmann::json& a, const char* key, std::string& out)
{
    // A missing key counts like null: out keeps what it had, which is empty for the fresh target
    // that ReadForRetry passes down.
    const auto it = a.find(key);
    if (it == a.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    // Compared as unsigned char, or the bytes of a UTF-8 letter would be negative where char is
    // signed and count as control characters.
    return std::none_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// One row of a report read back as the targets line it came from; "" or what is wrong with it.
std::string RetryRow(const nlohmann::json& a, tagFleetTarget& t, std::string& result)
{
    // Presence is tested before the lookups, since indexing a const JSON object with a key it does
    // not have is undefined behaviour in this library.
    if (!a.is_object() || !a.contains("address") || !a["address"].is_string() || !a.contains("result") ||
        !a["result"].is_string())
        return "has an adapter without address or result";
    t.address = a["address"].get<std::string>();
    result = a["result"].get<std::string>();
    // The address is still unchecked here, so it is escaped for the message. Once AddressProblem
    // has found nothing, the later messages use it as it is.
    const std::string quoted = "'" + EscapeControlChars(t.address) + "'";
    const std::string problem = CTargetsFile::AddressProblem(t.address);
    if (!problem.empty()) return "adapter " + quoted + " " + problem;
    if (result != "OK" && result != "ER" && result != "NF" && result != "planned")
        return "adapter " + t.address + ": result is not OK, ER, NF or planned";
    if (!TextField(a, "serial", t.serial) || !TextField(a, "device", t.device) || !TextField(a, "model", t.model) ||
        !TextField(a, "params", t.params))
        return "adapter " + t.address + ": serial, device, model or params is not a plain text or null";
    if (!std::all_of(t.serial.begin(), t.serial.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return "adapter " + t.address + ": the serial number has other characters than letters and digits";
    if (t.params.size() > kMaxParams) return "adapter " + t.address + ": the parameter text is too long";
    const auto port = a.find("port");
    if (port != a.end() && !port->is_null()) {
        // The range is checked on 64 bits before the number becomes text, so 70000 or -1 is
        // refused and not cut down to fit. Json() turns the text back into a number.
        if (!port->is_number_integer() || port->get<int64_t>() < 1 || port->get<int64_t>() > 65535)
            return "adapter " + t.address + ": port is not a number from 1 to 65535";
        t.port = std::to_string(port->get<int64_t>());
    }
    return "";
}

} // namespace

// The time is in UTC, as the closing Z states. Seconds and milliseconds are split first: 1500
// gives second 1 and remainder 500, so "1970-01-01T00:00:01.500Z".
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
    int ok = 0, er = 0, nf = 0, planned = 0;
    std::string unfinished;
    for (const auto& r : rows) {
        const auto& o = r.outcome;
        // Whatever is not OK, ER or planned is counted in nf, so the four counts add up to the
        // number of rows.
        const std::string code = o.Code();
        (code == "OK" ? ok : code == "ER" ? er : code == "planned" ? planned : nf)++;
        if (code == "NF") unfinished += (unfinished.empty() ? "" : ", ") + r.target.address;
        // startMs stays 0 for a row that was never reached, and its time is shown as "-". A row
        // whose start failed has a startMs and so shows a time.
        const bool ran = o.startMs > 0;
        std::fprintf(out, "%-16s %-10s %-6s %7s %6d %6d %-7s %s\n", r.target.address.c_str(),
                     r.target.serial.empty() ? "-" : r.target.serial.c_str(), code.c_str(),
                     ran ? Duration(o.endMs - o.startMs).c_str() : "-", o.FilesSent(), o.FilesKept(),
                     BiosWord(o.Bios()), o.Text().c_str());
    }
    if (planned > 0)
        std::fprintf(out, "\n%d adapters: %d planned, %d ER, %d not finished (a dry run: nothing was changed)\n",
                     static_cast<int>(rows.size()), planned, er, nf);
    else
        std::fprintf(out, "\n%d adapters: %d OK, %d ER, %d not finished\n", static_cast<int>(rows.size()), ok, er, nf);
    if (!unfinished.empty()) std::fprintf(out, "Not finished: %s\n", unfinished.c_str());
    if (!retryOf.empty())
        std::fprintf(out, "Run again: %d of the %d adapters of %s that did not end OK\n", static_cast<int>(rows.size()),
                     static_cast<int>(retryOfAdapters), retryOf.c_str());
    // canaryStop begins with "not run: " and completes the sentence: 10 rows with 2 canaries give
    // "8 adapters not run: the canary ...". The min keeps the unsigned subtraction from wrapping
    // when more canaries were asked for than there are rows.
    if (canary > 0 && !canaryStop.empty())
        std::fprintf(out, "%d adapters %s\n", static_cast<int>(rows.size() - std::min(canary, rows.size())),
                     canaryStop.c_str());
    std::fflush(out);
}

// Builds the whole document from the current rows, with the keys in the order written here, which
// ordered_json keeps. A row still running has the result NF and no end, so the report left by a
// killed run offers it for a retry.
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

    int ok = 0, er = 0, nf = 0, planned = 0;
    json adapters = json::array();
    for (const auto& r : rows) {
        const auto& o = r.outcome;
        const std::string code = o.Code();
        (code == "OK" ? ok : code == "ER" ? er : code == "planned" ? planned : nf)++;
        const bool ran = o.startMs > 0;
        // std::stoi throws on text that is no number, so target.port has to be empty or a number
        // by now. Start, end and seconds are null, not 0, for a row that never started; 1500 ms
        // are written as 1.5 seconds.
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
    // In a report written during the run, waiting and running rows count as not_finished;
    // "complete" tells such a report from the last one.
    json doc = {{"format", kReportFormat},
                {"program_version", DRAVIST_VERSION},
                {"archive", archive},
                {"manifest", m},
                {"jobs", jobs},
                {"retry_of", retryOf.empty() ? json()
                                             : json({{"report", retryOf},
                                                     {"adapters", retryOfAdapters},
                                                     {"retried", rows.size()}})},
                {"canary", canary == 0 ? json()
                                       : json({{"adapters", std::min(canary, rows.size())},
                                               {"stopped", OrNull(canaryStop)}})},
                {"start", IsoTime(startMs)},
                {"end", IsoTime(endMs)},
                {"interrupted", interrupted},
                {"complete", complete},
                {"totals", {{"adapters", rows.size()}, {"ok", ok}, {"er", er}, {"not_finished", nf}}},
                {"adapters", adapters}};
    // Only a dry run's report has planned rows; the others stay as they were.
    if (planned > 0) doc["totals"]["planned"] = planned;
    // Texts from adapters are not always UTF-8: replaced, never a throw.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool CFleetReport::Open(const std::string& path, std::string& why)
{
    struct stat st{};
    const std::string name = NameOf(path);
    // stat follows links, so a link to a folder is caught here too. A link to anything else is
    // left to CanReplace, which refuses it.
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
        // CanReplace names only the bare file, so the folder is put in front of its message.
        why = FolderOf(path) + "/" + why;
        return false;
    }
    // The members change only after all checks have passed. From here on the report goes to this
    // folder by descriptor, even if its path is renamed during the run.
    m_folder = std::move(folder);
    m_name = name;
    return true;
}

// Can be called again and again, each time replacing the report written before. A failure leaves
// the opened folder and name as they were, so a later call can try again.
bool CFleetReport::Write(std::string& why) const
{
    if (!m_folder.Valid()) {
        why = "no report was opened";
        return false;
    }
    return fleetfiles::Replace(m_folder.Get(), m_name, Json(), why);
}

// One faulty row refuses the whole report. As out is filled row by row, it may hold part of the
// adapters then, so a caller must use it only after true.
bool CFleetReport::ReadForRetry(const std::string& path, tagRetrySource& out, std::string& why)
{
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    // One byte more than allowed, to see a file that is too large without reading it all.
    std::string text(kMaxReadBytes + 1, '\0');
    size_t have = 0;
    // read may give less than asked for, so the loop goes on until the end of the file or a full
    // buffer.
    while (have < text.size()) {
        const ssize_t n = ::read(fd.Get(), text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    // True only when the extra byte was filled: a report of exactly kMaxReadBytes is still
    // accepted.
    if (have > kMaxReadBytes) {
        why = "is too large for a report";
        return false;
    }
    text.resize(have);
    // With exceptions turned off, a syntax error gives a discarded value and not a throw.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        why = "is not a fleet report (not JSON)";
        return false;
    }
    const auto format = doc.find("format");
    const auto adapters = doc.find("adapters");
    if (format == doc.end() || !format->is_number_integer() || format->get<int64_t>() != kReportFormat ||
        adapters == doc.end() || !adapters->is_array()) {
        why = "is not a fleet report of format " + std::to_string(kReportFormat);
        return false;
    }
    out = {};
    size_t index = 0;
    for (const auto& a : *adapters) {
        ++index;
        tagFleetTarget t;
        std::string result;
        const std::string problem = RetryRow(a, t, result);
        if (!problem.empty()) {
            why = problem;
            return false;
        }
        // Counted from 1 over all rows, OK ones included, so the number finds the entry in the
        // file. Parse puts this origin in front when it reports a repeated address.
        t.origin = path + ": adapter " + std::to_string(index);
        // A dry run's plan did not fail: it is no adapter to run again.
        if (result != "OK" && result != "planned") out.again.push_back(t);
    }
    out.adapters = index;
    return true;
}
