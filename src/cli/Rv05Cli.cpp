#include "cli/Rv05Cli.h"

#include "app/CtrlInfoLog.h"
#include "app/ResStrings.h"
#include "base/TmpFileManager.h"
#include "archive/VersionIni.h"
#include "cli/CliCommand.h"
#include "rv05/NEUpgTools.h"
#include "rv05/neci/Neci.h"
#include "upgrade/ProcessUpg.h"
#include "upgrade/Tools.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace rv05cli {

namespace {
// How often the search's end is looked for, as the main window's timer does.
constexpr int kWatchMs = 100;
}

bool ParseAddress(const std::string& text, uint32_t& address)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    address = a.s_addr;
    return true;
}

bool ApplyPortOption(const std::vector<std::string>& args, const char* command)
{
    std::string text;
    if (!CliOption(args, "port", text)) return true;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character that is no digit, so "80x" leaves *end at 'x' and is
    // refused.
    if (text.empty() || *end || v < 1 || v > 65535) {
        std::fprintf(stderr, "dravist-cli %s: --port takes 1 to 65535\n", command);
        return false;
    }
    dsc_SetLinkOpt(int(v), 0, 0);
    return true;
}

bool PasswordFits(const std::string& password, const char* command)
{
    if (CNEUpgTools::PasswordFits(password.c_str())) return true;
    std::fprintf(stderr, "dravist-cli %s: the password has %zu bytes; an RV05 converter keeps at most %d\n", command,
                 password.size(), CNEUpgTools::kPasswordMax);
    return false;
}

namespace {

// Watches a started search to its end as the main window's timer does, printing the converters
// as they are listed.
int WatchSearch(CNEUpgTools& tools, CConsoleHost& host, CFoundPrinter* printer, int* result)
{
    // A converter is listed when it answers and its record replaced once it has been read; the
    // lines of the list are the same, but every other field is known only from the read record.
    const bool asListed = printer && printer->PrintsListLines();
    std::vector<int> listed;
    auto print = [&](bool last) {
        for (int index : host.m_found.TakeAdded()) {
            if (!asListed) {
                listed.push_back(index);
                continue;
            }
            host.m_found.With(index, [&](CBaseFoundInfo* r) {
                if (r) printer->Record(*r);
            });
        }
        if (last && printer && !asListed)
            for (int index : listed)
                host.m_found.With(index, [&](CBaseFoundInfo* r) {
                    if (r) printer->Record(*r);
                });
        std::fflush(stdout);
    };
    while (!tools.IsSearchFinished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
        if (theInfoLog) theInfoLog->DrainAll();
        print(false);
    }
    if (theInfoLog) theInfoLog->DrainAll();
    print(true);
    if (result) *result = tools.SearchResult();
    return host.m_found.Count();
}

} // namespace

int Search(uint32_t address, int seconds, CConsoleHost& host, CFoundPrinter* printer, int* result)
{
    CNEUpgTools tools;
    if (tools.StartSearch(address, seconds, kSearchFlags) != 0) return -1;
    return WatchSearch(tools, host, printer, result);
}

int SearchList(std::vector<uint32_t> addresses, int perSecond, int tailSeconds, CConsoleHost& host,
               CFoundPrinter* printer, int* result)
{
    CNEUpgTools tools;
    if (tools.StartListSearch(std::move(addresses), perSecond, tailSeconds, kSearchFlags) != 0) return -1;
    return WatchSearch(tools, host, printer, result);
}

bool FindConverter(const std::string& address, int seconds, CConsoleHost& host, CRv05FoundInfo& out)
{
    uint32_t a = 0;
    if (!ParseAddress(address, a)) {
        std::fprintf(stderr, "dravist-cli: '%s' is not an IPv4 address\n", address.c_str());
        return false;
    }
    host.m_found.Clear();
    Search(a, seconds, host, nullptr);
    bool found = false;
    for (int i = 0; i < host.m_found.Count() && !found; ++i)
        host.m_found.With(i, [&](CBaseFoundInfo* r) {
            auto* rv = dynamic_cast<CRv05FoundInfo*>(r);
            // Fully read: the kernel identifier is set only by the read after the search.
            if (rv && rv->m_kernelId[0]) {
                out = *rv;
                found = true;
            }
        });
    if (!found) std::fprintf(stderr, "dravist-cli: no RV05 converter answers at %s\n", address.c_str());
    return found;
}

bool MakeUpgradeRequest(const std::string& address, const std::string& password, tagRV05SYSPARAMS& request)
{
    CConsoleHost host;
    IHost* old = theHost;
    theHost = &host;
    CRv05FoundInfo record;
    bool ok = FindConverter(address, kSearchSeconds, host, record);
    // Put back before the result is looked at: host ends with this function, and theHost must not
    // point to it on either return.
    theHost = old;
    if (!ok) return false;
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.entry, record.m_deviceEntry, sizeof request.entry);
    std::strncpy(request.password, password.c_str(), CNEUpgTools::kPasswordMax);
    std::strcpy(request.name, "RV05");
    return true;
}

bool PrepareUpgrade(const std::vector<std::string>& args, const std::string& archive, const std::string& address,
                    const std::string& password, tagUPGPAR& action)
{
    int file = theTmpFiles->CreateTmpFile("iv");
    int type = -1;
    if (CTools().ExtractVersionIni(archive, theTmpFiles->GetName(file)) == 0) {
        CVersionIni manifest;
        manifest.SetPath(theTmpFiles->GetName(file));
        type = manifest.GetAdapterType();
    }
    theTmpFiles->Delete(file);
    if (type != CVersionIni::AdapterTypeOf("rv05")) return true;
    if (!ApplyPortOption(args, "upgrade")) return false;
    if (!PasswordFits(password, "upgrade")) return false;
    tagRV05SYSPARAMS request;
    if (!MakeUpgradeRequest(address, password, request)) return false;
    static_assert(sizeof request <= sizeof action.szParams);
    std::memset(action.szParams, 0, sizeof action.szParams);
    std::memcpy(action.szParams, &request, sizeof request);
    std::memset(&request, 0, sizeof request);
    return true;
}

int Find(const std::vector<std::string>& args, const std::string& addressText, int seconds, CFoundPrinter& printer)
{
    uint32_t address = 0;
    if (!ParseAddress(addressText, address)) {
        std::fprintf(stderr, "dravist-cli find: '%s' is not an IPv4 address\n", addressText.c_str());
        return 2;
    }
    return FindIn({address}, 0, seconds, args, printer);
}

int FindIn(std::vector<uint32_t> addresses, int perSecond, int seconds, const std::vector<std::string>& args,
           CFoundPrinter& printer)
{
    if (!ApplyPortOption(args, "find")) return 2;
    bool verbose = CliFlag(args, "verbose");
    CCtrlInfoLog log;
    std::mutex errLock;
    log.SetListener([&](const CLogString& e) {
        if (e.destination != 0) return;
        std::lock_guard<std::mutex> g(errLock);
        if (verbose || e.colour == CCtrlInfoLog::KindColour(kLogError)) std::fprintf(stderr, "%s\n", e.text);
    });
    CConsoleHost host;
    IHost* old = theHost;
    theHost = &host;
    int result = 0;
    const int n = perSecond > 0 ? SearchList(std::move(addresses), perSecond, seconds, host, &printer, &result)
                                : Search(addresses.front(), seconds, host, &printer, &result);
    theHost = old;
    log.SetListener(nullptr);
    char format[CCtrlInfoLog::kMaxFormat + 1];
    LoadResString(218, format, sizeof format);
    char count[CCtrlInfoLog::kMaxFormat + 32];
    std::snprintf(count, sizeof count, format, n < 0 ? 0 : n);
    printer.End(count);
    // More converters than a search lists: the list is not the whole network.
    if (result == DSC_TOO_MANY)
        std::fprintf(stderr, "dravist-cli find: more than %d converters answered; the first %d are listed\n",
                     DSC_MAX_DEVICES, DSC_MAX_DEVICES);
    return n < 0 || result < 0 ? 1 : 0;
}

} // namespace rv05cli
