// dravist-cli upgrade: one action through the interpreter, as the main window runs it. The event log
// goes to standard output as it is produced; the last line says the result.
#include "app/CtrlInfoLog.h"
#include "app/Host.h"
#include "archive/TmpFileManager.h"
#include "archive/VersionIni.h"
#include "cli/CliCommand.h"
#include "cli/ConsoleHost.h"
#include "cli/FleetRun.h"
#include "cli/Rv05Cli.h"
#include "upgrade/ProcessUpg.h"
#include "upgrade/Tools.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <mutex>
#include <string>

namespace {

// The manifest's adapter type of the KX12, and the UDP port its file protocol listens on.
constexpr int kTypeKx12 = 1;
constexpr int kKx12UdpPort = 30000;
constexpr int kNoTmpFile = -1;

// What the manifest says of the action when the caller left it open: a KX12 archive upgrades
// device "ALL" with model "S" (as the main window's KX12 actions); otherwise the manifest's first
// device and its first pair. Answers the archive's adapter type (0 when unknown), kNoTmpFile when
// no temporary file could be had for the manifest.
int DefaultsFromManifest(const std::string& archive, std::string& device, std::string& model)
{
    int type = 0;
    const int file = theTmpFiles ? theTmpFiles->CreateTmpFile("iv") : -1;
    if (file < 0) {
        std::fprintf(stderr, "Cannot create a temporary file\n");
        return kNoTmpFile;
    }
    std::string path = theTmpFiles->GetName(file);
    if (CTools().ExtractVersionIni(archive, path) == 0) {
        CVersionIni m;
        m.SetPath(path);
        type = m.GetAdapterType();
        if (type == kTypeKx12) {
            if (device.empty()) device = "ALL";
            if (model.empty()) model = "S";
        }
        auto devices = m.GetDevices();
        if (device.empty()) {
            for (const auto& [name, pairs] : devices)
                if (name != "SUP_DEVICES" && strcasecmp(name.c_str(), "sup_devices") != 0) { device = name; break; }
        }
        if (model.empty()) {
            for (const auto& [name, pairs] : devices) {
                if (strcasecmp(name.c_str(), device.c_str()) != 0) continue;
                size_t colon = pairs.find(':');
                if (colon != std::string::npos) model = pairs.substr(0, colon);
            }
        }
    }
    theTmpFiles->Delete(file);
    return type;
}

int Upgrade(const std::vector<std::string>& args)
{
    if (CFleetRun::IsFleet(args)) return CFleetRun().Main(args);
    std::string archive, address, device, model, serial, params = "BIOS", sysver, port, password;
    if (!CliOption(args, "archive", archive) || !CliOption(args, "address", address)) {
        std::fprintf(stderr, "usage: dravist-cli upgrade --archive A --address IP [--device D] [--model M] "
                             "[--serial S] [--params TEXT] [--system-version TEXT] [--port N] [--password P]\n");
        return 2;
    }
    CliOption(args, "device", device);
    CliOption(args, "model", model);
    CliOption(args, "serial", serial);
    CliOption(args, "params", params);
    CliOption(args, "system-version", sysver);
    CliOption(args, "port", port);
    const int type = DefaultsFromManifest(archive, device, model);
    if (type == kNoTmpFile) {
        std::printf("Result: ER\n");
        return 1;
    }
    if (type == kTypeKx12) {
        // No serial number for a KX12: it is not found by the search.
        if (serial.empty()) serial = "   ";
        if (port.empty()) port = std::to_string(kKx12UdpPort);
    }

    CConsoleHost host;
    host.m_serial = serial;
    if (CliOption(args, "password", password)) {
        host.m_password = password;
        host.m_hasPassword = true;
    }
    theHost = &host;

    std::mutex out;
    CCtrlInfoLog log;
    log.SetListener([&out](const CLogString& e) {
        if (e.destination != 0) return;
        std::lock_guard<std::mutex> g(out);
        std::printf("%s\n", e.text);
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
        upg.SetAdapter(params.c_str(), sysver.c_str(), address.c_str(), serial.c_str(),
                       port.empty() ? 0 : std::atoi(port.c_str()));
        upg.SetArchive(archive.c_str(), device.c_str(), model.c_str());
        if (!rv05cli::PrepareUpgrade(args, archive, address, password, upg)) {
            upg.Stop();
            theHost = nullptr;
            std::printf("Result: ER\n");
            return 1;
        }
        upg.Run();
        ::Wait(&upg.DoneEvent(), WAIT_INFINITE_MS);
        result = upg.GetResult();
        upg.Stop();
    }
    log.SetListener(nullptr);
    theHost = nullptr;
    std::printf("Result: %s\n", result == 0 ? "OK" : "ER");
    return result == 0 ? 0 : 1;
}

CliRegistrar upgradeCmd({"upgrade",
                         "upgrade --archive A --address IP [--device D] [--model M] [--serial S] [--params TEXT]\n"
                         "          [--system-version TEXT] [--port N] [--password P]\n"
                         "                              upgrades one adapter from the archive (a KX12\n"
                         "                              archive: device ALL, model S, UDP port 30000)\n"
                         "  upgrade --archive A (--address IP --address IP ... | --targets FILE) [--jobs N]\n"
                         "          [--log-dir DIR] [--report FILE] [--timeout SECONDS] [options as above]\n"
                         "                              upgrades several adapters, N at a time, with a summary",
                         Upgrade});

} // namespace
