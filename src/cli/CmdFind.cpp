// dravist-cli find: the search of the main window without it, one line per adapter found.
#include "app/CtrlInfoLog.h"
#include "app/ResStrings.h"
#include "app/Settings.h"
#include "cli/CliCommand.h"
#include "cli/ConsoleHost.h"
#include "cli/FoundFormat.h"
#include "cli/Rv05Cli.h"
#include "discovery/Kx16Locator.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultSeconds = 6;
// A range search: at most a /16 (65536 addresses), 1000 hellos a second unless --rate says other;
// the replies of the last hellos are awaited this long after they went out.
constexpr int kMinRangePrefix = 16;
constexpr int kDefaultRangeRate = 1000;
constexpr int kRangeTailSeconds = 2;

struct tagRange
{
    uint32_t first = 0, count = 0;  // host order
};

// "A.B.C.D/P" with P from 16 to 32, in no network an adapter cannot be in (0.0.0.0/8, multicast and
// above). The range's own network and broadcast addresses are left out (not for /31 and /32).
bool ParseRange(const std::string& text, tagRange& range, std::string& why)
{
    const size_t slash = text.find('/');
    in_addr a{};
    char* end = nullptr;
    const long prefix = slash == std::string::npos ? -1 : std::strtol(text.c_str() + slash + 1, &end, 10);
    if (slash == std::string::npos || inet_pton(AF_INET, text.substr(0, slash).c_str(), &a) != 1 || !end || *end ||
        slash + 1 == text.size() || prefix < 0 || prefix > 32) {
        why = "takes a network as A.B.C.D/P";
        return false;
    }
    if (prefix < kMinRangePrefix) {
        why = "takes at most a /16 (65536 addresses)";
        return false;
    }
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
    const uint32_t net = ntohl(a.s_addr) & mask;
    const uint32_t top = net >> 24;
    if (top == 0 || top >= 224) {
        why = "names no network an adapter can be in";
        return false;
    }
    const uint64_t size = uint64_t(1) << (32 - prefix);
    range.first = size > 2 ? net + 1 : net;
    range.count = uint32_t(size > 2 ? size - 2 : size);
    return true;
}
constexpr uint32_t kTimerMs = 200;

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
    tagRange range;
    int rate = kDefaultRangeRate;
    const bool ranged = CliOption(args, "range", rangeText);
    if (ranged) {
        std::string why;
        if (!ParseRange(rangeText, range, why)) {
            std::fprintf(stderr, "dravist-cli find: --range %s\n", why.c_str());
            return 2;
        }
        if (CliOption(args, "address", address)) {
            std::fprintf(stderr, "dravist-cli find: --range and --address exclude each other\n");
            return 2;
        }
    }
    if (CliOption(args, "rate", rateText)) {
        char* end = nullptr;
        const long v = std::strtol(rateText.c_str(), &end, 10);
        if (!ranged || rateText.empty() || *end || v < 1 || v > CKx16Locator::kMaxRangeRate) {
            std::fprintf(stderr, "dravist-cli find: --rate takes 1 to %d hellos a second, with --range\n",
                         CKx16Locator::kMaxRangeRate);
            return 2;
        }
        rate = int(v);
    }
    if (!CliOption(args, "address", address)) address = CSettings::SearchBroadcast();
    if (family == "rv05" && ranged) {
        std::vector<uint32_t> addresses(range.count);
        for (uint32_t i = 0; i < range.count; ++i) addresses[i] = htonl(range.first + i);
        return rv05cli::FindIn(std::move(addresses), rate, kRangeTailSeconds, args, printer);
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
    if (ranged) seconds = std::max<int>(seconds, int((uint64_t(range.count) + uint64_t(rate) - 1) / uint64_t(rate)) + kRangeTailSeconds);
    if (rc != 0) {
        theHost = oldHost;
        std::lock_guard<std::mutex> g(errLock);
        for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
        std::fprintf(stderr, "dravist-cli find: the search could not start on %s\n", ranged ? rangeText.c_str() : address.c_str());
        return rc;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        locator.WaitNextStep(uint32_t(left.count() < kTimerMs ? left.count() : kTimerMs));
        locator.Poll();
        log.DrainAll();
        PrintAdded(host, printer);
    }
    locator.Stop();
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
