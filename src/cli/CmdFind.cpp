// dravist-cli find: the search of the main window without it, one line per adapter found.
#include "app/CtrlInfoLog.h"
#include "app/ResStrings.h"
#include "app/Settings.h"
#include "cli/CliCommand.h"
#include "cli/ConsoleHost.h"
#include "cli/FoundFormat.h"
#include "cli/Rv05Cli.h"
#include "cli/SearchRange.h"
#include "discovery/Kx16Locator.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultSeconds = 6;


void PrintAdded(CConsoleHost& host, CFoundPrinter& printer)
{
    for (int index : host.m_found.TakeAdded())
        host.m_found.With(index, [&](CBaseFoundInfo* r) {
            if (r) printer.Record(*r);
        });
    std::fflush(stdout);
}

int Find(const std::vector<std::string>& args)
{
    std::string family, address, secondsText;
    if (!CliOption(args, "family", family)) {
        std::fprintf(stderr, "dravist-cli find: --family kx16|kx160|rv05 is required\n");
        return 2;
    }
    const char* chip = nullptr;
    if (family == "kx16") chip = "SC12";
    else if (family == "kx160") chip = "SC143";
    else if (family == "rv05") {
        // The converters' search, below.
    } else {
        std::fprintf(stderr, "dravist-cli find: unknown family '%s'\n", family.c_str());
        return 2;
    }
    CFoundPrinter::EFormat format = CFoundPrinter::kText;
    std::string formatText;
    if (CliOption(args, "format", formatText) && !CFoundPrinter::Parse(formatText, format)) {
        std::fprintf(stderr, "dravist-cli find: --format takes text, json or csv\n");
        return 2;
    }
    CFoundPrinter printer(format, family);
    int seconds = kDefaultSeconds;
    if (CliOption(args, "seconds", secondsText)) {
        char* end = nullptr;
        long v = std::strtol(secondsText.c_str(), &end, 10);
        if (secondsText.empty() || *end || v < 1 || v > 3600) {
            std::fprintf(stderr, "dravist-cli find: --seconds takes 1 to 3600\n");
            return 2;
        }
        seconds = int(v);
    }
    std::string rangeText, rateText;
    searchrange::tagRange range;
    int rate = searchrange::kDefaultRate;
    const bool ranged = CliOption(args, "range", rangeText);
    if (ranged) {
        std::string why;
        if (!searchrange::Parse(rangeText, range, why)) {
            std::fprintf(stderr, "dravist-cli find: --range %s\n", why.c_str());
            return 2;
        }
        if (CliOption(args, "address", address)) {
            std::fprintf(stderr, "dravist-cli find: --range and --address exclude each other\n");
            return 2;
        }
    }
    if (CliOption(args, "rate", rateText) && (!ranged || !searchrange::ParseRate(rateText, CKx16Locator::kMaxRangeRate, rate))) {
        std::fprintf(stderr, "dravist-cli find: --rate takes 1 to %d hellos a second, with --range\n",
                     CKx16Locator::kMaxRangeRate);
        return 2;
    }
    if (!CliOption(args, "address", address)) address = CSettings::SearchBroadcast();
    if (family == "rv05" && ranged) {
        std::vector<uint32_t> addresses(range.count);
        for (uint32_t i = 0; i < range.count; ++i) addresses[i] = htonl(range.first + i);
        return rv05cli::FindIn(std::move(addresses), rate, searchrange::kTailSeconds, args, printer);
    }
    if (family == "rv05")
        return rv05cli::Find(args, address, CliOption(args, "seconds", secondsText) ? seconds : rv05cli::kSearchSeconds,
                             printer);
    int port = CKx16Locator::kPort;
    std::string portText;
    if (CliOption(args, "port", portText)) {
        char* end = nullptr;
        long v = std::strtol(portText.c_str(), &end, 10);
        if (portText.empty() || *end || v < 1 || v > 65535) {
            std::fprintf(stderr, "dravist-cli find: --port takes 1 to 65535\n");
            return 2;
        }
        port = int(v);
    }
    bool verbose = CliFlag(args, "verbose");

    CCtrlInfoLog log;
    std::mutex errLock;
    std::vector<std::string> errors;
    log.SetListener([&](const CLogString& e) {
        if (e.destination != 0) return;
        std::lock_guard<std::mutex> g(errLock);
        if (verbose) std::fprintf(stderr, "%s\n", e.text);
        else if (e.colour == CCtrlInfoLog::KindColour(kLogError)) errors.push_back(e.text);
    });
    CConsoleHost host;
    IHost* oldHost = theHost;
    theHost = &host;

    CKx16Locator locator;
    locator.SetChipFilter(chip);
    locator.SetPort(port);
    int rc = ranged ? locator.StartRange(range.first, range.count, rate, rangeText.c_str()) : locator.Start(address.c_str());
    // A range search lasts until its last hello had time for an answer.
    if (ranged) seconds = searchrange::SearchSeconds(seconds, range.count, rate);
    if (rc != 0) {
        theHost = oldHost;
        std::lock_guard<std::mutex> g(errLock);
        for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
        std::fprintf(stderr, "dravist-cli find: the search could not start on %s\n", ranged ? rangeText.c_str() : address.c_str());
        return rc;
    }
    searchrange::RunLocator(locator, seconds, [&] {
        log.DrainAll();
        PrintAdded(host, printer);
    });
    PrintAdded(host, printer);
    if (host.m_found.Capped()) std::fprintf(stderr, "%s\n", CFoundAdapterList::kCapText);
    char countFormat[CCtrlInfoLog::kMaxFormat + 1];
    LoadResString(IDS_FOUND_ADAPTERS, countFormat, sizeof countFormat);
    char count[CCtrlInfoLog::kMaxFormat + 32];
    std::snprintf(count, sizeof count, countFormat, host.m_found.Count());
    printer.End(count);
    theHost = oldHost;
    return 0;
}

CliRegistrar findCmd({"find",
                      "find --family kx16|kx160|rv05 [--address A | --range A.B.C.D/P [--rate N]] [--seconds N] [--port P]\n"
                      "                              [--format text|json|csv] [--verbose]\n"
                      "                              lists the adapters that answer a search",
                      Find});

} // namespace
