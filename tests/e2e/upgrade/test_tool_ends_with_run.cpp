// The BIOS tool ends with the upgrade that started it: an upgrade process killed outright, ended by
// a signal, or stopped by a fleet run at its time limit leaves no tool loading the adapter behind it.
#include "ArchiveKit.h"
#include "BiosImage.h"
#include "KxSimProcess.h"
#include "RunningProgram.h"
#include "TestEnv.h"

#include "app/Settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

const std::string kBin = DRAVIST_BIN_DIR;
// How long a tool may take to go once its upgrade has ended.
constexpr int kGoneMs = 10000;
// The fleet's time limit in the case that waits for it: the tool has long started by then.
constexpr int kFleetTimeoutSec = 6;

// The parent of a process, from /proc/<pid>/stat (0 when it is gone).
pid_t ParentOf(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    return ppid;
}

class ToolEndsWithRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        archivekit::UpgradeFolder f;
        archivekit::MakeUpgradeFolder(dir / "in/kx16_s", f);
        WriteFile(dir / "in/kx16_s/upgrade.ini",
                  "[Upgrade]\nadapter=kx16\nversion=1.00\nmodel=S\ndevices=ups1\n\n[Script]\n"
                  "command=prepare 1 0\ncommand=upgrade bios bios.hex modified 1\n");
        WriteFile(dir / "in/kx16_s/bios.hex", testbios::TemplateImage(3000, 40));
        std::string out;
        ASSERT_EQ(archivekit::RunProgram({kBin + "/dravist-cli", "pack", "-t:bios.kxa", "-l:in"}, &out, dir.Path()), 0)
            << out;

        // The program beside a tool that starts a helper of its own, tells both process ids and
        // hangs.
        fs::create_directories(bin);
        fs::copy_file(kBin + "/dravist-cli", bin + "/dravist-cli");
        ::chmod((bin + "/dravist-cli").c_str(), 0755);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        WriteFile(bin + "/chtl.dl_", "#!/bin/sh\nsleep 600 &\necho $$ $! > '" + fifo + "'\nexec sleep 600\n");
        ::chmod((bin + "/chtl.dl_").c_str(), 0755);
        // Held open for writing too, so that the reader never sees an end before the tool writes.
        pidReader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(pidReader, 0);

        ASSERT_TRUE(sim.Start({"--kx16", "1", "--boot-ms", "50", "--flash-ms", "50"})) << sim.Error();
        dev = sim.Devices().at(0);
        CSettings::Set("TelnetPort", std::to_string(sim.TelnetPort()));
        CSettings::Set("FtpPort", std::to_string(sim.FtpPort()));
        WriteFile(dir / "fleet.txt", dev.address + " " + dev.serial + "\n");
    }

    void TearDown() override
    {
        ReapTool();
        if (pidReader >= 0) ::close(pidReader);
    }

    // A tool (or its helper) that outlived its upgrade is not left running on this machine; an
    // orphan of this test's is collected.
    void ReapTool()
    {
        for (pid_t* p : {&helper, &tool}) {
            if (*p <= 0) continue;
            if (!WaitForEnd(*p, 0)) ::kill(*p, SIGKILL);
            ::waitpid(*p, nullptr, 0);
            *p = 0;
        }
    }

    // The process ids the tool wrote into tool and helper; false when none came within the time.
    bool ReadPids(int timeoutMs = 60000)
    {
        pollfd p{pidReader, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        char buf[64] = {};
        if (::read(pidReader, buf, sizeof buf - 1) <= 0) return false;
        std::istringstream in(buf);
        return static_cast<bool>(in >> tool >> helper) && tool > 0 && helper > 0;
    }

    std::vector<std::string> Argv(bool fleet) const
    {
        std::vector<std::string> a = {bin + "/dravist-cli", "upgrade", "--archive", dir / "bios.kxa"};
        if (fleet) a.insert(a.end(), {"--targets", dir / "fleet.txt", "--jobs", "1", "--timeout",
                                      std::to_string(kFleetTimeoutSec)});
        else a.insert(a.end(), {"--address", dev.address, "--serial", dev.serial});
        return a;
    }

    ConfigScope config;
    ScratchDir dir;
    const std::string bin = dir / "bin";
    const std::string fifo = dir / "toolpid";
    int pidReader = -1;
    pid_t tool = 0;
    pid_t helper = 0;
    KxSimProcess sim;
    SimDevice dev;
};

TEST_F(ToolEndsWithRun, ToolIsGoneOnceItsUpgradeHasEnded)
{
    struct Case
    {
        const char* name;
        bool fleet;  // a fleet run of one adapter, else the single upgrade
        int signal;  // sent to the run's program; 0: the fleet's time limit ends the upgrade
        // Whether what the tool started goes too: an upgrade ended by a signal stops the tool's
        // group on its way out; one killed outright can only have the kernel end the tool itself.
        bool groupGoes;
    };
    const Case cases[] = {
        {"single upgrade killed outright", false, SIGKILL, false},
        {"single upgrade ended by SIGTERM", false, SIGTERM, true},
        {"fleet run killed outright", true, SIGKILL, true},
        {"fleet upgrade stopped at the time limit", true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The orphans come to this test, which waits for them and collects them.
        SubreaperScope reaper;
        RunningProgram cli(Argv(c.fleet));
        ASSERT_GT(cli.Pid(), 0);
        ASSERT_TRUE(ReadPids()) << "the tool did not start\n" << cli.Output();
        // The upgrade process that started it: the program itself, or the fleet's child.
        const pid_t starter = ParentOf(tool);
        if (c.signal) {
            cli.Signal(c.signal);
        } else {
            ASSERT_TRUE(cli.WaitFor(dev.address + ": dravist-cli: stopped after " + std::to_string(kFleetTimeoutSec) +
                                    " seconds"))
                << cli.Output();
        }
        cli.Wait();
        EXPECT_TRUE(WaitForEnd(tool, kGoneMs)) << "the tool " << tool << " still runs\n" << cli.Output();
        if (c.groupGoes) {
            EXPECT_TRUE(WaitForEnd(helper, kGoneMs)) << "the tool's helper " << helper << " still runs";
        }
        ReapTool();
        // A fleet child left to this test by its killed parent is collected too.
        if (starter > 0 && starter != cli.Pid()) ::waitpid(starter, nullptr, 0);
    }
}

} // namespace
