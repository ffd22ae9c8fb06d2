// dravist-cli inventory --archive A: the adapters a search finds (or a targets file lists) held
// against what the archive brings, each marked up to date, older, newer or other model; the older
// ones can be written as a targets file for the next upgrade.
#include "app/CtrlInfoLog.h"
#include "app/Settings.h"
#include "app/TextEscape.h"
#include "archive/VersionIni.h"
#include "base/Text.h"
#include "cli/CliCommand.h"
#include "cli/ConsoleHost.h"
#include "cli/FleetFiles.h"
#include "cli/FoundFormat.h"
#include "cli/InventoryArchive.h"
#include "cli/Rv05Cli.h"
#include "cli/SearchRange.h"
#include "cli/TargetsFile.h"
#include "base/UniqueFd.h"
#include "discovery/Kx16FoundInfo.h"
#include "discovery/Kx16Locator.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/neci/Neci.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kCommand = "dravist-cli inventory";
constexpr int kKx16Seconds = 6;
// The locator's chip filter that lets both chips of the family through: an adapter of the other
// one is then named, not left out.
constexpr const char* kEitherChip = "SC1";

constexpr const char* kUpToDate = "up to date";
constexpr const char* kOlder = "older";
constexpr const char* kNewer = "newer";
constexpr const char* kOtherModel = "other model";
constexpr const char* kNoAnswer = "no answer";
constexpr const char* kUnknown = "unknown";
constexpr const char* kStatuses[] = {kUpToDate, kOlder, kNewer, kOtherModel, kNoAnswer, kUnknown};
// The summary counts the first four even when none has them.
constexpr size_t kAlwaysCounted = 4;

struct tagOptions
{
    std::string archive, targetsPath, targetsOut, address, rangeText, device, model;
    CFoundPrinter::EFormat format = CFoundPrinter::kText;
    int seconds = 0;  // 0: the search's own
    int rate = searchrange::kDefaultRate;
    int port = CKx16Locator::kPort;
    searchrange::tagRange range;
    bool ranged = false;
    bool verbose = false;
};

// One adapter of the inventory: what it reported (a bare record with its address when it did not
// answer) and how the next upgrade would take it.
struct tagRow
{
    std::unique_ptr<CBaseFoundInfo> record;
    tagFleetTarget target;
    std::string status, archiveVersion, note;
};

int Refuse(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", kCommand, EscapeControlChars(why).c_str());
    return 2;
}

// Refuse, for a step that answers whether it may go on.
bool Fail(const std::string& why)
{
    Refuse(why);
    return false;
}

bool ParseNumber(const std::string& text, long low, long high, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < low || v > high) return false;
    out = int(v);
    return true;
}

// The options, or a line on standard error and false.
bool ReadOptions(const std::vector<std::string>& args, tagOptions& o)
{
    std::string text;
    if (!CliOption(args, "archive", o.archive) || o.archive.empty()) return Fail("--archive A is required");
    CliOption(args, "targets", o.targetsPath);
    CliOption(args, "targets-out", o.targetsOut);
    CliOption(args, "device", o.device);
    CliOption(args, "model", o.model);
    o.verbose = CliFlag(args, "verbose");
    if (CliOption(args, "format", text) && !CFoundPrinter::Parse(text, o.format))
        return Fail("--format takes text, json or csv");
    if (CliOption(args, "seconds", text) && !ParseNumber(text, 1, 3600, o.seconds))
        return Fail("--seconds takes 1 to 3600");
    if (CliOption(args, "port", text) && !ParseNumber(text, 1, 65535, o.port))
        return Fail("--port takes 1 to 65535");
    const bool addressed = CliOption(args, "address", o.address);
    o.ranged = CliOption(args, "range", o.rangeText);
    std::string why;
    if (o.ranged && !searchrange::Parse(o.rangeText, o.range, why)) return Fail("--range " + why);
    if (int(addressed) + int(o.ranged) + int(!o.targetsPath.empty()) > 1)
        return Fail("--address, --range and --targets exclude each other");
    if (CliOption(args, "rate", text) &&
        ((!o.ranged && o.targetsPath.empty()) || !searchrange::ParseRate(text, CKx16Locator::kMaxRangeRate, o.rate)))
        return Fail("--rate takes 1 to " + std::to_string(CKx16Locator::kMaxRangeRate) +
                    " hellos a second, with --range or --targets");
    in_addr a{};
    // A broadcast address is what a search goes to, so only the form is checked.
    if (addressed && inet_pton(AF_INET, o.address.c_str(), &a) != 1) return Fail("--address takes a dotted IPv4 address");
    if (!addressed) o.address = CSettings::SearchBroadcast();
    return true;
}

bool ReadTargets(const tagOptions& o, std::vector<tagFleetTarget>& targets)
{
    std::vector<std::string> errors;
    CTargetsFile::Read(o.targetsPath, targets, errors);
    std::set<uint32_t> seen;
    for (const auto& t : targets) {
        in_addr a{};
        inet_pton(AF_INET, t.address.c_str(), &a);
        if (!seen.insert(a.s_addr).second) errors.push_back(t.origin + ": address " + t.address + " is given more than once");
    }
    if (targets.empty() && errors.empty()) errors.push_back(o.targetsPath + ": lists no adapter");
    for (const auto& e : errors) std::fprintf(stderr, "%s: %s\n", kCommand, e.c_str());
    return errors.empty();
}

// Host-order addresses of the targets, in their order.
std::vector<uint32_t> AddressesOf(const std::vector<tagFleetTarget>& targets)
{
    std::vector<uint32_t> out;
    for (const auto& t : targets) {
        in_addr a{};
        inet_pton(AF_INET, t.address.c_str(), &a);
        out.push_back(ntohl(a.s_addr));
    }
    return out;
}

// The KX16 family's search as `find` runs it: to the address, over the range, or to each listed
// address. 0, or the locator's failure (said on standard error).
int SearchKx16(const tagOptions& o, const std::vector<uint32_t>& listed)
{
    CKx16Locator locator;
    locator.SetChipFilter(kEitherChip);
    // An adapter that names no chip is still one that answered: it is marked unknown, not left out.
    locator.SetListUnnamedChips(true);
    locator.SetPort(o.port);
    int seconds = o.seconds ? o.seconds : kKx16Seconds;
    int rc = 0;
    std::string where = o.address;
    if (!listed.empty()) {
        where = o.targetsPath;
        rc = locator.StartList(listed, o.rate, o.targetsPath.c_str());
    } else if (o.ranged) {
        where = o.rangeText;
        rc = locator.StartRange(o.range.first, o.range.count, o.rate, o.rangeText.c_str());
    } else {
        rc = locator.Start(o.address.c_str());
    }
    const uint64_t hellos = listed.empty() ? o.range.count : listed.size();
    seconds = searchrange::SearchSeconds(seconds, hellos, o.rate);
    if (rc != 0) {
        std::fprintf(stderr, "%s: the search could not start on %s\n", kCommand, where.c_str());
        return rc;
    }
    searchrange::RunLocator(locator, seconds, [] {
        if (theInfoLog) theInfoLog->DrainAll();
    });
    if (theInfoLog) theInfoLog->DrainAll();
    return 0;
}

// The converters' search: to the address, over the range, or to each listed address; the
// converters found are read. 0, or 1 when the search failed.
int SearchRv05(const tagOptions& o, const std::vector<uint32_t>& listed, CConsoleHost& host)
{
    int result = 0, n = 0;
    if (!listed.empty() || o.ranged) {
        std::vector<uint32_t> addresses;
        if (!listed.empty())
            for (uint32_t a : listed) addresses.push_back(htonl(a));
        else
            for (uint32_t i = 0; i < o.range.count; ++i) addresses.push_back(htonl(o.range.first + i));
        n = rv05cli::SearchList(std::move(addresses), o.rate, o.seconds ? o.seconds : searchrange::kTailSeconds, host,
                                nullptr, &result);
    } else {
        uint32_t address = 0;
        rv05cli::ParseAddress(o.address, address);
        n = rv05cli::Search(address, o.seconds ? o.seconds : rv05cli::kSearchSeconds, host, nullptr, &result);
    }
    if (result == DSC_TOO_MANY)
        std::fprintf(stderr, "%s: more than %d converters answered; the first %d are held against the archive\n",
                     kCommand, DSC_MAX_DEVICES, DSC_MAX_DEVICES);
    return n < 0 ? 1 : 0;
}

std::unique_ptr<CBaseFoundInfo> Copy(const CBaseFoundInfo& r)
{
    if (const auto* kx = dynamic_cast<const CKx16FoundInfo*>(&r)) return std::make_unique<CKx16FoundInfo>(*kx);
    if (const auto* rv = dynamic_cast<const CRv05FoundInfo*>(&r)) return std::make_unique<CRv05FoundInfo>(*rv);
    return std::make_unique<CBaseFoundInfo>(r);
}

// Marks the row from what its adapter reported against what the archive brings it.
void Mark(CInventoryArchive& archive, tagRow& row)
{
    std::string reported;
    bool fits = false;
    if (const auto* kx = dynamic_cast<const CKx16FoundInfo*>(row.record.get()); kx && !kx->m_hasInfo) {
        row.status = kUnknown;
        row.note = "the adapter reports no chip and no version";
        return;
    }
    if (const auto* kx = dynamic_cast<const CKx16FoundInfo*>(row.record.get())) {
        fits = archive.IsKx16Family() && archive.FitsChip(kx->m_target);
        reported = kx->m_rtosVersion;
        if (!fits) row.note = std::string("an adapter with the chip ") + (kx->m_target[0] ? kx->m_target : "not named");
    } else if (const auto* rv = dynamic_cast<const CRv05FoundInfo*>(row.record.get())) {
        fits = archive.Type() == CVersionIni::kTypeRv05;
        reported = rv->m_firmwareVersion;
        if (!fits) row.note = "an RV05 converter";
    }
    if (!fits) {
        row.status = kOtherModel;
        return;
    }
    CInventoryArchive::tagInner inner;
    std::string why;
    if (!archive.InnerFor(row.target.model, row.target.device, inner, why)) {
        row.status = kOtherModel;
        row.note = why;
        return;
    }
    row.archiveVersion = inner.version;
    if (reported.empty() || inner.version.empty()) {
        row.status = kUnknown;
        row.note = reported.empty() ? "the adapter reports no version"
                                    : archive.IsKx16Family() ? "the archive names no RTOS version it loads"
                                                             : "the archive names no version";
        return;
    }
    const uint32_t have = CVersionIni::PackArchiveVersion(reported);
    const uint32_t brings = CVersionIni::PackArchiveVersion(inner.version);
    row.status = have == brings ? kUpToDate : have < brings ? kOlder : kNewer;
}

// Serial numbers a targets file takes: letters and digits.
bool PlainSerial(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Where --targets-out goes: its folder opened once, before the search, so that a name that cannot
// be written is refused before anything is sent, and the file lands where it was checked.
struct tagTargetsOut
{
    CUniqueFd folder;
    std::string name;

    bool Open(const std::string& path, std::string& why)
    {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        name = slash == std::string::npos ? path : path.substr(slash + 1);
        folder = fleetfiles::OpenFolder(dir, why);
        return folder.Valid() && fleetfiles::CanReplace(folder.Get(), name, why);
    }
    // The older adapters as a targets file for `dravist-cli upgrade --targets`.
    bool Write(const std::vector<tagRow>& rows, int& written, std::string& why)
    {
        std::string text = "# Adapters older than the archive, written by dravist-cli inventory\n";
        written = 0;
        for (const auto& row : rows) {
            if (row.status != kOlder) continue;
            std::string line;
            if (!CTargetsFile::FormatLine(row.target, line, why)) {
                why = row.target.address + ": " + why;
                return false;
            }
            text += line + "\n";
            ++written;
        }
        return fleetfiles::Replace(folder.Get(), name, text, why);
    }
};

// The row's text after the list line.
std::string TextTail(const tagRow& row, const std::string& reported)
{
    std::string t = ": " + row.status;
    std::string why = row.note;
    if (row.status == kUpToDate || row.status == kOlder || row.status == kNewer)
        why = reported + "; the archive brings " + row.archiveVersion + (why.empty() ? "" : "; " + why);
    if (!why.empty()) t += " (" + why + ")";
    return t;
}

std::string ReportedVersion(const CBaseFoundInfo& r)
{
    if (const auto* kx = dynamic_cast<const CKx16FoundInfo*>(&r)) return kx->m_rtosVersion;
    if (const auto* rv = dynamic_cast<const CRv05FoundInfo*>(&r)) return rv->m_firmwareVersion;
    return "";
}

// The archive, refused (a line, false) when it cannot be read, is of no model a search finds, or
// holds nothing for the command line's model and device.
bool OpenArchive(const tagOptions& o, CInventoryArchive& archive)
{
    std::string why;
    if (!archive.Open(o.archive, why)) return Fail(o.archive + ": cannot be read: " + why);
    if (archive.Type() == CVersionIni::kTypeKx12)
        return Fail(o.archive + ": a KX12 archive; KX12 adapters answer no search");
    if (!archive.IsKx16Family() && archive.Type() != CVersionIni::kTypeRv05)
        return Fail(o.archive + ": its manifest names no adapter model a search finds");
    std::string model = o.model, device = o.device;
    CInventoryArchive::tagInner inner;
    if (!archive.InnerFor(model, device, inner, why)) return Fail(why);
    return true;
}

// The search of the archive's family; the records found are copied into found. 0, or 1 when the
// search could not run.
int Search(const tagOptions& o, const CInventoryArchive& archive, const std::vector<tagFleetTarget>& targets,
           std::vector<std::unique_ptr<CBaseFoundInfo>>& found)
{
    CCtrlInfoLog log;
    std::mutex errLock;
    log.SetListener([&](const CLogString& e) {
        if (e.destination != 0) return;
        std::lock_guard<std::mutex> g(errLock);
        if (o.verbose || e.colour == CCtrlInfoLog::KindColour(kLogError)) std::fprintf(stderr, "%s\n", e.text);
    });
    CConsoleHost host;
    IHost* oldHost = theHost;
    theHost = &host;
    const std::vector<uint32_t> listed = AddressesOf(targets);
    const int rc = archive.IsKx16Family() ? SearchKx16(o, listed) : SearchRv05(o, listed, host);
    theHost = oldHost;
    log.SetListener(nullptr);
    for (int i = 0; i < host.m_found.Count(); ++i)
        host.m_found.With(i, [&](CBaseFoundInfo* r) {
            if (r) found.push_back(Copy(*r));
        });
    if (host.m_found.Capped()) std::fprintf(stderr, "%s\n", CFoundAdapterList::kCapText);
    return rc == 0 ? 0 : 1;
}

// The rows: every adapter found, or with targets each listed adapter in the file's order, found at
// its address or said not to answer.
std::vector<tagRow> Rows(const tagOptions& o, const std::vector<tagFleetTarget>& targets,
                         std::vector<std::unique_ptr<CBaseFoundInfo>>& found)
{
    std::vector<tagRow> rows;
    if (targets.empty()) {
        for (auto& r : found) {
            tagRow row;
            row.target = {r->m_ip, PlainSerial(r->m_serial) ? r->m_serial : "", o.device, o.model, "", "", "search"};
            row.record = std::move(r);
            rows.push_back(std::move(row));
        }
        return rows;
    }
    for (const auto& t : targets) {
        tagRow row;
        row.target = t;
        if (row.target.device.empty()) row.target.device = o.device;
        if (row.target.model.empty()) row.target.model = o.model;
        for (auto& r : found)
            if (r && t.address == r->m_ip) {
                if (row.target.serial.empty() && PlainSerial(r->m_serial)) row.target.serial = r->m_serial;
                // Marked by what answers there, but not as the adapter the line names.
                if (!text::IEquals(row.target.serial, r->m_serial))
                    row.note = std::string("the line names serial ") + row.target.serial + "; the adapter there reports " + r->m_serial;
                row.record = std::move(r);
                break;
            }
        if (!row.record) {
            row.record = std::make_unique<CBaseFoundInfo>();
            row.record->SetIp(t.address.c_str());
            row.record->SetSerial(t.serial.c_str());
            row.status = kNoAnswer;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Prints the rows in the chosen form with the summary line; answers how many did not answer.
int Print(const tagOptions& o, const CInventoryArchive& archive, const std::vector<tagRow>& rows)
{
    CFoundPrinter printer(o.format, archive.Manifest().GetAdapterKeyword());
    printer.SetExtraColumns({"status", "archive_version", "upgrade_device", "upgrade_model", "note"});
    printer.SetTopFields({{"command", "inventory"}, {"archive", o.archive}});
    int counts[std::size(kStatuses)] = {};
    for (const auto& row : rows) {
        for (size_t i = 0; i < std::size(kStatuses); ++i) counts[i] += row.status == kStatuses[i];
        printer.Record(*row.record, {row.status, row.archiveVersion, row.target.device, row.target.model, row.note},
                       TextTail(row, ReportedVersion(*row.record)));
    }
    std::string summary = std::to_string(rows.size()) + (rows.size() == 1 ? " adapter" : " adapters");
    // The four marks always, the others when they occur.
    for (size_t i = 0; i < std::size(kStatuses); ++i)
        if (counts[i] || i < kAlwaysCounted)
            summary += std::string(i ? ", " : ": ") + std::to_string(counts[i]) + " " + kStatuses[i];
    printer.End(summary);
    return int(std::count_if(rows.begin(), rows.end(), [](const tagRow& r) { return r.status == kNoAnswer; }));
}

int Inventory(const std::vector<std::string>& args)
{
    tagOptions o;
    if (!ReadOptions(args, o)) return 2;
    std::vector<tagFleetTarget> targets;
    if (!o.targetsPath.empty() && !ReadTargets(o, targets)) return 2;
    tagTargetsOut out;
    std::string why;
    if (!o.targetsOut.empty() && !out.Open(o.targetsOut, why)) return Refuse("--targets-out " + o.targetsOut + ": " + why);
    CInventoryArchive archive;
    if (!OpenArchive(o, archive)) return 2;
    if (archive.Type() == CVersionIni::kTypeRv05 && !rv05cli::ApplyPortOption(args, "inventory")) return 2;

    std::vector<std::unique_ptr<CBaseFoundInfo>> found;
    if (Search(o, archive, targets, found) != 0) return 1;
    std::vector<tagRow> rows = Rows(o, targets, found);
    for (auto& row : rows)
        if (row.status.empty()) Mark(archive, row);
    // A listed adapter that did not answer leaves the inventory incomplete.
    const int status = Print(o, archive, rows) > 0 ? 1 : 0;
    if (o.targetsOut.empty()) return status;
    int written = 0;
    if (!out.Write(rows, written, why)) {
        std::fprintf(stderr, "%s: --targets-out %s: %s\n", kCommand, o.targetsOut.c_str(), EscapeControlChars(why).c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: %d %s written to %s\n", kCommand, written, written == 1 ? "older adapter" : "older adapters",
                 o.targetsOut.c_str());
    return status;
}

CliRegistrar inventoryCmd(
    {"inventory",
     "inventory --archive A [--targets F | --address A | --range A.B.C.D/P] [--rate N] [--seconds N] [--port P]\n"
     "                              [--device D] [--model M] [--targets-out F] [--format text|json|csv] [--verbose]\n"
     "                              holds the adapters found against the archive: up to date, older, newer, other model",
     Inventory});

}  // namespace
