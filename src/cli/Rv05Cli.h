#pragma once
// What dravist-cli's RV05 commands share: the search through CNEUpgTools with the found list of
// the console host, and finding the one converter at an address.
#include "frontend/UpgPar.h"
#include "cli/ConsoleHost.h"
#include "discovery/Rv05FoundInfo.h"

#include <cstdint>
#include "cli/FoundFormat.h"

#include <string>
#include <vector>

struct tagRV05SYSPARAMS;
class CProcessUpg;

namespace rv05cli {

constexpr int kSearchSeconds = 4;
constexpr int kSearchFlags = 4;

// Dotted text to an address in network byte order; false when it is not one.
bool ParseAddress(const std::string& text, uint32_t& address);
// --port P for the converters' protocol; false (with a message) on a bad value.
bool ApplyPortOption(const std::vector<std::string>& args, const char* command);
// Runs one search as the main window's timer watches it; printLines prints "IP - SERIAL" of each
// converter as it is listed. Answers the number listed; result (when given) gets the search's end
// (CNEUpgTools::SearchResult).
int Search(uint32_t address, int seconds, CConsoleHost& host, CFoundPrinter* printer, int* result = nullptr);
// As Search, over listed addresses (network byte order): a search request to each at most perSecond
// a second, answers awaited tailSeconds after the last.
int SearchList(std::vector<uint32_t> addresses, int perSecond, int tailSeconds, CConsoleHost& host,
               CFoundPrinter* printer, int* result = nullptr);
// A password an RV05 converter can keep; false with a line on standard error.
bool PasswordFits(const std::string& password, const char* command);
// The converter at address, fully read; false with a message on standard error.
bool FindConverter(const std::string& address, int seconds, CConsoleHost& host, CRv05FoundInfo& out);
// The system-parameters request of an upgrade: the converter's device entry, the password and the
// name "RV05".
bool MakeUpgradeRequest(const std::string& address, const std::string& password, tagRV05SYSPARAMS& request);

// For an upgrade archive of RV05 converters: finds the converter and puts its system-parameters
// request into the action's parameter field. True when the archive is of another kind or the
// request was made.
bool PrepareUpgrade(const std::vector<std::string>& args, const std::string& archive, const std::string& address,
                    const std::string& password, tagUPGPAR& action);

// dravist-cli find --family rv05
int Find(const std::vector<std::string>& args, const std::string& address, int seconds, CFoundPrinter& printer);
// dravist-cli find --family rv05 over listed addresses (network byte order) at perSecond, answers
// awaited seconds after the last; perSecond 0: a search of the first address alone for seconds.
int FindIn(std::vector<uint32_t> addresses, int perSecond, int seconds, const std::vector<std::string>& args,
           CFoundPrinter& printer);

} // namespace rv05cli
