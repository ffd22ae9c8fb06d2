// dravist-cli rv05: one RV05 converter's record and configuration file for scripts: show prints the
// record, save writes its configuration file, load writes a file back into a converter, locate makes
// it signal its position for a while.
#include "app/CtrlInfoLog.h"
#include "app/TextEscape.h"
#include "cli/CliCommand.h"
#include "cli/ConsoleHost.h"
#include "cli/PasswordOption.h"
#include "cli/Rv05Cli.h"
#include "rv05/NEUpgTools.h"
#include "rv05/RvConfigCheck.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kDefaultLocateSeconds = 3;

void PrintPort(int n, const tagRVPORTSETTINGS& p)
{
    std::printf("Port %d: %u baud, %u data bits, %u stop bits, parity 0x%02X, flow %u\n", n, p.baudRate,
                unsigned(p.dataBits), unsigned(p.stopBits), unsigned(p.parity), unsigned(p.flow));
}

// The converter's own texts: control characters would drive the terminal or forge lines.
std::string Safe(const char* text) { return EscapeControlChars(text); }

void Show(const CRv05FoundInfo& r)
{
    std::printf("Serial: %s\nName: %s\nModel: %s\nMAC: %s\nIP: %s\nNetmask: %s\nGateway: %s\nIP mode: %d\n",
                r.m_serial, Safe(r.m_name).c_str(), r.m_modelName, r.m_macText, r.m_ip, r.m_netmask, r.m_gateway,
                r.m_ipMode);
    std::printf("Firmware: %s\nBIOS: %s\nKernel: %s\nApplication: %s %s (%s), id %s, %d bytes\n", r.m_firmwareVersion,
                r.m_biosVersion, r.m_kernelId, Safe(r.m_appName).c_str(), r.m_appVersion, Safe(r.m_createDate).c_str(),
                r.m_appId, r.m_appSize);
    std::printf("Mode flag: %d\nRunning: %d\n", r.m_modeFlag, r.m_running);
    PrintPort(1, r.m_port1);
    PrintPort(2, r.m_port2);
}

// A failed login ends with 1 before anything is read. After a good one Logout is called whatever
// the reads and the file gave.
int Save(CNEUpgTools& tools, CRv05FoundInfo& record, const std::string& file)
{
    if (tools.Login(&record, nullptr) != 0) return 1;
    // The network and serial settings as they are now, then the configuration block.
    CRv05FoundInfo scratch = record;
    // The reads fill a copy, so record stays the one that was logged in and is logged out below.
    int r = tools.ReadDeviceInfo(&scratch, record.m_deviceEntry, record.m_handle, true);
    if (r == 0) r = tools.ReadUserConfig(&scratch);
    // The file is written only when both reads answered 0, so a failed read does not replace an
    // earlier file with half a configuration.
    bool ok = r == 0 && scratch.SaveConfigFile(file.c_str());
    tools.Logout(&record);
    std::printf(ok ? "Configuration saved to %s\n" : "Saving of configuration to %s failed\n", file.c_str());
    return ok ? 0 : 1;
}

// What was loaded and what the converter holds after its restart: the first field that differs, or
// empty when they agree.
std::string FirstDifference(const CRv05FoundInfo& loaded, const CRv05FoundInfo& now, bool network)
{
    for (int port = 1; port <= 2; ++port) {
        const tagRVPORTSETTINGS &a = *loaded.GetPortSettings(port), &b = *now.GetPortSettings(port);
        if (std::memcmp(&a, &b, sizeof a) != 0) return "port " + std::to_string(port) + " settings";
    }
    // An application before 2.01 keeps only the data after the block header.
    const size_t from = now.m_appVersionNumber < 0x0201 ? CRv05FoundInfo::kBlockHeaderSize : 0;
    const size_t size = from ? CRv05FoundInfo::kBlockDataSize : CRv05FoundInfo::kUserConfigSize;
    if (std::memcmp(loaded.m_userConfig + from, now.m_userConfig + from, size) != 0) return "user configuration";
    if (network) {
        if (loaded.m_ipMode != now.m_ipMode) return "IP mode";
        // Addresses a server hands out are the server's, not the file's.
        if (loaded.m_ipMode != 0) return {};
        if (loaded.m_ipValue != now.m_ipValue) return "IP address";
        if (loaded.m_netmaskValue != now.m_netmaskValue) return "netmask";
        if (loaded.m_gatewayValue != now.m_gatewayValue) return "gateway";
    }
    return {};
}

// The answer to SAVERESTART was lost: the converter came back from its restart; success only when
// what it holds now is what was loaded.
int ReadBack(CNEUpgTools& tools, CRv05FoundInfo& record, const CRv05FoundInfo& loaded, bool network)
{
    CRv05FoundInfo now = record;
    now.SetConnection(0, -1);
    // A static address loaded is the one it restarted with; otherwise it is asked where it was.
    if (network && loaded.m_ipMode == 0)
        std::memcpy(now.m_deviceEntry + 8, &loaded.m_ipValue, sizeof loaded.m_ipValue);
    int r = tools.AttachWhenBack(&now);
    if (r == 0) r = tools.Login(&now, nullptr);
    if (r == 0) r = tools.ReadDeviceInfo(&now, now.m_deviceEntry, now.m_handle, true);
    if (r == 0) r = tools.ReadUserConfig(&now);
    tools.Logout(&now);
    if (r != 0) {
        std::fprintf(stderr, "dravist-cli rv05 load: the RV05 restarted, but its configuration could not be read "
                             "back: the load is not confirmed\n");
        return 1;
    }
    std::string differs = FirstDifference(loaded, now, network);
    if (!differs.empty()) {
        std::fprintf(stderr, "dravist-cli rv05 load: after its restart the RV05 holds another %s than the file\n",
                     differs.c_str());
        return 1;
    }
    std::printf("Configuration loaded successfully, RV05 restarted (its answer was lost; the configuration read "
                "back is the one loaded)\n");
    return 0;
}

int Restart(CNEUpgTools& tools, CRv05FoundInfo& record, const CRv05FoundInfo& loaded, bool network)
{
    switch (tools.SaveAndRestartChecked(&record)) {
    case CNEUpgTools::RestartConfirmed:
        std::printf("Configuration loaded successfully, RV05 is going to restart\n");
        return 0;
    case CNEUpgTools::RestartSeenAgain: return ReadBack(tools, record, loaded, network);
    case CNEUpgTools::RestartRefused:
        std::fprintf(stderr, "dravist-cli rv05 load: the RV05 refused to save and restart: the configuration is "
                             "written but not saved\n");
        return 1;
    case CNEUpgTools::RestartNotDone:
        std::fprintf(stderr, "dravist-cli rv05 load: the RV05 did not restart: the configuration is written but not "
                             "saved\n");
        return 1;
    default:
        std::fprintf(stderr, "dravist-cli rv05 load: the RV05 did not answer again within %d s of save and "
                             "restart: the load is not confirmed\n", CNEUpgTools::kBootLimitMs / 1000);
        return 1;
    }
}

int Load(CNEUpgTools& tools, CRv05FoundInfo& record, const std::string& file, bool network, bool restart)
{
    CRv05FoundInfo scratch;
    if (!scratch.LoadConfigFile(file.c_str())) {
        std::fprintf(stderr, "dravist-cli rv05 load: %s: File format or file length error\n", file.c_str());
        return 1;
    }
    // Every value before the first write: a bad file changes nothing.
    std::string bad = FirstBadConfigValue(scratch, network);
    if (!bad.empty()) {
        std::fprintf(stderr, "dravist-cli rv05 load: %s: bad value: %s; nothing was written\n", file.c_str(),
                     bad.c_str());
        return 1;
    }
    if (tools.Login(&record, nullptr) != 0) return 1;
    int failed = 0;
    failed += tools.WriteSerialConfig(&record, 1, &scratch.m_port1, false) != 0;
    failed += tools.WriteSerialConfig(&record, 2, &scratch.m_port2, false) != 0;
    failed += tools.WriteUserConfig(&record, scratch.m_userConfig, false) != 0;
    if (network) {
        uint32_t values[CNEUpgTools::NetCount] = {uint32_t(scratch.m_ipMode), scratch.m_ipValue,
                                                  scratch.m_netmaskValue, scratch.m_gatewayValue};
        failed += tools.WriteNetworkConfig(&record, values, false, false) != 0;
    }
    if (failed) {
        tools.Logout(&record);
        std::printf("Loading of configuration failed\n");
        return 1;
    }
    if (restart) return Restart(tools, record, scratch, network);
    std::printf("Configuration loaded successfully\n");
    tools.Logout(&record);
    return 0;
}

int Locate(CNEUpgTools& tools, CRv05FoundInfo& record, int seconds)
{
    tools.StartLocate(&record);
    // The handle tells whether StartLocate got through: still below 0, there is nothing to stop or
    // log out.
    if (record.m_handle < 0) {
        std::fprintf(stderr, "dravist-cli rv05 locate: the converter could not be attached\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    tools.StopLocate(&record);
    tools.Logout(&record);
    return 0;
}

int Rv05(const std::vector<std::string>& args)
{
    std::string action = args.empty() ? "" : args[0], address, password, file, secondsText;
    if ((action != "show" && action != "save" && action != "load" && action != "locate") ||
        !CliOption(args, "address", address) ||
        ((action == "save" || action == "load") && !CliOption(args, "file", file))) {
        std::fprintf(stderr, "usage: dravist-cli rv05 show|save|load|locate --address A " CLI_PASSWORD_USAGE
                             " [--file F] [--port N] [--seconds N] [--network] [--no-restart]\n");
        return 2;
    }
    if (!rv05cli::ApplyPortOption(args, "rv05")) return 2;
    int seconds = kDefaultLocateSeconds;
    if (CliOption(args, "seconds", secondsText)) {
        char* end = nullptr;
        long v = std::strtol(secondsText.c_str(), &end, 10);
        if (secondsText.empty() || *end || v < 1 || v > 3600) {
            std::fprintf(stderr, "dravist-cli rv05: --seconds takes 1 to 3600\n");
            return 2;
        }
        seconds = int(v);
    }
    CPasswordWipe wipe(password);
    // Not given: as from the factory, no password.
    if (PasswordOption(args, password) < 0) return 2;
    if (!rv05cli::PasswordFits(password, "rv05")) return 2;
    CConsoleHost host;
    host.m_password = password;
    host.m_hasPassword = true;
    bool verbose = CliFlag(args, "verbose");
    std::mutex out;
    CCtrlInfoLog log;
    log.SetListener([&](const CLogString& e) {
        if (e.destination != 0) return;
        std::lock_guard<std::mutex> g(out);
        if (verbose) std::printf("%s\n", e.text);
        else if (e.colour == CCtrlInfoLog::KindColour(kLogError)) std::fprintf(stderr, "%s\n", e.text);
        std::fflush(stdout);
    });
    IHost* old = theHost;
    theHost = &host;
    int rc = 1;
    CRv05FoundInfo record;
    if (rv05cli::FindConverter(address, rv05cli::kSearchSeconds, host, record)) {
        CNEUpgTools tools;
        if (action == "show") {
            Show(record);
            rc = 0;
        } else if (action == "save") {
            rc = Save(tools, record, file);
        } else if (action == "load") {
            rc = Load(tools, record, file, CliFlag(args, "network"), !CliFlag(args, "no-restart"));
        } else {
            rc = Locate(tools, record, seconds);
        }
    }
    log.DrainAll();
    log.SetListener(nullptr);
    theHost = old;
    return rc;
}

CliRegistrar rv05Cmd({"rv05",
                      "rv05 show|save|load|locate --address A " CLI_PASSWORD_USAGE " [--file F]\n"
                      "          [--port N] [--seconds N] [--network] [--no-restart] [--verbose]\n"
                      "                              one RV05 converter: its record, its configuration file,\n"
                      "                              locate; " CLI_PASSWORD_NOTE,
                      Rv05});

} // namespace
