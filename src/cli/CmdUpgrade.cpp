// dravist-cli upgrade: one action through the interpreter, as the main window runs it. The event log
// goes to standard output as it is produced; the last line says the result.
#include "app/CtrlInfoLog.h"
#include "app/Host.h"
#include "base/TmpFile.h"
#include "archive/VersionIni.h"
#include "cli/CliCommand.h"
#include "cli/ConsoleHost.h"
#include "cli/FleetChild.h"
#include "cli/FleetRun.h"
#include "cli/PasswordOption.h"
#include "cli/Rv05Cli.h"
#include "frontend/ActionList.h"
#include "frontend/ActionRun.h"
#include "upgrade/ProcessUpg.h"
#include "upgrade/Tools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The mark on standard output of the lines a telnet peer printed.
constexpr const char* kPeerMark = "< ";
constexpr const char kErrorMark[] = {kFleetErrorMark, '\0'};

// The UDP port the KX12's file protocol listens on.
constexpr int kKx12UdpPort = 30000;
constexpr int kNoTmpFile = -1;

// What the manifest says of the action when the caller left it open: a KX12 archive upgrades
// device "ALL" with model "S" (as the main window's KX12 actions); otherwise the manifest's first
// device and its first pair. Answers the archive's adapter type (0 when unknown), kNoTmpFile when
// no temporary file could be had for the manifest.
int DefaultsFromManifest(const std::string& archive, std::string& device, std::string& model)
{
    int type = 0;
    CTmpFile file("iv");
    if (!file.Valid()) {
        std::fprintf(stderr, "Cannot create a temporary file\n");
        return kNoTmpFile;
    }
    if (CTools().ExtractVersionIni(archive, file.Path()) != 0) return type;
    CVersionIni m;
    m.SetPath(file.Path());
    m.ChooseDefaults(device, model);
    return m.GetAdapterType();
}

int Upgrade(const std::vector<std::string>& args)
{
    if (CFleetRun::IsFleet(args)) return CFleetRun().Main(args);
    std::string archive, address, device, model, serial, params = "BIOS", sysver, port, password;
    if (!CliOption(args, "archive", archive) || !CliOption(args, "address", address)) {
        std::fprintf(stderr, "usage: dravist-cli upgrade --archive A --address IP [--device D] [--model M] "
                             "[--serial S] [--params TEXT] [--system-version TEXT] [--port N] "
                             CLI_PASSWORD_USAGE "\n");
        return 2;
    }
    CPasswordWipe wipe(password);
    const int hasPassword = PasswordOption(args, password);
    if (hasPassword < 0) return 2;
    CliOption(args, "device", device);
    CliOption(args, "model", model);
    CliOption(args, "serial", serial);
    CliOption(args, "params", params);
    CliOption(args, "system-version", sysver);
    CliOption(args, "port", port);
    const bool dryRun = CliFlag(args, "dry-run");
    const int type = DefaultsFromManifest(archive, device, model);
    if (type == kNoTmpFile) {
        std::printf("Result: ER\n");
        return 1;
    }
    if (type == CVersionIni::kTypeKx12) {
        // No serial number for a KX12: it is not found by the search.
        if (serial.empty()) serial = "   ";
        if (port.empty()) port = std::to_string(kKx12UdpPort);
    }

    tagUPGPAR action{};
    const struct { bool fits; const char* what; } fields[] = {
        {SetUpgParField(action.szArchive, archive), "archive path"},
        {SetUpgParField(action.szAddress, address), "address"},
        {SetUpgParField(action.szDevice, device), "device"},
        {SetUpgParField(action.szModel, model), "model"},
        {SetUpgParField(action.szParams, params), "parameter text"},
        {SetUpgParField(action.szBios, sysver), "system version"},
        {SetUpgParField(action.szSerial, serial), "serial number"},
    };
    for (const auto& f : fields) {
        if (!f.fits) {
            std::fprintf(stderr, "dravist-cli: the %s is too long\n", f.what);
            return 2;
        }
    }
    action.nPort = port.empty() ? 0u : static_cast<uint32_t>(std::atoi(port.c_str()));
    action.nType = type;

    CConsoleHost host;
    host.m_serial = serial;
    if (hasPassword) {
        host.m_password = password;
        host.m_hasPassword = true;
    }
    theHost = &host;

    std::mutex out;
    // In a fleet child the error lines are marked, so that the run can name the cause of an ER.
    const bool fleetChild = CFleetChild::IsChild();
    CCtrlInfoLog log;
    log.SetListener([&out, fleetChild](const CLogString& e) {
        if (e.destination != 0) return;
        std::lock_guard<std::mutex> g(out);
        // What the adapter's shell printed is marked, so that it cannot pass for the program's own
        // lines ("Result: OK" among them). Lines carry no control character of their own.
        const char* mark = "";
        if (e.colour == CCtrlInfoLog::KindColour(kLogReceived)) mark = kPeerMark;
        else if (fleetChild && e.colour == CCtrlInfoLog::KindColour(kLogError)) mark = kErrorMark;
        std::printf("%s%s\n", mark, e.text);
        std::fflush(stdout);
    });

    int result;
    {
        CProcessUpg upg;
        if (upg.Start() != 0) {
            std::fprintf(stderr, "dravist-cli: the upgrade worker could not be started\n");
            theHost = nullptr;
            return 1;
        }
        if (!rv05cli::PrepareUpgrade(args, archive, address, password, action)) {
            upg.Stop();
            theHost = nullptr;
            std::printf("Result: ER\n");
            return 1;
        }
        upg.SetDryRun(dryRun);
        CActionList list;
        CActionList::Row row;
        row.par = action;
        list.Append(row);
        CActionRun run(upg, list);
        run.onResult = [&](int) { result = upg.GetResult(); };
        result = -1;
        run.Begin();
        run.RunToEnd();
        upg.Stop();
    }
    log.SetListener(nullptr);
    theHost = nullptr;
    // A dry run that went through is a plan: nothing on the adapter was upgraded.
    if (dryRun && result == 0) {
        std::printf("Result: planned\n");
        return 0;
    }
    std::printf("Result: %s\n", result == 0 ? "OK" : "ER");
    return result == 0 ? 0 : 1;
}

CliRegistrar upgradeCmd({"upgrade",
                         "upgrade --archive A --address IP [--device D] [--model M] [--serial S] [--params TEXT]\n"
                         "          [--system-version TEXT] [--port N] " CLI_PASSWORD_USAGE "\n"
                         "                              upgrades one adapter from the archive; " CLI_PASSWORD_NOTE ";\n"
                         "                              a KX12 archive takes device ALL, model S, UDP port 30000\n"
                         "  upgrade ... --dry-run         connects and reads as a run does, changes nothing on the\n"
                         "                              adapter and prints the plan (\"Result: planned\")\n"
                         "  upgrade --archive A (--address IP --address IP ... | --targets FILE) [--jobs N]\n"
                         "          [--log-dir DIR] [--report FILE] [--timeout SECONDS] [--retry-failed REPORT]\n"
                         "          [--canary N] [options as above]\n"
                         "                              upgrades several adapters, N at a time, with a summary;\n"
                         "                              --retry-failed runs again only those REPORT has not OK\n"
                         "                              (of --targets, only the lines it lists so); --canary N\n"
                         "                              upgrades the first N first, the rest only when all end OK",
                         Upgrade});

} // namespace
