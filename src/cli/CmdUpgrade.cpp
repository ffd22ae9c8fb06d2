// dravist-cli upgrade: one action through the interpreter, as the main window runs it. The event log
// goes to standard output as it is produced; the last line says the result.
#include "app/CtrlInfoLog.h"
#include "app/Host.h"
#include "base/TmpFile.h"
#include "archive/VersionIni.h"
#include "cli/CliCommand.h"
#include "cli/ConsoleHost.h"
#include "frontend/ActionRun.h"
#include "upgrade/ProcessUpg.h"
#include "upgrade/Tools.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Device and model code when the caller gave none: the manifest's first device and its first pair.
void DefaultsFromManifest(const std::string& archive, std::string& device, std::string& model)
{
    if (!device.empty() && !model.empty()) return;
    // Without a temporary file there is no manifest to read: the caller's values stay.
    CTmpFile file("iv");
    if (!file.Valid() || CTools().ExtractVersionIni(archive, file.Path()) != 0) return;
    CVersionIni m;
    m.SetPath(file.Path());
    m.ChooseDefaults(device, model);
}

int Upgrade(const std::vector<std::string>& args)
{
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
    DefaultsFromManifest(archive, device, model);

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
        CActionRun run(upg);
        run.Start({action});
        run.RunToEnd();
        result = run.Results().empty() ? -1 : run.Results().front();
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
                         "                              upgrades one adapter from the archive",
                         Upgrade});

} // namespace
