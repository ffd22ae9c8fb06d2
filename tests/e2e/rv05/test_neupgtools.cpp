// The RV05 operations against simulated converters: the search, login, writes, restart, the
// configuration block and locate, with the log lines and status texts they leave.
#include "KxSimProcess.h"
#include "LogWaiter.h"
#include "TestEnv.h"

#include "app/Host.h"
#include "discovery/FoundAdapterList.h"
#include "rv05/NEUpgTools.h"
#include "rv05/neci/Neci.h"
#include "rv05/neci/NeciDatagram.h"
#include "rv05/neci/NeciLink.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using testenv::KxSimProcess;
using testenv::LogWaiter;

// The host the tests put in place of the program's own. It answers message boxes itself, notes how
// each found record looked on arrival, and then hands the record to a real CFoundAdapterList, so
// that a test can check both the sequence of reports and the list that results.
class RecordingHost : public IHost
{
public:
    // A snapshot taken at the moment of the report. The record itself goes into the list and may
    // be replaced there by a later one, so its state on arrival can be checked only from here.
    struct Report
    {
        std::string serial;
        bool replace;
        bool fullyRead;
        unsigned read;
    };
    int MessageBox(const std::string&, const std::string&, unsigned) override { return HB_IDOK; }
    void ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo>&& r, bool replace) override
    {
        // The cast gives null for a record of another family. Such a report is still noted, with
        // fullyRead false and read 0.
        auto* rv = dynamic_cast<CRv05FoundInfo*>(r.get());
        {
            // The snapshot is taken before the record is moved away below, since r is empty
            // afterwards. The inner block ends the lock before list.Report runs, so the list is
            // never entered with this mutex held.
            std::lock_guard<std::mutex> g(lock);
            reports.push_back({r->m_serial, replace, rv && rv->m_kernelId[0], rv ? rv->m_read : 0u});
        }
        list.Report(std::move(r), replace);
    }
    // The count lets a test tell a login that was given its password from one that had to ask for
    // it.
    bool AskPassword(std::string& pw) override
    {
        ++asked;
        pw = password;
        return answer;
    }
    std::mutex lock;
    std::vector<Report> reports;
    CFoundAdapterList list;
    std::string password;
    bool answer = true;
    int asked = 0;
};

// The fixture for tests that call CNEUpgTools in this process. A test starts the simulator with
// StartSim, gets a record with Read, and then works on that record; log lines and status texts are
// collected in m_log on the way.
class Rv05Ops : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_old = theHost;
        theHost = &m_host;
    }
    // Both things put back here outlive a test: theHost is a global, and the link options are set
    // without a handle, so they hold for the whole process. The global is restored before m_host
    // is destroyed, so it does not point to a dead object between tests.
    void TearDown() override
    {
        theHost = m_old;
        dsc_SetLinkOpt(4810, 500, 3);
    }

    void StartSim(std::vector<std::string> args)
    {
        // The simulator gets two neighbouring ports: the block port for the locator and the next
        // one for the RV05 protocol. The library has to be told the same RV05 port, or it would
        // look for the converters elsewhere.
        uint16_t port = uint16_t(m_sim.BlockPort() + 1);
        args.insert(args.end(), {"--rv05-port", std::to_string(port), "--locator-port",
                                 std::to_string(m_sim.BlockPort()), "--rv05-boot-ms", "200"});
        ASSERT_TRUE(m_sim.Start(args)) << m_sim.Error();
        // Short waits: a silent converter is found out quickly.
        dsc_SetLinkOpt(port, 200, 3);
    }

    // Runs one search to address as the main window watches it; answers the thread's end.
    void Search(const std::string& address, bool stopAtOnce = false)
    {
        in_addr a{};
        inet_pton(AF_INET, address.c_str(), &a);
        ASSERT_EQ(m_tools.StartSearch(a.s_addr, 4, 4), 0);
        // The stop comes before the first look at the search's state, so the search may have found
        // nothing yet. A test that uses it cannot count on any converter being listed.
        if (stopAtOnce) m_tools.StopSearch();
        while (!m_tools.IsSearchFinished()) {
        }
    }

    // The fully read record of the converter at address.
    CRv05FoundInfo Read(const std::string& address)
    {
        Search(address);
        CRv05FoundInfo out;
        for (int i = 0; i < m_host.list.Count(); ++i)
            m_host.list.With(i, [&](CBaseFoundInfo* r) {
                // A record made from the first answer alone has an empty m_kernelId and is passed
                // over. Should several match, the last one in the list is taken.
                auto* rv = dynamic_cast<CRv05FoundInfo*>(r);
                if (rv && rv->m_kernelId[0] && std::string(rv->m_ip) == address) out = *rv;
            });
        EXPECT_TRUE(out.m_kernelId[0]) << "not read: " << address;
        return out;
    }

    // The result holds pointers into the simulator's device list, not copies, so they are good
    // only while m_sim and that list stay as they are. The order is the list's own, which is why
    // tests may pick by index.
    std::vector<const testenv::SimDevice*> Converters(const std::string& kind = "rv05")
    {
        std::vector<const testenv::SimDevice*> v;
        for (const auto& d : m_sim.Devices())
            if (d.kind == kind) v.push_back(&d);
        return v;
    }

    // Destination 0 marks the lines of the log and destination 1 the status texts. An error line
    // is known by its colour alone, whatever its text.
    bool HasErrorLine()
    {
        for (const auto& e : m_log.Entries())
            if (e.destination == 0 && e.colour == CCtrlInfoLog::KindColour(kLogError)) return true;
        return false;
    }

    // Later entries overwrite earlier ones, so the newest status text remains. It is empty when no
    // status was ever set.
    std::string LastStatus()
    {
        std::string s;
        for (const auto& e : m_log.Entries())
            if (e.destination == 1) s = e.text;
        return s;
    }

    LogWaiter m_log;
    RecordingHost m_host;
    IHost* m_old = nullptr;
    KxSimProcess m_sim;
    // Declared last and therefore destroyed first, while the simulator, the host and the log it
    // works with still exist.
    CNEUpgTools m_tools;
};

// Each converter is reported twice: first with replace false and nothing read, then with replace
// true and the full record. The sets are compared with the simulator's serials, so a missing,
// extra or unlisted converter fails the test.
TEST_F(Rv05Ops, SearchOfThreeListsEachFromItsEntryThenReadFully)
{
    StartSim({"--rv05", "3", "--rv05-unlisted"});
    Search("127.255.255.255");
    std::set<std::string> want;
    for (auto* d : Converters()) want.insert(d->serial);
    ASSERT_EQ(want.size(), 3u);
    const std::string unlisted = Converters("rv05-unlisted").at(0)->serial;

    std::set<std::string> entries, replaced;
    for (const auto& r : m_host.reports) {
        EXPECT_NE(r.serial, unlisted) << "0xC110 is not listed";
        if (!r.replace) {
            EXPECT_FALSE(r.fullyRead);
            EXPECT_EQ(r.read, 0u) << "the first answer is not a read";
            // The reports are walked in order of arrival. A serial already in replaced at this
            // point would mean that the full record came before the plain entry.
            EXPECT_EQ(replaced.count(r.serial), 0u) << "first from its entry";
            entries.insert(r.serial);
        } else {
            EXPECT_TRUE(r.fullyRead);
            // The comparison is exact: a flag beyond ReadDevice, such as the one for the user
            // configuration, would fail it too.
            EXPECT_EQ(r.read, unsigned(CRv05FoundInfo::ReadDevice));
            replaced.insert(r.serial);
        }
    }
    EXPECT_EQ(entries, want);
    EXPECT_EQ(replaced, want);
    EXPECT_EQ(m_host.list.Count(), 3);
    auto lines = m_log.Lines();
    // Gives the index of the first line with this text, or the number of lines when there is none.
    // The three comparisons form a rising chain whose last value must be below that number, so
    // together they also prove that all three lines exist.
    auto at = [&](const std::string& t) { return std::find(lines.begin(), lines.end(), t) - lines.begin(); };
    EXPECT_LT(at("NECILIB>> Searching process started"), at("Sent 'hello' request 1"));
    EXPECT_LT(at("Sent 'hello' request 1"), at("NECILIB>> Searching process finished"));
    EXPECT_LT(at("NECILIB>> Searching process finished"), long(lines.size()));
    EXPECT_FALSE(HasErrorLine()) << m_log.Joined();
    EXPECT_EQ(LastStatus(), "No connection");
}

TEST_F(Rv05Ops, StopDuringTheSearchIsANormalEnd)
{
    StartSim({"--rv05", "2"});
    Search("127.255.255.255", true);
    EXPECT_TRUE(m_log.Contains("NECILIB>> Searching process finished"));
    EXPECT_FALSE(m_log.Contains("User break")) << m_log.Joined();
    EXPECT_FALSE(HasErrorLine());
    EXPECT_FALSE(m_tools.IsSearching());
}

// 257 is one more than the library takes. The search ends with error -10, yet the records already
// reported are kept.
TEST_F(Rv05Ops, MoreThan256ConvertersIsTheLibrarysError)
{
    StartSim({"--rv05", "257"});
    Search("127.255.255.255");
    EXPECT_TRUE(m_log.Contains("NECILIB>> The number of devices on LAN exceeds 256 (-10)")) << m_log.Joined();
    EXPECT_EQ(LastStatus(), "No connection");
    EXPECT_EQ(m_host.list.Count(), 256) << "the first 256 stay listed from their entries";
}

TEST_F(Rv05Ops, LoginTwiceWrongPasswordAndNewPassword)
{
    StartSim({"--rv05", "1", "--rv05-password", "s3cret"});
    const auto* dev = Converters().at(0);
    CRv05FoundInfo r = Read(dev->address);

    // A password that is passed in is used as it is, without asking the host. The count of 1
    // further down covers this call as well as the next.
    EXPECT_EQ(m_tools.Login(&r, "wrong"), -1);
    EXPECT_EQ(m_log.ColourOf("NECILIB>> Operation failed (may be incorrect password) (-1)"),
              CCtrlInfoLog::KindColour(kLogError));
    EXPECT_EQ(LastStatus(), "Error !");
    // Set to true beforehand, so that false can only come from the call. A refused login must
    // leave neither a login nor an attached session behind.
    bool attached = true;
    EXPECT_EQ(r.IsLoggedIn(&attached), 0);
    EXPECT_FALSE(attached);

    // Without a password the host is asked.
    m_host.password = "s3cret";
    EXPECT_EQ(m_tools.Login(&r, nullptr), 0);
    EXPECT_EQ(m_host.asked, 1);
    EXPECT_EQ(LastStatus(), "User logged");
    EXPECT_TRUE(m_log.Contains("NECILIB>> Logged to " + dev->address + ". OK"));
    // The second login must succeed without adding a line, even with a password that is not the
    // right one: the record is already logged in and the password is not looked at.
    int logins = m_log.Count("Logging to ");
    EXPECT_EQ(m_tools.Login(&r, "anything"), 0);
    EXPECT_EQ(m_log.Count("Logging to "), logins) << "already logged in: no library call";

    EXPECT_EQ(m_tools.SetPassword(&r, "n3w-one"), 0);
    EXPECT_TRUE(m_log.Contains("NECILIB>> New password written OK"));
    // The session has to be closed before the passwords are tried again, because a login on an
    // open one returns 0 for any text.
    m_tools.Logout(&r);
    EXPECT_TRUE(m_log.Contains("NECILIB>> Logout from " + dev->address + " OK"));
    EXPECT_EQ(r.m_handle, -1);
    EXPECT_EQ(m_tools.Login(&r, "s3cret"), -1);
    EXPECT_EQ(m_tools.Login(&r, "n3w-one"), 0);
    m_tools.Logout(&r);

    // Neither password is in the log or in what the converter keeps.
    std::string kept = testenv::ReadFile(dev->folder + "/rv05.ini");
    // The refused password is looked for as well, and the simulator's output is searched besides
    // the log and the settings file.
    for (const char* pw : {"s3cret", "n3w-one", "wrong"}) {
        EXPECT_FALSE(m_log.Contains(pw)) << pw;
        EXPECT_EQ(kept.find(pw), std::string::npos) << pw;
        EXPECT_EQ(m_sim.Output().find(pw), std::string::npos) << pw;
    }
    EXPECT_EQ(m_tools.SetPassword(&r, "x"), -1) << "not logged in";
}

TEST_F(Rv05Ops, NetworkWriteOfOnlyAnAddress)
{
    StartSim({"--rv05", "1"});
    const auto* dev = Converters().at(0);
    CRv05FoundInfo r = Read(dev->address);
    // kNotWritten in a slot means that this setting is not to be written. Only the address slot
    // gets a value below, so the netmask must come back unchanged.
    uint32_t values[CNEUpgTools::NetCount] = {CNEUpgTools::kNotWritten, 0, CNEUpgTools::kNotWritten,
                                              CNEUpgTools::kNotWritten};
    EXPECT_EQ(m_tools.WriteNetworkConfig(&r, values, false, false), -1) << "not logged in";

    ASSERT_EQ(m_tools.Login(&r, ""), 0);
    in_addr a{};
    inet_pton(AF_INET, "10.9.8.7", &a);
    values[CNEUpgTools::NetAddress] = a.s_addr;
    EXPECT_EQ(m_tools.WriteNetworkConfig(&r, values, false, false), 0);
    EXPECT_TRUE(m_log.Contains("NECILIB>> Network configuration written OK"));
    // The settings are read back through the open handle, so the new address is what the converter
    // reports and not what the record remembered.
    ASSERT_EQ(m_tools.ReadDeviceInfo(&r, r.m_deviceEntry, r.m_handle, true), 0);
    EXPECT_STREQ(r.m_ip, "10.9.8.7");
    EXPECT_STREQ(r.m_netmask, "255.0.0.0");

    // A converter that falls silent: the value is marked as not written.
    ASSERT_TRUE(m_sim.SetFaults("[" + dev->serial + "]\nrv05-silent=1\n"));
    inet_pton(AF_INET, "10.9.8.6", &a);
    values[CNEUpgTools::NetAddress] = a.s_addr;
    EXPECT_EQ(m_tools.WriteNetworkConfig(&r, values, false, false), -1);
    // The array is also a result: a value that could not be written is replaced by kNotWritten, so
    // the caller must fill the slot again before another try.
    EXPECT_EQ(values[CNEUpgTools::NetAddress], CNEUpgTools::kNotWritten);
    EXPECT_EQ(values[CNEUpgTools::NetIpMode], CNEUpgTools::kNotWritten) << "not asked for, left as it was";
    EXPECT_EQ(m_log.ColourOf("NECILIB>> Timeout (-2)"), CCtrlInfoLog::KindColour(kLogError));
    EXPECT_EQ(LastStatus(), "Timeout !");
}

TEST_F(Rv05Ops, RestartConfirmedOrLost)
{
    StartSim({"--rv05", "2"});
    auto devs = Converters();
    CRv05FoundInfo confirmed = Read(devs[0]->address), lost = Read(devs[1]->address);
    // SaveAndRestart answers 1 for a confirmed restart and 0 for everything else, unlike the calls
    // around it, where 0 is success. Not being logged in and a lost answer both give 0.
    EXPECT_EQ(m_tools.SaveAndRestart(&confirmed), 0) << "not logged in";

    ASSERT_EQ(m_tools.Login(&confirmed, ""), 0);
    EXPECT_EQ(m_tools.SaveAndRestart(&confirmed), 1);
    EXPECT_EQ(confirmed.IsLoggedIn(), 0);
    EXPECT_FALSE(m_sim.WaitLine("kxsim rebooted " + devs[0]->serial).empty());

    ASSERT_TRUE(m_sim.SetFaults("[" + devs[1]->serial + "]\nrv05-lose-restart=1\n"));
    ASSERT_EQ(m_tools.Login(&lost, ""), 0);
    EXPECT_EQ(m_tools.SaveAndRestart(&lost), 0);
    // A converter that restarts may not get its answer out, so this timeout is logged in the plain
    // colour and not as an error. The record is still detached, since the session does not outlive
    // the restart.
    EXPECT_EQ(m_log.ColourOf("NECILIB>> Timeout (-2), ignored"), CCtrlInfoLog::KindColour(kLogPlain));
    bool attached = true;
    EXPECT_EQ(lost.IsLoggedIn(&attached), 0);
    EXPECT_FALSE(attached);
    EXPECT_FALSE(m_sim.WaitLine("kxsim rebooted " + devs[1]->serial).empty()) << "it restarted all the same";
}

TEST_F(Rv05Ops, UserConfigurationBlockByApplicationVersion)
{
    // The application version decides both the second byte of the block's header and how many
    // bytes the converter takes: 2.00 gives header 1.1 and 5309 bytes, 2.01 gives header 1.2 and
    // 7919.
    struct Case
    {
        const char* version;
        uint8_t minor;
        size_t written;
    };
    for (Case c : {Case{"2.00", 1, 5309}, Case{"2.01", 2, 7919}}) {
        SCOPED_TRACE(c.version);
        // Each version needs a simulator of its own, with its own ports, so the fixture's m_sim is
        // left unstarted and the link options are set again in each round.
        KxSimProcess sim;
        uint16_t port = uint16_t(sim.BlockPort() + 1);
        ASSERT_TRUE(sim.Start({"--rv05", "1", "--rv05-app-version", c.version, "--rv05-port", std::to_string(port),
                               "--locator-port", std::to_string(sim.BlockPort())}))
            << sim.Error();
        dsc_SetLinkOpt(port, 200, 3);
        const auto& dev = sim.Devices().at(0);
        CRv05FoundInfo r = Read(dev.address);
        ASSERT_EQ(m_tools.Login(&r, ""), 0);
        ASSERT_EQ(m_tools.ReadUserConfig(&r), 0);
        EXPECT_TRUE(m_log.Contains("NECILIB>> User configuration is ready"));
        EXPECT_EQ(r.m_userConfig[0], 1);
        EXPECT_EQ(r.m_userConfig[1], c.minor);
        EXPECT_EQ(std::memcmp(r.m_userConfig + 2, "Varnok-RV05Conf", 15), 0);

        uint8_t block[CRv05FoundInfo::kUserConfigSize];
        std::memcpy(block, r.m_userConfig, sizeof block);
        // The first 18 bytes are the header and stay as they were read. The rest gets a pattern
        // that depends on the position, for example 0x48 at offset 18, so data stored at a shifted
        // offset would not compare equal.
        for (size_t i = 18; i < sizeof block; ++i) block[i] = uint8_t(i ^ 0x5A);
        ASSERT_EQ(m_tools.WriteUserConfig(&r, block, false), 0);
        EXPECT_TRUE(m_log.Contains("NECILIB>> User information written OK"));
        EXPECT_FALSE(sim.WaitLine("kxsim rv05 config " + dev.serial + " " + std::to_string(c.written)).empty());
        std::string kept = testenv::ReadFile(dev.folder + "/config.bin");
        ASSERT_EQ(kept.size(), sizeof block);
        // The 2.00 application gets the data without the 18-byte header, the 2.01 application the
        // whole block from its start. The kept file has the full block size in both cases, so only
        // the bytes written are compared.
        const uint8_t* want = c.written == 5309 ? block + 18 : block;
        EXPECT_EQ(std::memcmp(kept.data(), want, c.written), 0);
        m_tools.Logout(&r);
    }
}

// How much of the block a converter reads and takes follows its application's version: a record
// that holds only the search's answer neither reads nor writes it, rather than guess the length. A
// read of the settings alone marks only what it read.
TEST_F(Rv05Ops, TheUserConfigurationWaitsForTheApplicationVersion)
{
    StartSim({"--rv05", "1"});
    const auto& dev = *Converters().at(0);
    const CRv05FoundInfo full = Read(dev.address);
    const std::string kept = testenv::ReadFile(dev.folder + "/config.bin");
    CRv05FoundInfo r;
    // Builds a record as the first answer of a search leaves it: there is enough to attach and log
    // in, but no application version.
    r.FillFromDeviceEntry(full.m_deviceEntry);
    r.SetIpValue(full.EntryIpValue());
    ASSERT_EQ(m_tools.Login(&r, ""), 0);
    EXPECT_EQ(m_tools.ReadUserConfig(&r), -1);
    EXPECT_FALSE(r.WasRead(CRv05FoundInfo::ReadUserConfig));
    EXPECT_TRUE(m_log.Contains("NECILIB>> The converter's application version was not read"));
    // The block begins with 1 and 2, the header that a 2.01 converter delivers. The unchanged
    // config.bin afterwards shows that the refused write left the stored block alone.
    uint8_t block[CRv05FoundInfo::kUserConfigSize] = {1, 2};
    EXPECT_EQ(m_tools.WriteUserConfig(&r, block, false), -1);
    EXPECT_EQ(testenv::ReadFile(dev.folder + "/config.bin"), kept);

    ASSERT_EQ(m_tools.ReadDeviceInfo(&r, r.m_deviceEntry, r.m_handle, true), 0);
    EXPECT_EQ(r.m_read, unsigned(CRv05FoundInfo::ReadNetwork | CRv05FoundInfo::ReadPorts));
    EXPECT_EQ(r.m_netmaskValue, full.m_netmaskValue);
    m_tools.Logout(&r);

    // The same two steps with the fully read record succeed, so the refusal above came from the
    // missing version and not from the converter.
    CRv05FoundInfo whole = full;
    ASSERT_EQ(m_tools.Login(&whole, ""), 0);
    ASSERT_EQ(m_tools.ReadUserConfig(&whole), 0);
    EXPECT_TRUE(whole.WasRead(CRv05FoundInfo::ReadUserConfig));
    m_tools.Logout(&whole);
}

// The simulated converter answers what the protocol document says a converter answers, so that
// the program is tried against the document and not against the simulator's habits.
TEST_F(Rv05Ops, TheSimulatedConverterAnswersAsTheDocumentSays)
{
    StartSim({"--rv05", "1"});
    CRv05FoundInfo r = Read(Converters().at(0)->address);
    // A link of the test's own sends requests that the library's calls would not form, such as an
    // unknown opcode or a wrong session number.
    CNeciLink link;
    ASSERT_TRUE(link.Open(r.EntryAddress(), dsc_GetPort(), 500, 3));
    std::vector<uint8_t> a;
    ASSERT_EQ(link.Call(CNeciDatagram::OpAttach, 0, r.EntryMac(), 6, a), DSC_OK);
    const uint32_t session = CNeciDatagram::GetLe32(a.data());
    EXPECT_EQ(link.Call(0x7F, session, nullptr, 0, a), DSC_FORMAT) << "an opcode it does not know";
    // Flipping the lowest bit gives a number that is certain to differ from the session just
    // opened.
    EXPECT_EQ(link.Call(CNeciDatagram::OpKernel, session ^ 1, nullptr, 0, a), -13) << "a session it does not know";
    // The length stands in the last two bytes, low byte first: 0x00, 0x04 is 0x0400.
    const uint8_t read[6] = {0, 0, 0, 0, 0x00, 0x04};  // 1024 bytes at offset 0
    EXPECT_EQ(link.Call(CNeciDatagram::OpReadConfig, session, read, 6, a), DSC_NOT_LOGGED) << "not logged in";
    link.Call(CNeciDatagram::OpDetach, session, nullptr, 0, a);

    ASSERT_EQ(m_tools.Login(&r, ""), 0);
    // The first row sets bits 3 to 5 of the mode together with flow 3 and is accepted. Each later
    // row has one thing out of range: bit 4 without bits 3 and 5, bit 6, or flow 4, one above the
    // highest accepted.
    struct Case
    {
        const char* name;
        int baudIndex;
        uint8_t mode, flow;
        int want;
    } serial[] = {
        {"every parity code and flow", 17, 0x38 | 3, 3, DSC_OK},
        {"parity 16", 12, 0x10 | 3, 0, DSC_PARAM},
        {"bit 6 of the mode", 12, 0x40 | 3, 0, DSC_PARAM},
        {"flow 4", 12, 3, 4, DSC_PARAM},
    };
    for (const auto& c : serial) EXPECT_EQ(dsc_SetSerialIOCtl(r.m_handle, 1, c.baudIndex, c.mode, c.flow), c.want) << c.name;
    EXPECT_EQ(dsc_SetIPConfig(r.m_handle, 1, 3), DSC_OK) << "IP mode 3, DHCP and BOOTP";
    EXPECT_EQ(dsc_SetIPConfig(r.m_handle, 1, 4), DSC_PARAM);
    EXPECT_EQ(dsc_SetIPConfig(r.m_handle, 1, 0), DSC_OK);
    m_tools.Logout(&r);
}

TEST_F(Rv05Ops, LocateStartsAndStops)
{
    StartSim({"--rv05", "1"});
    const auto* dev = Converters().at(0);
    CRv05FoundInfo r = Read(dev->address);
    // Locating needs an attached session but no login, so the call opens a handle and leaves the
    // record not logged in. StopLocate does not close that handle; the Logout at the end does, and
    // sets it to -1.
    m_tools.StartLocate(&r);
    EXPECT_TRUE(m_log.Contains("NECILIB>> Locating started OK"));
    EXPECT_GE(r.m_handle, 0);
    EXPECT_EQ(r.IsLoggedIn(), 0);
    EXPECT_FALSE(m_sim.WaitLine("kxsim rv05 locate " + dev->serial + " on").empty());
    m_tools.StopLocate(&r);
    EXPECT_TRUE(m_log.Contains("NECILIB>> Locating stopped"));
    EXPECT_FALSE(m_sim.WaitLine("kxsim rv05 locate " + dev->serial + " off").empty());
    m_tools.Logout(&r);
    EXPECT_EQ(r.m_handle, -1);
}

} // namespace
