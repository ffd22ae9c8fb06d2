// dravist-cli rv05-serial: the boot-loader operations of the reset and BIOS wizards for scripts.
// The event log goes to standard output as it is produced, the transfer's progress to the
// terminal; the last line is "Result: <answer>" and the exit status the answer modulo 256.
// SIGINT or SIGTERM breaks the operation off cleanly (the boot loader is told with CAN).
#include "app/CtrlInfoLog.h"
#include "cli/CliCommand.h"
#include "cli/TerminalProgressBar.h"
#include "links/pcomm/SerialPortList.h"
#include "rv05/RvResetTool.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

const char kUsage[] = "usage: dravist-cli rv05-serial test|reset|bios --port COMn|PATH [--file F]\n";

// Runs op on a worker while this thread takes SIGINT and SIGTERM and turns them into a cancel.
int RunCancellable(CRvResetTool& tool, const std::function<int()>& op)
{
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    std::atomic<bool> done{false};
    int rc = -1;
    std::thread worker([&] {
        rc = op();
        done.store(true);
    });
    const timespec step{0, 100 * 1000 * 1000};
    while (!done.load()) {
        if (sigtimedwait(&set, nullptr, &step) > 0) tool.Cancel();
    }
    worker.join();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc;
}

int Rv05Serial(const std::vector<std::string>& args)
{
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string what = args[0];
    std::string portText, file;
    if ((what != "test" && what != "reset" && what != "bios") || !CliOption(args, "port", portText)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const int port = CSerialPortList::Resolve(portText);
    if (port < 0) {
        std::fprintf(stderr, "dravist-cli rv05-serial: '%s' is neither COMn nor a device path\n", portText.c_str());
        return 2;
    }
    if (what == "bios") {
        struct stat st {};
        if (!CliOption(args, "file", file) || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "dravist-cli rv05-serial bios: --file must name an existing file\n");
            return 2;
        }
    }

    std::mutex out;
    CCtrlInfoLog log;
    CTerminalProgressBar bar;
    log.SetListener([&](const CLogString& e) {
        if (e.destination != 0) return;
        std::lock_guard<std::mutex> g(out);
        bar.Finish();
        std::printf("%s\n", e.text);
        std::fflush(stdout);
    });
    CRvResetTool tool;
    const int rc = RunCancellable(tool, [&] {
        if (what == "test") return tool.TestConnection(port);
        if (what == "reset") return tool.ResetToDefaults(port);
        return tool.UpgradeBios(port, file.c_str(), &bar);
    });
    bar.Finish();
    log.SetListener(nullptr);
    std::printf("Result: %d\n", rc);
    return rc;
}

CliRegistrar rv05SerialCmd({"rv05-serial",
                            "rv05-serial test|reset|bios --port COMn|PATH [--file F]\n"
                            "                              an RV05 boot loader on a serial port: connection test,\n"
                            "                              reset to defaults, or a new BIOS image",
                            Rv05Serial});

} // namespace
