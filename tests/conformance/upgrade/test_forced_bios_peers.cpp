// The example KX16 script against peers of the test's own: a real FTP server (pyftpdlib) holding the
// adapter's chip.ini with telnet enabled, and a telnet port that takes the connection and never says
// a word. The script's forced BIOS path runs (the BIOS load is the test's), and the run is not OK.
#include "FtpServerProcess.h"
#include "LoopbackListener.h"
#include "TestEnv.h"

#include "app/Settings.h"
#include "base/TmpFileManager.h"
#include "links/ConnTimeoutsStore.h"
#include "upgrade/ProcessUpg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace testenv;

namespace {

// The interpreter with the BIOS tool, the clock and the report box answered here; everything else
// (links, prepare steps) is the program's own.
class PeerUpg : public CProcessUpg
{
public:
    std::vector<std::string> biosLoads;
    std::vector<std::string> reports;

    int RunText(const std::string& s) { return RunScriptText(s); }

protected:
    int UpgradeBios(const std::string& file, bool) override
    {
        biosLoads.push_back(file);
        return 0;
    }
    int PingAdapter(int) override { return 1; }
    void SleepMs(int) override {}
    void ShowReport(const std::string& text) override { reports.push_back(text); }
};

TEST(ForcedBiosPeers, TelnetThatAcceptsAndNeverAnswersLoadsTheBiosAndEndsEr)
{
    ConfigScope cfg;
    LogCapture log;
    CTmpFileManager tmp;
    CConnTimeoutsStore timeouts;
    timeouts.m_nTelnetTimeout = 1;
    theTmpFiles = &tmp;
    theTimeouts = &timeouts;

    ScratchDir root;
    // The adapter's drives as the server's root holds them: names sent as they are.
    ASSERT_TRUE(WriteFile(root / "a:\\chip.ini", "[IP]\r\nADDRESS=127.0.0.1\r\n[TELNET]\r\nENABLE=1\r\n"));
    std::filesystem::create_directory(root / "b:");
    FtpServerProcess ftp;
    ASSERT_TRUE(ftp.Start(root.Path())) << ftp.Error();
    LoopbackListener silent;  // never accepts: the connection is taken by the system and left mute
    ASSERT_TRUE(silent.Ok());
    CSettings::Set("FtpPort", std::to_string(ftp.Port()));
    CSettings::Set("TelnetPort", std::to_string(silent.Port()));

    PeerUpg upg;
    upg.SetAdapter("NOBIOS", "CRTOS:1.10", "127.0.0.1", "1a2b3c", 0);
    const std::string script = ReadFile(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16/kx16_s/upgrade.ini");
    ASSERT_NE(script.find("prepare 1 90"), std::string::npos);
    EXPECT_EQ(upg.RunText(script), -1) << log.Joined();

    // The forced load, as the script asks for it although the adapter's RTOS is the archive's.
    EXPECT_EQ(upg.biosLoads, std::vector<std::string>{"bios.hex"});
    EXPECT_TRUE(log.Contains("Telnet is not enabled. Force upgrade of bios!"));
    EXPECT_EQ(upg.reports, std::vector<std::string>{"files not upgraded: the adapter's telnet did not answer"});
    EXPECT_TRUE(log.Contains("Upgrade of the KX16 adapter finished"));
    // Nothing was put: the part and chip.ini were jumped over.
    const auto wire = ftp.Commands();
    EXPECT_TRUE(std::none_of(wire.begin(), wire.end(), [](const std::string& c) { return c.rfind("STOR", 0) == 0; }));
    EXPECT_TRUE(std::any_of(wire.begin(), wire.end(), [](const std::string& c) { return c == "RETR a:\\chip.ini"; }));

    upg.Stop();
    theTmpFiles = nullptr;
    theTimeouts = nullptr;
}

} // namespace
