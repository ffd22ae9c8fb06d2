// The BIOS upgrade end to end: the image from the inner archive, personalised from the adapter's
// chip.ini, the found list or the serial-number request, loaded by chtl.dl_ into kxsim.
#include "BiosImage.h"
#include "Kx16Fixture.h"
#include "KxSimProcess.h"
#include "LogWaiter.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "app/Host.h"
#include "app/Settings.h"
#include "archive/ArchiveKey.h"
#include "base/IniFile.h"
#include "base/TmpFileManager.h"
#include "archive/tpack/TPack.h"
#include "links/ConnTimeoutsStore.h"
#include "upgrade/BiosData.h"
#include "upgrade/UpgKx16files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>

using namespace testenv;

namespace {

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string Padded(const std::string& v)
{
    return v + std::string(15 - v.size(), ' ');
}

// The data bytes of an image file, every block after the other.
std::string ImageText(const std::string& path)
{
    CBiosData bios;
    if (!bios.LoadHex(path.c_str())) return std::string();
    std::string s;
    for (int i = 0; i < bios.GetCount(); ++i) {
        const CDataBlock* b = bios.GetBlock(i);
        if (b->GetType() == 0) s.append(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
    }
    return s;
}

// Answers the serial-number request and the found-list lookup as the test sets it up.
class BiosHost : public IHost
{
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return HB_IDOK; }

    int GetFoundAdapterNet(const std::string& serial, std::string& netmask, std::string& gateway, int& dhcp) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (foundSerial.empty() || serial != foundSerial) return 0;
        netmask = foundNetmask;
        gateway = foundGateway;
        dhcp = foundDhcp;
        return 1;
    }

    int AskSerialNumber(int mode, const std::string& address, std::string& serial, std::string& netmask,
                        std::string& gateway, int& dhcp) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        asked.push_back(mode);
        askedAddress = address;
        if (mode != 2) serial = answerSerial;
        if (mode == 1 || !answerNet) return 0;
        netmask = answerNetmask;
        gateway = answerGateway;
        dhcp = answerDhcp;
        return 1;
    }

    std::mutex m_lock;
    std::string foundSerial, foundNetmask, foundGateway;
    int foundDhcp = 0;
    std::string answerSerial;
    bool answerNet = false;
    std::string answerNetmask, answerGateway;
    int answerDhcp = 0;
    std::vector<int> asked;
    std::string askedAddress;
};

class BiosUpgradeTest : public Kx16Fixture
{
protected:
    void SetUp() override
    {
        Kx16Fixture::SetUp();
        theHost = &host;
        ASSERT_TRUE(BuildArchive());
    }

    void TearDown() override
    {
        Kx16Fixture::TearDown();
        theHost = nullptr;
    }

    // kxsim with one KX16 (its chip.ini holds TCPIPMEM=75) and the object aimed at it.
    void Start(std::vector<std::string> args = {})
    {
        ASSERT_TRUE(WriteFile(work / "chip-template.ini", "[IP]\r\nTCPIPMEM=75\r\n[STDIO]\r\nFOCUS=SHELL\r\n"));
        args.insert(args.begin(), {"--flash-ms", "100", "--chip-ini", work / "chip-template.ini"});
        Kx16Fixture::Start(args);
    }

    // The adapter's chip.ini fetched, as the script's first preparation does.
    void FetchChipIni()
    {
        ASSERT_EQ(up->OpenFtp(), 0);
        ASSERT_EQ(up->PrepareTelnet(0, nullptr), 0) << log.Joined();
        ASSERT_GE(up->GetChipCopy(), 0);
    }

    bool BuildArchive()
    {
        const std::string root = work / "pack";
        ::mkdir(root.c_str(), 0755);
        if (!WriteFile(root + "/bios.hex", testbios::TemplateImage(20000, 40))) return false;
        std::string plain = testbios::Record(2, 0, {0xF0, 0x00}) +
                            testbios::DataRecords(0, testbios::RandomBytes(700, 3)) + testbios::EndRecord();
        if (!WriteFile(root + "/plain.hex", plain)) return false;
        char key[kArchiveKeyBuffer] = {};
        if (!GetArchiveKeyTable(key)) return false;
        const std::string arc = work / "inner.bin";
        return TPack_CreateArchive(root.c_str(), arc.c_str(), key) != 0 && TPack_LoadArchive(arc.c_str(), key) != 0;
    }

    std::string StoredImage() const { return dev.folder + "/bios.hex"; }

    // The last log line, which every attempt ends with.
    void ExpectVerdict(bool ok)
    {
        std::vector<CLogString> e = log.Entries();
        ASSERT_FALSE(e.empty());
        const CLogString& last = e.back();
        EXPECT_EQ(std::string(last.text), "Upgrading bios at " + dev.address + (ok ? " OK" : " ERROR")) << log.Joined();
        EXPECT_EQ(last.colour, CCtrlInfoLog::KindColour(ok ? kLogProgress : kLogError));
    }

    int TmpFilesLeft(const char* prefix)
    {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(tmp.GetTmpFolder()))
            if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
        return n;
    }

    BiosHost host;
};

TEST_F(BiosUpgradeTest, ModifiedLoadCarriesTheAdaptersOwnSettings)
{
    Start();
    FetchChipIni();
    ASSERT_EQ(up->UpgradeBios("bios.hex", true, dev.serial.c_str()), 0) << log.Joined();
    ASSERT_FALSE(sim.WaitLine("kxsim rebooted " + dev.serial).empty()) << sim.Output();

    // The image the adapter keeps has its address, netmask and gateway written in.
    std::string image = ImageText(StoredImage());
    EXPECT_NE(image.find("ADDRESS=" + Padded(dev.address) + "\r\nNETMASK=" + Padded("255.0.0.0") +
                         "\r\nGATEWAY=" + Padded("127.0.0.1") + "\r\nDHCP=0\r\nTCPIPMEM=075\r\n"),
              std::string::npos)
        << image;
    // Around the template nothing changed.
    std::string original = testbios::TemplateText();
    std::string sent = ImageText(work / "pack/bios.hex");
    ASSERT_EQ(image.size(), sent.size());
    size_t at = sent.find(original);
    EXPECT_EQ(image.substr(0, at), sent.substr(0, at));
    EXPECT_EQ(image.substr(at + original.size()), sent.substr(at + original.size()));

    // The adapter came back with them.
    EXPECT_EQ(ini::GetString(dev.Drive('a') + "/chip.ini", "IP", "ADDRESS"), dev.address);
    EXPECT_EQ(ini::GetString(dev.Drive('a') + "/chip.ini", "IP", "TCPIPMEM"), "75");

    EXPECT_TRUE(log.Contains("IPC@CHIP serial " + dev.serial));
    EXPECT_TRUE(log.Contains("Flash image programmed"));
    EXPECT_EQ(log.ColourOf("Flash image programmed"), CCtrlInfoLog::KindColour(kLogProgress));
    ExpectVerdict(true);
    EXPECT_EQ(log.Log().GetDataProgress(), 100);   // from the tool's progress lines
    EXPECT_TRUE(host.asked.empty());
    // The image and its personalised copy are gone; the tool's log stays until the end.
    EXPECT_EQ(TmpFilesLeft("h"), 0);
    EXPECT_EQ(TmpFilesLeft("mh"), 0);
}

TEST_F(BiosUpgradeTest, PlainLoadSendsTheImageUnchangedWithoutSerial)
{
    Start();
    FetchChipIni();
    const std::string chipBefore = ReadFile(dev.Drive('a') + "/chip.ini");
    ASSERT_EQ(up->UpgradeBios("bios.hex", false, ""), 0) << log.Joined();
    ASSERT_FALSE(sim.WaitLine("kxsim rebooted " + dev.serial).empty());
    EXPECT_EQ(ReadFile(StoredImage()), ReadFile(work / "pack/bios.hex"));
    // No serial on the command line: the tool asked the adapter who it is.
    EXPECT_TRUE(log.Contains("IPC@CHIP serial " + dev.serial));

    // Not even when the run knows one: a serial handed to the tool comes back in its log as given
    // (the adapter takes leading zeros), the adapter's own answer in the adapter's spelling.
    const std::string given = "00" + dev.serial;
    ASSERT_EQ(up->UpgradeBios("bios.hex", false, given.c_str()), 0) << log.Joined();
    ASSERT_FALSE(sim.WaitLine("kxsim rebooted " + dev.serial).empty());
    EXPECT_EQ(log.Count("IPC@CHIP serial " + dev.serial), 2) << log.Joined();
    EXPECT_FALSE(log.Contains("IPC@CHIP serial " + given));
    // Placeholders left in the template: the adapter keeps its settings.
    EXPECT_EQ(ReadFile(dev.Drive('a') + "/chip.ini"), chipBefore);
    ExpectVerdict(true);
}

TEST_F(BiosUpgradeTest, SerialAskedWhenNeitherGivenNorRead)
{
    Start();
    FetchChipIni();
    // The user types it in lower case; the adapter compares without case.
    std::string lower = dev.serial;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    host.answerSerial = lower;
    ASSERT_EQ(up->UpgradeBios("bios.hex", true, ""), 0) << log.Joined();
    ASSERT_EQ(host.asked, std::vector<int>{1});   // chip.ini known: only the serial is asked
    ASSERT_FALSE(sim.WaitLine("kxsim rebooted " + dev.serial).empty());
    EXPECT_TRUE(Exists(StoredImage()));
    ExpectVerdict(true);
}

TEST_F(BiosUpgradeTest, NoSerialFromTheUserMeansNoLoad)
{
    Start();
    FetchChipIni();
    host.answerSerial = "";
    EXPECT_EQ(up->UpgradeBios("bios.hex", true, ""), -3);
    EXPECT_EQ(host.asked, std::vector<int>{1});
    EXPECT_FALSE(Exists(StoredImage()));
    ExpectVerdict(false);
    EXPECT_EQ(TmpFilesLeft("h"), 0);
}

TEST_F(BiosUpgradeTest, WithoutChipIniTheFoundListOrTheUserGivesTheNetwork)
{
    Start();
    // No chip.ini fetched: the found adapter's settings (the telnet link's address).
    host.foundSerial = dev.serial;
    host.foundNetmask = "255.255.0.0";
    host.foundGateway = "127.0.0.2";
    host.foundDhcp = 3;
    ASSERT_EQ(up->UpgradeBios("bios.hex", true, dev.serial.c_str()), 0) << log.Joined();
    ASSERT_FALSE(sim.WaitLine("kxsim rebooted " + dev.serial).empty());
    EXPECT_NE(ImageText(StoredImage()).find("NETMASK=" + Padded("255.255.0.0") + "\r\nGATEWAY=" +
                                            Padded("127.0.0.2") + "\r\nDHCP=1\r\nTCPIPMEM=060"),
              std::string::npos);
    EXPECT_TRUE(host.asked.empty());
    // The adapter restarted with the settings the image carried, not the ones it had.
    const std::string chip = dev.Drive('a') + "/chip.ini";
    EXPECT_EQ(ini::GetString(chip, "IP", "ADDRESS"), dev.address);
    EXPECT_EQ(ini::GetString(chip, "IP", "NETMASK"), "255.255.0.0");
    EXPECT_EQ(ini::GetString(chip, "IP", "GATEWAY"), "127.0.0.2");
    EXPECT_EQ(ini::GetString(chip, "IP", "DHCP"), "1");
    EXPECT_EQ(ini::GetString(chip, "IP", "TCPIPMEM"), "60");

    // Not in the found list: the user is asked for the network settings (mode 2).
    host.foundSerial.clear();
    host.answerNet = true;
    host.answerNetmask = "255.255.255.0";
    host.answerGateway = "127.0.0.3";
    ASSERT_EQ(up->UpgradeBios("bios.hex", true, dev.serial.c_str()), 0) << log.Joined();
    EXPECT_EQ(host.asked, std::vector<int>{2});
    EXPECT_EQ(host.askedAddress, dev.address);
    ASSERT_FALSE(sim.WaitLine("kxsim rebooted " + dev.serial).empty());
    EXPECT_NE(ImageText(StoredImage()).find("NETMASK=" + Padded("255.255.255.0")), std::string::npos);

    // The user does not know them: nothing is loaded.
    host.asked.clear();
    host.answerNet = false;
    std::remove(StoredImage().c_str());
    EXPECT_EQ(up->UpgradeBios("bios.hex", true, dev.serial.c_str()), -3);
    EXPECT_EQ(host.asked, std::vector<int>{2});
    EXPECT_FALSE(Exists(StoredImage()));
    ExpectVerdict(false);

    // Neither serial nor network known: both asked at once (mode 3).
    host.asked.clear();
    host.answerSerial = dev.serial;
    host.answerNet = true;
    ASSERT_EQ(up->UpgradeBios("bios.hex", true, ""), 0) << log.Joined();
    EXPECT_EQ(host.asked, std::vector<int>{3});
    ASSERT_FALSE(sim.WaitLine("kxsim rebooted " + dev.serial).empty());
}

TEST_F(BiosUpgradeTest, TransferThatDoesNotCompleteIsOne)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* logPart;
    };
    const Case cases[] = {
        {"aborted by the adapter", {"--chip-abort", "30000"}, "Error in transfer: transfer aborted by the adapter"},
        {"damaged on the way", {"--chip-corrupt", "25000"}, "Error in transfer: image damaged on the way"},
        {"wrong chip", {}, "Error in transfer: serial number 77777 is not this chip's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.args);
        FetchChipIni();
        const char* serial = c.args.empty() ? "77777" : dev.serial.c_str();
        EXPECT_EQ(up->UpgradeBios("bios.hex", true, serial), 1);
        EXPECT_TRUE(log.Contains(c.logPart)) << log.Joined();
        EXPECT_FALSE(Exists(StoredImage()));
        ExpectVerdict(false);
        up->CloseAll();
        up->Finish();
        up.reset();
        sim.Stop();
    }
}

TEST_F(BiosUpgradeTest, FailedChipIniFetchLeavesNoAddress)
{
    Start();
    ASSERT_TRUE(sim.SetFaults("[all]\nftp-cut=0\n"));
    ASSERT_EQ(up->OpenFtp(), 0);
    EXPECT_EQ(up->PrepareTelnet(0, nullptr), -1);
    ASSERT_GE(up->GetChipCopy(), 0);
    EXPECT_EQ(up->UpgradeBios("bios.hex", true, dev.serial.c_str()), -3);
    ExpectVerdict(false);
    EXPECT_EQ(up->UpgradeBios("bios.hex", false, ""), -3);
    ExpectVerdict(false);
    EXPECT_FALSE(Exists(StoredImage()));
}

TEST_F(BiosUpgradeTest, ImageWithoutTemplateCannotBeModified)
{
    Start();
    FetchChipIni();
    EXPECT_EQ(up->UpgradeBios("plain.hex", true, dev.serial.c_str()), -3);
    EXPECT_FALSE(Exists(StoredImage()));
    ExpectVerdict(false);
    EXPECT_EQ(TmpFilesLeft("h"), 0);
}

TEST_F(BiosUpgradeTest, ImageNotInArchiveIsMinusTwo)
{
    Start();
    EXPECT_EQ(up->UpgradeBios("missing.hex", false, ""), -2);
    std::vector<CLogString> e = log.Entries();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back().colour, CCtrlInfoLog::KindColour(kLogError));
    EXPECT_FALSE(log.Contains("Upgrading bios at"));
    EXPECT_EQ(TmpFilesLeft("h"), 0);
}

// Started from a copy of this test program in a folder without chtl.dl_ (see below).
TEST(BiosUpgradeAlone, ToolMissingChild)
{
    const char* archive = std::getenv("DRAVIST_BIOS_TEST_ARCHIVE");
    if (!archive) GTEST_SKIP() << "run by ToolMissingIsMinusOne";
    LogWaiter log;
    ConfigScope cfg;
    CTmpFileManager tmp;
    CConnTimeoutsStore timeouts;
    theInfoLog = &log.Log();
    theTmpFiles = &tmp;
    theTimeouts = &timeouts;
    char key[kArchiveKeyBuffer] = {};
    ASSERT_TRUE(GetArchiveKeyTable(key));
    ASSERT_NE(TPack_LoadArchive(archive, key), 0);
    {
        CUpgKx16files up;
        up.SetAddress("127.0.0.1");
        EXPECT_EQ(up.UpgradeBios("bios.hex", false, ""), -1);
        EXPECT_EQ(log.Lines().back(), "Upgrading bios at 127.0.0.1 ERROR");
    }
    TPack_UnloadArchive();
    theInfoLog = nullptr;
    theTmpFiles = nullptr;
    theTimeouts = nullptr;
}

TEST_F(BiosUpgradeTest, ToolMissingIsMinusOne)
{
    // The tool is looked for beside the program: run this test program from a folder without it.
    const std::string copy = work / "alone";
    std::filesystem::copy_file("/proc/self/exe", copy);
    ::chmod(copy.c_str(), 0755);
    ::setenv("DRAVIST_BIOS_TEST_ARCHIVE", (work / "inner.bin").c_str(), 1);
    testrun::Result r = testrun::Run({copy, "--gtest_filter=BiosUpgradeAlone.ToolMissingChild"});
    ::unsetenv("DRAVIST_BIOS_TEST_ARCHIVE");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

} // namespace
