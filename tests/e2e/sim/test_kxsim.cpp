// kxsim against real clients: curl for FTP, plain sockets for the locator and the telnet shell.
#include "KxSimProcess.h"
#include "SimClients.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testenv;

namespace {

std::string Url(const KxSimProcess& sim, const SimDevice& d, const std::string& path, const std::string& password = "wvk")
{
    return "ftp://ftp:" + password + "@" + d.address + ":" + std::to_string(sim.FtpPort()) + "/" + path;
}

CommandResult Curl(std::vector<std::string> args)
{
    args.insert(args.begin(), {"curl", "-s", "-S", "--max-time", "60"});
    return RunCommand(args);
}

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng());
    // line ends and NULs that a text-mode transfer would change
    if (n > 8)
        s.replace(0, 8, std::string("\r\n\n\r\0\x1a\xff\0", 8));
    return s;
}

// "%s 5 %d %s %s %s "
std::string AddressChange(const std::string& serial, int dhcp, const std::string& ip, const std::string& mask,
                          const std::string& gw)
{
    return serial + " 5 " + std::to_string(dhcp) + " " + ip + " " + mask + " " + gw + " ";
}

// Telnet login with the given credentials up to the shell prompt.
bool Login(TcpText& t, const std::string& user, const std::string& password)
{
    if (!t.WaitFor("Username"))
        return false;
    t.Take();
    t.Send(user + "\r\n");
    if (!t.WaitFor("Password"))
        return false;
    t.Take();
    t.Send(password + "\r\n");
    return t.WaitFor(">") && t.Received().find("Login failed") == std::string::npos;
}

// A telnet connection to the adapter whose first login, with these credentials, fails.
::testing::AssertionResult ConnectFailingOneLogin(TcpText& t, const std::string& address, uint16_t port,
                                                  const std::string& user, const std::string& password)
{
    if (t.Connect(address, port) != 0)
        return ::testing::AssertionFailure() << "no telnet connection to " << address;
    if (!t.WaitFor("Username"))
        return ::testing::AssertionFailure() << "no user name prompt: " << t.Received();
    t.Send(user + "\r\n");
    if (!t.WaitFor("Password"))
        return ::testing::AssertionFailure() << "no password prompt: " << t.Received();
    t.Send(password + "\r\n");
    if (!t.WaitFor("Login failed"))
        return ::testing::AssertionFailure() << "the login was not refused: " << t.Received();
    return ::testing::AssertionSuccess();
}

// One FTP command on a raw control connection; answers the reply line (single-line replies only).
std::string FtpCommand(TcpText& c, const std::string& command)
{
    c.Send(command + "\r\n");
    if (!c.WaitFor("\r\n"))
        return "";
    std::string r = c.Take();
    return r.substr(0, r.find("\r\n"));
}

bool FtpLogin(TcpText& c, const std::string& address, uint16_t port)
{
    if (c.Connect(address, port) != 0 || !c.WaitFor("220 "))
        return false;
    c.Take();
    return FtpCommand(c, "USER ftp").rfind("331", 0) == 0 && FtpCommand(c, "PASS wvk").rfind("230", 0) == 0;
}

class KxSim : public ::testing::Test
{
protected:
    // kxsim ends cleanly after every test (a crash or a sanitizer report would not)
    void TearDown() override
    {
        if (sim.Running()) {
            EXPECT_EQ(sim.Stop(), 0);
        }
    }
    KxSimProcess sim;
    const SimDevice& Dev(size_t i) { return sim.Devices().at(i); }
};

} // namespace

TEST_F(KxSim, DeviceLinesAndCleanEnd)
{
    ASSERT_TRUE(sim.Start({"--kx16", "2", "--kx160", "1", "--seed", "5"})) << sim.Error();
    ASSERT_EQ(sim.Devices().size(), 3u);
    EXPECT_EQ(Dev(0).kind, "kx16");
    EXPECT_EQ(Dev(2).kind, "kx160");
    EXPECT_EQ(Dev(0).address, sim.BlockFirstIp());
    std::set<std::string> serials;
    for (auto& d : sim.Devices()) {
        EXPECT_EQ(d.serial.find_first_not_of("0123456789ABCDEF"), std::string::npos) << d.serial;
        EXPECT_NE(d.serial[0], '0');
        serials.insert(d.serial);
        // a:\chip.ini is there from the start and holds the adapter's own address
        std::string chip = ReadFile(d.Drive('a') + "/chip.ini");
        EXPECT_NE(chip.find("ADDRESS=" + d.address + "\r\n"), std::string::npos) << chip;
    }
    EXPECT_EQ(serials.size(), 3u);
    EXPECT_EQ(sim.Stop(), 0);

    // The same seed gives the same serial numbers and addresses.
    KxSimProcess again;
    ASSERT_TRUE(again.Start({"--kx16", "2", "--kx160", "1", "--seed", "5", "--first-ip", sim.BlockFirstIp()})) << again.Error();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(again.Devices()[i].serial, sim.Devices()[i].serial);
        EXPECT_EQ(again.Devices()[i].address, sim.Devices()[i].address);
    }
}

// A simulator started by hand (or by another checkout's tests) on an address of this fixture's
// block: the fixture takes the next free block instead of failing.
TEST_F(KxSim, BlockTakenByAnotherSimulatorMovesTheFixtureOn)
{
    const std::string taken = sim.BlockFirstIp();
    KxSimProcess byHand;
    // A simulator started outside the tests may hold the address already, which serves as well.
    const bool ownTaker = byHand.Start({"--kx16", "1", "--first-ip", taken});
    ASSERT_TRUE(sim.Start({"--kx16", "2"})) << sim.Error();
    EXPECT_NE(sim.BlockFirstIp(), taken);
    EXPECT_EQ(Dev(0).address, sim.BlockFirstIp());
    for (auto& d : sim.Devices()) EXPECT_NE(d.address, taken);
    // An address the test asked for is never moved.
    KxSimProcess exact;
    EXPECT_FALSE(exact.Start({"--kx16", "1", "--first-ip", taken}));
    if (ownTaker) { EXPECT_EQ(byHand.Stop(), 0); }
}

TEST_F(KxSim, BadCommandLineIsRefused)
{
    for (auto args : std::vector<std::vector<std::string>>{{"--first-ip", "192.168.1.10"}, {"--kx16"}, {"--loss", "101"}, {"--frobnicate", "1"}, {"--kx12-error", "256"}, {"--kx12-port", "0"}}) {
        args.insert(args.begin(), KxSimProcess::Binary());
        EXPECT_EQ(RunCommand(args).status, 2) << args[1];
    }
}

TEST_F(KxSim, FtpLogin)
{
    ASSERT_TRUE(sim.Start({"--kx16", "1"})) << sim.Error();
    auto ok = Curl({Url(sim, Dev(0), "a:/")});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("chip.ini"), std::string::npos) << ok.out;
    EXPECT_EQ(Curl({Url(sim, Dev(0), "a:/", "wrong")}).status, 67); // login denied
    auto user = Curl({"ftp://anonymous:wvk@" + Dev(0).address + ":" + std::to_string(sim.FtpPort()) + "/"});
    EXPECT_EQ(user.status, 67);

    ASSERT_TRUE(sim.SetFaults("[all]\nrefuse-login=ftp\n"));
    EXPECT_EQ(Curl({Url(sim, Dev(0), "a:/")}).status, 67);
    ASSERT_TRUE(sim.SetFaults("[all]\nrefuse-login=none\n"));
    EXPECT_EQ(Curl({Url(sim, Dev(0), "a:/")}).status, 0);
    // "all", as the manual names it, is every login there is.
    ASSERT_TRUE(sim.SetFaults("[all]\nrefuse-login=all\n"));
    EXPECT_EQ(Curl({Url(sim, Dev(0), "a:/")}).status, 67);
}

TEST_F(KxSim, FtpPasswordOption)
{
    ASSERT_TRUE(sim.Start({"--kx16", "1", "--ftp-password", "other"})) << sim.Error();
    EXPECT_EQ(Curl({Url(sim, Dev(0), "a:/")}).status, 67);
    EXPECT_EQ(Curl({Url(sim, Dev(0), "a:/", "other")}).status, 0);
}

// Put and get are byte for byte in every data-connection mode curl speaks.
TEST_F(KxSim, FtpPutGetByteIdentical)
{
    ASSERT_TRUE(sim.Start({"--kx16", "1"})) << sim.Error();
    ScratchDir tmp;
    const std::string blob = RandomBytes(3 * 1024 * 1024 + 17, 1);
    ASSERT_TRUE(WriteFile(tmp / "up.bin", blob));
    ASSERT_TRUE(WriteFile(tmp / "empty.bin", ""));
    struct Mode {
        const char* name;
        std::vector<std::string> flags;
    } modes[] = {{"EPSV", {}},
                 {"PASV", {"--disable-epsv"}},
                 {"EPRT", {"-P", "-"}},
                 {"PORT", {"-P", "-", "--disable-eprt"}}};
    int n = 0;
    for (auto& m : modes) {
        SCOPED_TRACE(m.name);
        std::string name = "blob" + std::to_string(n++) + ".bin";
        auto args = m.flags;
        args.insert(args.end(), {"--ftp-method", "nocwd", "-T", tmp / "up.bin", Url(sim, Dev(0), "a:%5C" + name)});
        auto put = Curl(args);
        ASSERT_EQ(put.status, 0) << put.err;
        EXPECT_EQ(ReadFile(Dev(0).Drive('a') + "/" + name), blob);
        args = m.flags;
        args.insert(args.end(), {"--ftp-method", "nocwd", "-o", tmp / "down.bin", Url(sim, Dev(0), "a:%5C" + name)});
        auto get = Curl(args);
        ASSERT_EQ(get.status, 0) << get.err;
        EXPECT_TRUE(ReadFile(tmp / "down.bin") == blob);
    }
    // an empty file stays empty
    ASSERT_EQ(Curl({"-T", tmp / "empty.bin", Url(sim, Dev(0), "a:/empty.bin")}).status, 0);
    EXPECT_TRUE(ReadFile(Dev(0).Drive('a') + "/empty.bin").empty());
}

TEST_F(KxSim, FtpDirectoriesAndPaths)
{
    ASSERT_TRUE(sim.Start({"--kx16", "1"})) << sim.Error();
    const SimDevice& d = Dev(0);
    ScratchDir tmp;
    ASSERT_TRUE(WriteFile(tmp / "f.txt", "payload"));

    // MKD makes a folder; a second MKD of it is an error, and the session goes on.
    auto mkd = Curl({"-Q", "MKD a:\\data", Url(sim, d, "")});
    EXPECT_EQ(mkd.status, 0) << mkd.err;
    auto again = Curl({"-Q", "MKD a:\\data", Url(sim, d, "")});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("550"), std::string::npos) << again.err;

    // Backslash and slash paths, CWD to another drive, names found without case.
    struct Case {
        std::vector<std::string> quote;
        std::string path;
        std::string lands;
    } cases[] = {
        {{}, "a:%5Cdata%5Cone.txt", "a/data/one.txt"},
        {{}, "a:/data/two.txt", "a/data/two.txt"},
        {{"-Q", "CWD b:"}, "b:%5Ccrc.ini", "b/crc.ini"},
        {{"-Q", "CWD b:"}, "three.txt", "b/three.txt"},
        {{"-Q", "CWD a:\\DATA"}, "four.txt", "a/data/four.txt"},
        {{}, "C:%5Cfive.txt", "c/five.txt"},
        // never outside the adapter's own drive
        {{}, "a:%5C..%5C..%5C..%5Cescape1.txt", "a/escape1.txt"},
        {{}, "..%2F..%2F..%2Fescape2.txt", "a/escape2.txt"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto args = c.quote;
        args.insert(args.end(), {"--ftp-method", "nocwd", "-T", tmp / "f.txt", Url(sim, d, c.path)});
        auto r = Curl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(d.folder + "/" + c.lands), "payload");
    }
    EXPECT_FALSE(std::ifstream(sim.StateDir() + "/escape1.txt").good());

    // Get through another case of the name; unknown drive and missing file fail.
    auto upper = Curl({"--ftp-method", "nocwd", Url(sim, d, "A:%5CCHIP.INI")});
    EXPECT_EQ(upper.status, 0) << upper.err;
    EXPECT_NE(upper.out.find("[IP]"), std::string::npos);
    EXPECT_EQ(Curl({"--ftp-method", "nocwd", Url(sim, d, "a:%5Cmissing.txt")}).status, 78);
    EXPECT_NE(Curl({"--ftp-method", "nocwd", Url(sim, d, "q:%5Cchip.ini")}).status, 0);
    EXPECT_NE(Curl({"--ftp-method", "nocwd", "-T", tmp / "f.txt", Url(sim, d, "a:%5Cnofolder%5Cx.txt")}).status, 0);

    // SIZE (curl -I asks for it) and the listing of b:
    auto head = Curl({"-I", "--ftp-method", "nocwd", Url(sim, d, "b:%5Ccrc.ini")});
    EXPECT_NE(head.out.find("Content-Length: 7"), std::string::npos) << head.out;
    auto list = Curl({"--list-only", Url(sim, d, "b:/")});
    EXPECT_NE(list.out.find("crc.ini"), std::string::npos) << list.out;
}

TEST_F(KxSim, FtpDataConnectionCutMidTransfer)
{
    ASSERT_TRUE(sim.Start({"--kx16", "1", "--ftp-cut", "1000"})) << sim.Error();
    ScratchDir tmp;
    const std::string blob = RandomBytes(200000, 2);
    ASSERT_TRUE(WriteFile(Dev(0).Drive('a') + "/big.bin", blob));
    auto get = Curl({"-o", tmp / "down.bin", Url(sim, Dev(0), "a:/big.bin")});
    EXPECT_NE(get.status, 0);
    EXPECT_EQ(ReadFile(tmp / "down.bin"), blob.substr(0, 1000));

    ASSERT_TRUE(WriteFile(tmp / "up.bin", blob));
    auto put = Curl({"-T", tmp / "up.bin", Url(sim, Dev(0), "a:/up.bin")});
    EXPECT_NE(put.status, 0);
    EXPECT_EQ(ReadFile(Dev(0).Drive('a') + "/up.bin"), blob.substr(0, 1000));
}

TEST_F(KxSim, TelnetLoginAndShell)
{
    ASSERT_TRUE(sim.Start({"--kx16", "1", "--kx160", "1"})) << sim.Error();
    for (size_t i = 0; i < 2; ++i) {
        const SimDevice& d = Dev(i);
        SCOPED_TRACE(d.kind);
        TcpText t;
        ASSERT_TRUE(ConnectFailingOneLogin(t, d.address, sim.TelnetPort(), "qxj", "nope"));
        // the program sends the login in lower case; the default login is "qxj"
        ASSERT_TRUE(Login(t, "QXJ", "qxj")) << t.Received();
        EXPECT_NE(t.Take().find("A:\\>"), std::string::npos);

        t.Send("\x1b");
        ASSERT_TRUE(t.WaitFor("A:\\>"));
        t.Take();
        t.Send("ver\r\n");
        ASSERT_TRUE(t.WaitFor(">"));
        std::string ver = t.Take();
        EXPECT_NE(ver.find("Build"), std::string::npos) << ver;
        EXPECT_NE(ver.find("serial = " + d.serial + "\r\n"), std::string::npos) << ver;
        EXPECT_NE(ver.find(i == 0 ? "SC12" : "SC143"), std::string::npos) << ver;

        // commands an upgrade script may send; output ends with the prompt
        t.Send("md cfg\r\ncd cfg\r\n");
        ASSERT_TRUE(t.WaitFor("A:\\cfg>")) << t.Received();
        t.Take();
        t.Send("copy a:\\chip.ini old.ini\r\ndir\r\n");
        ASSERT_TRUE(t.WaitFor("old.ini")) << t.Received();
        EXPECT_EQ(ReadFile(d.Drive('a') + "/cfg/old.ini"), ReadFile(d.Drive('a') + "/chip.ini"));
        t.Send("del old.ini\r\ntype a:\\chip.ini\r\nfrobnicate\r\n");
        ASSERT_TRUE(t.WaitFor("Command not found")) << t.Received();
        EXPECT_NE(t.Received().find("ADDRESS=" + d.address), std::string::npos);
        EXPECT_FALSE(std::ifstream(d.Drive('a') + "/cfg/old.ini").good());
        t.Send("exit\r\n");
        EXPECT_TRUE(t.WaitClosed());
    }
}

TEST_F(KxSim, TelnetThreeFailuresClose)
{
    ASSERT_TRUE(sim.Start({"--kx16", "1", "--default-login", "tech"})) << sim.Error();
    TcpText t;
    ASSERT_EQ(t.Connect(Dev(0).address, sim.TelnetPort()), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(t.WaitFor("Username"));
        t.Take();
        t.Send("qxj\r\nqxj\r\n");
        ASSERT_TRUE(t.WaitFor("Login failed"));
    }
    EXPECT_TRUE(t.WaitClosed());

    TcpText ok;
    ASSERT_EQ(ok.Connect(Dev(0).address, sim.TelnetPort()), 0);
    EXPECT_TRUE(Login(ok, "tech", "tech"));

    ASSERT_TRUE(sim.SetFaults("[" + Dev(0).serial + "]\nrefuse-login=telnet\n"));
    TcpText refused;
    ASSERT_EQ(refused.Connect(Dev(0).address, sim.TelnetPort()), 0);
    ASSERT_TRUE(refused.WaitFor("Username"));
    refused.Send("tech\r\ntech\r\n");
    EXPECT_TRUE(refused.WaitFor("Login failed"));
}

// chip.ini decides the telnet login, the console focus and whether telnet listens at all.
TEST_F(KxSim, ChipIniSettingsAndFocusKey)
{
    ScratchDir tmp;
    ASSERT_TRUE(WriteFile(tmp / "chip.ini", "[TELNET]\r\nENABLE=1\r\nUSER0=Tech\r\nPASSWORD0=Secret\r\n"
                                              "[STDIO]\r\nFOCUS=APPL\r\nFOCUSKEY=6\r\n"));
    ASSERT_TRUE(sim.Start({"--kx16", "1", "--chip-ini", tmp / "chip.ini", "--boot-ms", "50"})) << sim.Error();
    const SimDevice& d = Dev(0);
    std::string chip = ReadFile(d.Drive('a') + "/chip.ini");
    EXPECT_NE(chip.find("USER0=Tech"), std::string::npos);
    EXPECT_NE(chip.find("ADDRESS=" + d.address), std::string::npos) << chip;

    TcpText t;
    ASSERT_EQ(t.Connect(d.address, sim.TelnetPort()), 0);
    ASSERT_TRUE(t.WaitFor("Username"));
    t.Send("tech\r\n");
    ASSERT_TRUE(t.WaitFor("Password"));
    t.Send("secret\r\n");
    ASSERT_TRUE(t.WaitFor("application"));
    t.Take();
    // ESC and commands go to the application; the focus key gives the shell.
    t.Send("\x1bver\r\n\x06\r\n");
    ASSERT_TRUE(t.WaitFor("A:\\>"));
    std::string seen = t.Take(); // output comes in order: whatever ESC and ver caused is here
    EXPECT_EQ(seen.find("A:\\>"), seen.rfind("A:\\>")) << seen;
    EXPECT_EQ(seen.find("serial"), std::string::npos) << seen;
    t.Send("ver\r\n");
    EXPECT_TRUE(t.WaitFor("serial = " + d.serial));

    // Telnet off in chip.ini: after a restart the port refuses; FTP still answers.
    std::string off = chip;
    off.replace(off.find("ENABLE=1"), 8, "ENABLE=0");
    ASSERT_TRUE(WriteFile(d.Drive('a') + "/chip.ini", off));
    t.Send("reboot\r\n");
    EXPECT_TRUE(t.WaitClosed());
    EXPECT_EQ(sim.WaitLine("kxsim rebooted " + d.serial), "kxsim rebooted " + d.serial + " " + d.address);
    TcpText refused;
    EXPECT_EQ(refused.Connect(d.address, sim.TelnetPort()), ECONNREFUSED);
    EXPECT_EQ(Curl({Url(sim, d, "a:/")}).status, 0);
}

// What an upgrade writes into chip.ini takes effect at the adapter's next start.
TEST_F(KxSim, UploadedChipIniAppliesAfterReboot)
{
    ASSERT_TRUE(sim.Start({"--kx16", "2", "--boot-ms", "50"})) << sim.Error();
    const SimDevice d = Dev(0);
    std::string moved = sim.BlockFirstIp();
    moved = moved.substr(0, moved.rfind('.')) + ".200";
    ScratchDir tmp;
    ASSERT_TRUE(WriteFile(tmp / "chip.ini", "[IP]\r\nADDRESS=" + moved + "\r\nNETMASK=255.255.0.0\r\nGATEWAY=127.0.0.1\r\nDHCP=0\r\n"
                                              "[TELNET]\r\nUSER0=admin\r\nPASSWORD0=pw2\r\n"));
    ASSERT_EQ(Curl({"--ftp-method", "nocwd", "-T", tmp / "chip.ini", Url(sim, d, "a:%5Cchip.ini")}).status, 0);

    // Until the restart the old settings hold.
    TcpText t;
    ASSERT_EQ(t.Connect(d.address, sim.TelnetPort()), 0);
    ASSERT_TRUE(Login(t, "qxj", "qxj"));
    t.Send("reboot\r\n");
    EXPECT_TRUE(t.WaitClosed());
    EXPECT_EQ(sim.WaitLine("kxsim rebooted " + d.serial), "kxsim rebooted " + d.serial + " " + moved);

    TcpText old;
    EXPECT_EQ(old.Connect(d.address, sim.TelnetPort()), ECONNREFUSED);
    TcpText fresh;
    ASSERT_EQ(fresh.Connect(moved, sim.TelnetPort()), 0);
    ASSERT_TRUE(fresh.WaitFor("Username"));
    fresh.Send("qxj\r\nqxj\r\n");
    ASSERT_TRUE(fresh.WaitFor("Login failed"));
    EXPECT_TRUE(Login(fresh, "admin", "pw2"));

    // SIGHUP restarts every adapter; the device lines show the new address.
    ASSERT_TRUE(sim.Reboot()) << sim.Error();
    EXPECT_EQ(sim.Devices()[0].address, moved);
    EXPECT_EQ(sim.Devices()[1].address, Dev(1).address);
}

TEST_F(KxSim, HelloRepliesFromEveryAdapterToOneBroadcast)
{
    ASSERT_TRUE(sim.Start({"--kx16", "3", "--kx160", "2", "--locator-port", std::to_string(sim.BlockPort())})) << sim.Error();
    UdpProbe probe;
    ASSERT_TRUE(probe.Ok());
    ASSERT_TRUE(probe.Send("127.255.255.255", sim.LocatorPort(), "0 1 A"));
    auto replies = probe.Collect(5, 10000);
    ASSERT_EQ(replies.size(), 5u);
    std::set<std::string> from;
    for (auto& r : replies) {
        const SimDevice* d = sim.FindAddress(r.from);
        ASSERT_NE(d, nullptr) << r.from;
        EXPECT_EQ(r.port, sim.LocatorPort()); // from its own socket
        from.insert(r.from);
        LocatorReply p = ParseLocatorReply(r.data);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.a[0], "0" + d->serial);
        EXPECT_EQ(p.a[1], "0");
        EXPECT_EQ(p.a[2], d->address);
        EXPECT_EQ(p.a[3], "255.0.0.0");
        ASSERT_TRUE(p.hasB);
        ASSERT_EQ(p.b.size(), 9u);
        EXPECT_NE(p.bLead, ' ');
        EXPECT_EQ(p.b[1], d->kind == "kx16" ? "KX16" : "KX160");
        EXPECT_EQ(p.b[5], "2");
        EXPECT_EQ(p.b[7].size(), 12u);
        EXPECT_EQ(p.b[8].rfind(d->kind == "kx16" ? "SC12-" : "SC143-", 0), 0u) << p.b[8];
        EXPECT_LE(r.data.size(), 255u);
        EXPECT_EQ(r.data.back(), '\0');
    }
    EXPECT_EQ(from.size(), 5u);

    // Not a hello: no answer. A hello to one address: that adapter alone.
    ASSERT_TRUE(probe.Send("127.255.255.255", sim.LocatorPort(), "0 1 B"));
    ASSERT_TRUE(probe.Send("127.255.255.255", sim.LocatorPort(), std::string("0 1 A\0", 6)));
    ASSERT_TRUE(probe.Send(Dev(3).address, sim.LocatorPort(), "0 1 A"));
    // Datagrams are handled in order, so a reply to the first two would come first.
    auto one = probe.Collect(1, 10000);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].from, Dev(3).address);
    ASSERT_TRUE(probe.Send(Dev(4).address, sim.LocatorPort(), "0 1 A"));
    auto next = probe.Collect(1, 10000);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].from, Dev(4).address);
}

TEST_F(KxSim, ShortRepliesWithoutExtendedPart)
{
    ASSERT_TRUE(sim.Start({"--kx16", "2", "--no-extended", "--locator-port", std::to_string(sim.BlockPort())})) << sim.Error();
    UdpProbe probe;
    // all without part B from the command line; the control file gives it back to one adapter
    for (bool secondHasB : {false, true}) {
        if (secondHasB) {
            ASSERT_TRUE(sim.SetFaults("[" + Dev(1).serial + "]\nextended=1\n"));
        }
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(probe.Send(Dev(i).address, sim.LocatorPort(), "0 1 A"));
            auto r = probe.Collect(1, 10000);
            ASSERT_EQ(r.size(), 1u);
            LocatorReply p = ParseLocatorReply(r[0].data);
            EXPECT_TRUE(p.ok);
            bool wantB = secondHasB && i == 1;
            EXPECT_EQ(p.hasB, wantB) << i;
            if (!wantB) {
                EXPECT_EQ(r[0].data.find('\0'), r[0].data.size() - 1);
            }
        }
    }
}

TEST_F(KxSim, AddressChangeAppliesToOneAdapterOnly)
{
    ASSERT_TRUE(sim.Start({"--kx16", "3", "--locator-port", std::to_string(sim.BlockPort())})) << sim.Error();
    const SimDevice target = Dev(1);
    std::string base = sim.BlockFirstIp();
    std::string moved = base.substr(0, base.rfind('.')) + ".150";
    UdpProbe probe;
    const uint16_t port = sim.LocatorPort();

    // Ignored: another serial, a missing trailing blank, a wrong command number.
    probe.Send("127.255.255.255", port, AddressChange("0DEADBEEF", 0, moved, "255.255.0.0", "127.0.0.1"));
    probe.Send("127.255.255.255", port, AddressChange("0" + target.serial, 0, moved, "255.255.0.0", "127.0.0.1").substr(0, 40));
    std::string wrong = AddressChange("0" + target.serial, 0, moved, "255.255.0.0", "127.0.0.1");
    wrong[wrong.find(" 5 ") + 1] = '6';
    probe.Send("127.255.255.255", port, wrong);
    probe.Send("127.255.255.255", port, "0 1 A");
    auto before = probe.Collect(3, 10000);
    ASSERT_EQ(before.size(), 3u);
    for (auto& r : before)
        EXPECT_EQ(ParseLocatorReply(r.data).a[2], r.from);

    // The serial as the reply shows it (leading "0"), sent to the broadcast address.
    probe.Send("127.255.255.255", port, AddressChange("0" + target.serial, 1, moved, "255.255.0.0", "127.0.0.254"));
    EXPECT_EQ(sim.WaitLine("kxsim changed " + target.serial), "kxsim changed " + target.serial + " " + moved + " " + moved);
    probe.Send("127.255.255.255", port, "0 1 A");
    auto after = probe.Collect(3, 10000);
    ASSERT_EQ(after.size(), 3u);
    for (auto& r : after) {
        LocatorReply p = ParseLocatorReply(r.data);
        if (p.a[0] == "0" + target.serial) {
            EXPECT_EQ(r.from, moved); // the servers moved with it
            EXPECT_EQ(p.a[1], "1");
            EXPECT_EQ(p.a[2], moved);
            EXPECT_EQ(p.a[3], "255.255.0.0");
            EXPECT_EQ(p.a[4], "127.0.0.254");
        } else {
            EXPECT_EQ(p.a[2], r.from);
            EXPECT_NE(r.from, moved);
        }
    }
    std::string chip = ReadFile(target.Drive('a') + "/chip.ini");
    EXPECT_NE(chip.find("ADDRESS=" + moved), std::string::npos) << chip;
    EXPECT_NE(chip.find("NETMASK=255.255.0.0"), std::string::npos);
    EXPECT_EQ(Curl({Url(sim, SimDevice{"", moved, "", ""}, "a:/")}).status, 0);
    TcpText old;
    EXPECT_EQ(old.Connect(target.address, sim.TelnetPort()), ECONNREFUSED);

    // The serial without the leading "0", to the adapter's address; a LAN address is reported
    // but the servers stay on loopback.
    probe.Send(moved, port, AddressChange(target.serial, 0, "192.168.1.20", "255.255.255.0", "192.168.1.1"));
    EXPECT_EQ(sim.WaitLine("kxsim changed " + target.serial), "kxsim changed " + target.serial + " 192.168.1.20 " + moved);
    probe.Send(moved, port, "0 1 A");
    auto lan = probe.Collect(1, 10000);
    ASSERT_EQ(lan.size(), 1u);
    EXPECT_EQ(lan[0].from, moved);
    EXPECT_EQ(ParseLocatorReply(lan[0].data).a[2], "192.168.1.20");

    // An address another adapter holds: reported, but the servers stay.
    probe.Send(moved, port, AddressChange(target.serial, 0, Dev(2).address, "255.0.0.0", "127.0.0.1"));
    EXPECT_EQ(sim.WaitLine("kxsim changed " + target.serial), "kxsim changed " + target.serial + " " + Dev(2).address + " " + moved);
}

TEST_F(KxSim, UdpFaults)
{
    ASSERT_TRUE(sim.Start({"--kx16", "3", "--loss", "100", "--locator-port", std::to_string(sim.BlockPort())})) << sim.Error();
    UdpProbe probe;
    // All lose everything except the ones the control file exempts; one of those is silent.
    ASSERT_TRUE(sim.SetFaults("[" + Dev(0).serial + "]\nloss=0\n[" + Dev(1).address + "]\nloss=0\nsilent=udp\n"));
    probe.Send("127.255.255.255", sim.LocatorPort(), "0 1 A");
    probe.Send(Dev(0).address, sim.LocatorPort(), "0 1 A");
    // Replies of the broadcast come before the one to the second hello.
    auto r = probe.Collect(2, 10000);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].from, Dev(0).address);
    EXPECT_EQ(r[1].from, Dev(0).address);

    // A slow adapter answers, later.
    ASSERT_TRUE(sim.SetFaults("[all]\nloss=0\nslow=300\n"));
    auto start = std::chrono::steady_clock::now();
    probe.Send(Dev(2).address, sim.LocatorPort(), "0 1 A");
    auto slow = probe.Collect(1, 10000);
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST_F(KxSim, Kx12AnswersNoLocatorHasNoFtpAndRefusesBlocksWithoutAQuery)
{
    ASSERT_TRUE(sim.Start({"--kx16", "1", "--kx12", "1", "--locator-port", std::to_string(sim.BlockPort())})) << sim.Error();
    ASSERT_EQ(Dev(1).kind, "kx12");
    UdpProbe probe;
    // The locator answers in the order it hears. A second hello to the KX16, sent once its first
    // answer is in, is answered after anything the broadcast brought: an answer of the KX12 would
    // come before the KX16's second one.
    probe.Send("127.255.255.255", sim.LocatorPort(), "0 1 A");
    auto r = probe.Collect(1, 10000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].from, Dev(0).address);
    probe.Send(Dev(0).address, sim.LocatorPort(), "0 1 A");
    auto marker = probe.Collect(1, 10000);
    ASSERT_EQ(marker.size(), 1u);
    EXPECT_EQ(marker[0].from, Dev(0).address) << "the KX12 answered the hello";

    TcpText ftp;
    EXPECT_NE(ftp.Connect(Dev(1).address, sim.FtpPort()), 0);

    // A block before any query: refused with "file error"; a datagram of another protocol: no answer.
    // The KX12 answers in the order it hears, so the first answer that comes is the block's.
    std::string block(20, '\0');
    block[0] = 13, block[2] = 1, block[6] = 1, block[8] = 20;
    probe.Send(Dev(1).address, 30000, "0 1 A");
    probe.Send(Dev(1).address, 30000, block);
    auto a = probe.Collect(1, 10000);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].data.size(), 32u);
    EXPECT_EQ(a[0].from, Dev(1).address);
    EXPECT_EQ(a[0].port, 30000);
    EXPECT_EQ(static_cast<unsigned char>(a[0].data[0]), 250);
    EXPECT_EQ(a[0].data[14], 1);
    EXPECT_EQ(a[0].data[18], 8);
    // Both were heard, and journaled: the one of another protocol as such.
    EXPECT_EQ(sim.Journal(Dev(1).address, "KX12"), (std::vector<std::string>{"OTHER 5 bytes", "BLOCK 0/1 4 bytes"}));
}

TEST_F(KxSim, SilentTcpServicesAcceptAndSayNothing)
{
    ASSERT_TRUE(sim.Start({"--kx16", "1", "--silent", "telnet,ftp"})) << sim.Error();
    TcpText t, f;
    ASSERT_EQ(t.Connect(Dev(0).address, sim.TelnetPort()), 0);
    ASSERT_EQ(f.Connect(Dev(0).address, sim.FtpPort()), 0);
    // A session closes once it has read the client's end, so everything it said is in by then (a
    // talking one greets first): the close is the event, not a span of silence.
    ASSERT_TRUE(t.EndSending());
    ASSERT_TRUE(f.EndSending());
    EXPECT_TRUE(t.WaitClosed()) << "the silent telnet did not close after the client's end";
    EXPECT_TRUE(f.WaitClosed()) << "the silent FTP did not close after the client's end";
    EXPECT_TRUE(t.Received().empty()) << t.Received();
    EXPECT_TRUE(f.Received().empty()) << f.Received();
}

// Every path an FTP command names stays inside the adapter's drives: "..", absolute host paths,
// unknown drives, UNC names, symbolic links planted in a drive, and the drive roots themselves.
TEST_F(KxSim, FtpPathsNeverLeaveTheDrives)
{
    ASSERT_TRUE(sim.Start({"--kx16", "1"})) << sim.Error();
    const SimDevice& d = Dev(0);
    ScratchDir outside;
    ASSERT_TRUE(WriteFile(outside / "secret.txt", "secret"));
    namespace fs = std::filesystem;
    fs::create_symlink(outside.Path(), d.Drive('a') + "/dl");
    fs::create_symlink(outside / "secret.txt", d.Drive('a') + "/fl");
    fs::create_directory(d.Drive('a') + "/data");

    TcpText c;
    ASSERT_TRUE(FtpLogin(c, d.address, sim.FtpPort())) << c.Received();
    struct Case {
        const char* command;
        const char* reply; // the reply begins with this
    } cases[] = {
        {"CWD ..", "250"}, {"PWD", "257 \"a:\\\""},
        {"CWD \\..\\..\\..", "250"}, {"PWD", "257 \"a:\\\""},
        {"CWD a:..", "250"}, {"PWD", "257 \"a:\\\""},
        {"CWD /etc", "550"}, {"CWD /tmp", "550"}, {"CWD d:", "550"}, {"CWD D:\\", "550"},
        {"CWD \\\\server\\share", "550"}, {"SIZE /etc/passwd", "550"}, {"SIZE a:\\..\\..\\..\\etc\\passwd", "550"},
        {"CWD dl", "550"}, {"CWD a:/dl/", "550"}, {"LIST dl", "550"}, {"SIZE fl", "550"},
        {"SIZE a:\\dl\\secret.txt", "550"}, {"RETR dl/secret.txt", "550"}, {"RETR fl", "550"},
        {"STOR dl\\new.txt", "553"}, {"STOR fl", "553"}, {"APPE fl", "553"}, {"MKD dl\\x", "550"},
        {"DELE fl", "550"}, {"RNFR fl", "550"}, {"RNFR dl", "550"}, {"RMD dl", "550"},
        // a drive's root is neither renamed nor renamed onto
        {"RNFR a:\\", "550"}, {"RNFR /b:/", "550"}, {"RNFR c:", "550"}, {"RMD c:\\", "550"},
        {"RNFR a:\\data", "350"}, {"RNTO c:\\", "550"},
        {"MKD ..\\..\\esc", "257 \"a:\\esc\""},
        {"SIZE a:\\data\\..\\..\\chip.ini", "213"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(FtpCommand(c, k.command).rfind(k.reply, 0), 0u) << k.command << "\n" << c.Received();

    EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.Path()), fs::directory_iterator()), 1);
    for (char drive : {'a', 'b', 'c'})
        EXPECT_TRUE(fs::is_directory(d.Drive(drive))) << drive;
    EXPECT_TRUE(fs::is_regular_file(d.Drive('a') + "/chip.ini"));
    EXPECT_TRUE(fs::is_directory(d.Drive('a') + "/data"));
    EXPECT_TRUE(fs::is_directory(d.Drive('a') + "/esc"));
    EXPECT_TRUE(fs::is_symlink(d.Drive('a') + "/dl"));
    EXPECT_TRUE(fs::is_symlink(d.Drive('a') + "/fl"));
}

// Which verbs need the login, and what the ones without a test of their own answer.
TEST_F(KxSim, FtpVerbsBeforeAndAfterTheLogin)
{
    ASSERT_TRUE(sim.Start({"--kx16", "1"})) << sim.Error();
    TcpText c;
    ASSERT_EQ(c.Connect(Dev(0).address, sim.FtpPort()), 0);
    ASSERT_TRUE(c.WaitFor("220 "));
    c.Take();
    struct Case {
        const char* command;
        const char* reply; // the reply begins with this
    } cases[] = {
        // before the login: only the session's own verbs
        {"NOOP", "200"}, {"SYST", "215"}, {"PWD", "530"}, {"XPWD", "530"}, {"SIZE a:\\chip.ini", "530"},
        {"FROB x", "530"}, {"USER ftp", "331"}, {"PASS nope", "530"}, {"PWD", "530"},
        {"USER ftp", "331"}, {"PASS wvk", "230"},
        // after it
        {"XPWD", "257 \"a:\\\""}, {"XMKD sub", "257"}, {"XCWD sub", "250"}, {"XCUP", "250"}, {"XRMD sub", "250"},
        {"TYPE I", "200"}, {"TYPE E", "504"}, {"MODE S", "200"}, {"MODE B", "504"}, {"STRU F", "200"},
        {"STRU R", "504"}, {"OPTS UTF8 ON", "200"}, {"ALLO 10", "202"}, {"REST x", "501"}, {"REST 5", "350"},
        {"RNTO x", "503"}, {"EPSV 2", "522"}, {"STAT", "211"}, {"HELP", "214"}, {"ABOR", "226"},
        {"FROB x", "502"}, {"QUIT", "221"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(FtpCommand(c, k.command).rfind(k.reply, 0), 0u) << k.command << "\n" << c.Received();
    EXPECT_TRUE(c.WaitClosed());
}

// The journal: one line per command as the adapter heard it, secrets masked, written at once.
TEST_F(KxSim, JournalListsWhatEachAdapterHeard)
{
    ScratchDir tmp;
    ASSERT_TRUE(WriteFile(tmp / "chip.ini", "[TELNET]\r\nENABLE=1\r\nUSER0=Tech\r\nPASSWORD0=Hunter7\r\n"));
    ASSERT_TRUE(sim.Start({"--kx16", "2", "--chip-ini", tmp / "chip.ini", "--locator-port",
                           std::to_string(sim.BlockPort())})) << sim.Error();
    const SimDevice& d = Dev(0);

    TcpText f;
    ASSERT_TRUE(FtpLogin(f, d.address, sim.FtpPort())) << f.Received();
    FtpCommand(f, "PASS Hunter7");
    FtpCommand(f, "size a:\\chip.ini");
    FtpCommand(f, std::string("SIZE a\x01\xe4.txt"));
    FtpCommand(f, "QUIT");

    TcpText t;
    ASSERT_TRUE(ConnectFailingOneLogin(t, d.address, sim.TelnetPort(), "tech", "wrong-pw"));
    ASSERT_TRUE(Login(t, "tech", "hunter7")) << t.Received();
    t.Send("ver\r\n");
    ASSERT_TRUE(t.WaitFor("serial"));

    UdpProbe probe;
    probe.Send(d.address, sim.LocatorPort(), "0 1 A");
    probe.Send(d.address, sim.LocatorPort(), AddressChange("0FFFFFFF", 0, "127.1.2.3", "255.0.0.0", "127.0.0.1"));
    probe.Send(d.address, sim.LocatorPort(), "abc");
    // Datagrams are taken on the locator's own thread: wait for the last one's line.
    ASSERT_TRUE(sim.WaitJournal(d.address, "UDP", "OTHER")) << ReadFile(sim.JournalPath());

    struct Case {
        const char* protocol;
        std::vector<std::string> lines;
    } cases[] = {
        {"FTP", {"USER ftp", "PASS ****", "PASS ****", "SIZE a:\\chip.ini", "SIZE a\\x01\\xE4.txt", "QUIT"}},
        {"TEL", {"tech", "****", "tech", "****", "ver"}},
        {"UDP", {"HELLO", "CHANGE 0FFFFFFF 127.1.2.3", "OTHER 3 bytes"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim.Journal(d.address, c.protocol), c.lines) << c.protocol;
    // The other adapter heard nothing, and no password is written anywhere.
    for (const auto& e : sim.Journal())
        EXPECT_EQ(e.address, d.address) << e.command;
    const std::string text = ReadFile(sim.JournalPath());
    for (const char* secret : {"wvk", "Hunter7", "hunter7", "wrong-pw"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    // A journal that cannot be written ends kxsim before it starts.
    EXPECT_EQ(RunCommand({KxSimProcess::Binary(), "--kx16", "1", "--journal", tmp / "no/such/folder/j.log"}).status, 1);
    EXPECT_EQ(RunCommand({KxSimProcess::Binary(), "--kx16", "1", "--journal", ""}).status, 2);
}

// The shell's file commands keep to the drives as FTP does, and leave the roots in place.
TEST_F(KxSim, TelnetFileCommandsStayInsideTheDrives)
{
    ASSERT_TRUE(sim.Start({"--kx16", "1"})) << sim.Error();
    const SimDevice& d = Dev(0);
    ScratchDir outside;
    namespace fs = std::filesystem;
    fs::create_directory(d.Drive('a') + "/dst");
    fs::create_symlink(outside / "target.txt", d.Drive('a') + "/dst/chip.ini");
    fs::create_directory(d.Drive('a') + "/sub");
    ASSERT_TRUE(WriteFile(d.Drive('a') + "/sub/f.txt", "x"));

    TcpText t;
    ASSERT_EQ(t.Connect(d.address, sim.TelnetPort()), 0);
    ASSERT_TRUE(Login(t, "qxj", "qxj")) << t.Received();
    t.Take();
    struct Case {
        const char* command;
        const char* answer; // "" when the command prints nothing
    } cases[] = {
        {"copy a:\\chip.ini a:\\dst", "Path not found"}, // through the planted link
        {"copy a:\\chip.ini a:\\dst\\chip.ini", "Path not found"},
        {"rd c:\\", "Unable to remove directory"},
        {"rd c:", "Unable to remove directory"},
        {"ren a:\\ x", "Syntax error"},
        {"ren . x", "Syntax error"},
        {"ren a:\\sub\\f.txt ..", "Syntax error"},
        {"cd \\..\\..", ""},
        {"md ..\\..\\made", ""},
    };
    for (const auto& k : cases) {
        t.Send(std::string(k.command) + "\r\n");
        ASSERT_TRUE(t.WaitFor("A:\\>")) << k.command << "\n" << t.Received();
        std::string out = t.Take();
        if (*k.answer)
            EXPECT_NE(out.find(k.answer), std::string::npos) << k.command << "\n" << out;
        else
            EXPECT_EQ(out.find_first_not_of("\r\n"), out.find("A:\\>")) << k.command << "\n" << out;
    }
    t.Send("ver\r\n");
    EXPECT_TRUE(t.WaitFor("serial = " + d.serial));
    EXPECT_FALSE(fs::exists(outside / "target.txt"));
    EXPECT_TRUE(fs::is_directory(d.Drive('c')));
    EXPECT_TRUE(fs::is_directory(d.Drive('a') + "/made"));
    EXPECT_EQ(ReadFile(d.Drive('a') + "/sub/f.txt"), "x");
}

// --loss drops about that share of the datagrams an adapter gets; under one seed the same ones.
TEST_F(KxSim, LossDropsAShareOfHellosReproducibly)
{
    const int kReplySafetyMs = 30000;
    const int kHellos = 100;
    auto pattern = [&](const std::string& seed) {
        std::string heard;
        if (!sim.Start({"--kx16", "2", "--loss", "50", "--seed", seed, "--locator-port", std::to_string(sim.BlockPort())})) {
            ADD_FAILURE() << sim.Error();
            return heard;
        }
        // The second adapter hears everything: its reply marks the end of each round. The
        // locator takes the adapters' datagrams in their order, so a reply of the first comes first.
        // Only the two adapters' locator replies count: the probe's port may be one a finished
        // test used, and a late reply to that one must not shift the rounds.
        EXPECT_TRUE(sim.SetFaults("[" + Dev(1).serial + "]\nloss=0\n"));
        UdpProbe probe;
        auto from = [&](const Datagram& d, size_t device) {
            return d.from == Dev(device).address && d.port == sim.LocatorPort();
        };
        for (int i = 0; i < kHellos; ++i) {
            probe.Send(Dev(0).address, sim.LocatorPort(), "0 1 A");
            probe.Send(Dev(1).address, sim.LocatorPort(), "0 1 A");
            bool first = false, ended = false;
            while (!ended) {
                auto r = probe.Collect(1, kReplySafetyMs);
                if (r.empty())
                    break;
                ended = from(r[0], 1);
                if (!ended && from(r[0], 0))
                    first = true;
            }
            if (!ended) {
                ADD_FAILURE() << "no end of round " << i;
                break;
            }
            heard += first ? '1' : '0';
        }
        EXPECT_EQ(sim.Stop(), 0);
        return heard;
    };
    std::string one = pattern("11");
    ASSERT_EQ(one.size(), size_t(kHellos));
    long got = std::count(one.begin(), one.end(), '1');
    EXPECT_GE(got, 25) << one;
    EXPECT_LE(got, 75) << one;
    EXPECT_EQ(pattern("11"), one);
}

// SIGINT and SIGTERM end kxsim with status 0 while sessions are open and a data connection waits.
TEST_F(KxSim, SignalsEndItCleanlyWithSessionsOpen)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        ASSERT_TRUE(sim.Start({"--kx16", "1"})) << sim.Error();
        TcpText t, f;
        ASSERT_EQ(t.Connect(Dev(0).address, sim.TelnetPort()), 0);
        ASSERT_TRUE(Login(t, "qxj", "qxj"));
        ASSERT_TRUE(FtpLogin(f, Dev(0).address, sim.FtpPort()));
        ASSERT_EQ(FtpCommand(f, "PASV").rfind("227", 0), 0u);
        ASSERT_EQ(FtpCommand(f, "RETR a:\\chip.ini").rfind("150", 0), 0u); // waits for the data connection
        ASSERT_EQ(::kill(sim.Pid(), sig), 0);
        EXPECT_TRUE(t.WaitClosed());
        EXPECT_TRUE(f.WaitClosed());
        EXPECT_EQ(sim.Stop(), 0);
    }
}

// A fixture's scratch folder goes with it; one left by a killed test process goes with the next
// fixture, while the folders of living fixtures stay.
TEST(KxSimFixture, FolderOfAKilledTestGoesWithTheNextFixture)
{
    namespace fs = std::filesystem;
    std::string normal;
    {
        KxSimProcess f;
        normal = f.StateDir();
        ASSERT_TRUE(fs::is_directory(normal));
    }
    EXPECT_FALSE(fs::exists(normal));

    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // ends without running the fixture's destructor, as a killed test does
        ::close(p[0]);
        KxSimProcess f;
        ssize_t w = ::write(p[1], f.StateDir().data(), f.StateDir().size());
        ::_exit(w > 0 ? 0 : 1); // no unwinding: the destructor never runs
    }
    ::close(p[1]);
    char buf[512];
    ssize_t n = ::read(p[0], buf, sizeof buf);
    ::close(p[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(n, 0);
    const std::string left(buf, size_t(n));
    ASSERT_TRUE(fs::is_directory(left));

    KxSimProcess live;
    EXPECT_FALSE(fs::exists(left));
    KxSimProcess next;
    EXPECT_TRUE(fs::is_directory(live.StateDir()));
    EXPECT_TRUE(fs::is_directory(next.StateDir()));
}
